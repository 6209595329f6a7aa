// QVOrient, the calibration tool: its application object.
#pragma once

#include <type_traits>  // wx/weakref.h uses it without including it

#include <wx/weakref.h>

#include "QVToolCommon.h"

#include "OrientDialog.h"

class OrientApp : public QVToolApp {
public:
    OrientApp();

    bool OnInit() override;
    // Opens the dialog, centred on the screen (the start-up's last step).
    void OpenDialog();
    // StartAdvise (start) or StopAdvise with the count as item; nothing without a connection.
    void SendAdvise(bool start, int count);

    // QVToolLink
    void OnServiceNotice(const std::string& text) override;
    void OnServiceDisconnected() override;

    OrientDialog* GetDialog() const { return m_dialog; }
    void SetDialog(OrientDialog* dialog) { m_dialog = dialog; }

private:
    // Cleared by itself when the dialog goes, so a late notice never reaches a freed one.
    wxWeakRef<OrientDialog> m_dialog;
};

wxDECLARE_APP(OrientApp);
