// QVSideKey, the soft side-key tool: its application object.
#pragma once

#include <type_traits>  // wx/weakref.h uses it without including it

#include <wx/weakref.h>

#include "QVToolCommon.h"

#include "MainDialog.h"

class SideKeyApp : public QVToolApp {
public:
    SideKeyApp();

    bool OnInit() override;
    // What follows the connection: reads the board type and opens the dialog; false, after the
    // matching box, when the tool must end.
    bool OpenSettings();
    // 14 keys for the type name "QVBoardWorkHE", 28 for every other.
    void SetKeyCount();
    // StartAdvise (start) or StopAdvise of value as item; nothing without a connection.
    void SendAdvise(int value, bool start);

    // QVToolLink
    void OnServiceNotice(const std::string& text) override;
    void OnServiceDisconnected() override;

    MainDialog* GetDialog() const { return m_dialog; }
    void SetDialog(MainDialog* dialog) { m_dialog = dialog; }
    const wxString& GetRunType() const { return m_runType; }
    void SetRunType(const wxString& runType) { m_runType = runType; }
    int GetKeyCount() const { return m_keyCount; }

private:
    // Cleared by itself when the dialog goes, so a late notice never reaches a freed one.
    wxWeakRef<MainDialog> m_dialog;
    wxString m_runType;
    int m_keyCount;
};

wxDECLARE_APP(SideKeyApp);
