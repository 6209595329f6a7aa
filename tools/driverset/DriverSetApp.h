// QVDriverSet, the touch-recognition tool: its application object.
#pragma once

#include <type_traits>  // wx/weakref.h uses it without including it

#include <wx/weakref.h>

#include "QVToolCommon.h"

#include "SetDialog.h"

class MyApp : public QVToolApp {
public:
    MyApp();

    bool OnInit() override;
    // What follows the connection: the board-type check, then the dialog and the live sizes;
    // false, after the "no touch settings" box, when the tool must end.
    bool OpenSettings();
    // Reads the board type into m_runType (a value that does not fit counts as missing); true for
    // a type the tool serves.
    bool IsPressureBoard();
    // StartAdvise (start) or StopAdvise of item; nothing without a connection.
    void SendAdvise(bool start, const wxString& item);
    // A live touch size for the dialog; ignored without one.
    void ChangeCursor(int value);

    // QVToolLink
    void OnServiceNotice(const std::string& text) override;
    void OnServiceDisconnected() override;

    const char* GetRunType() const { return m_runType; }
    void SetRunType(const char* type);
    SetDialog* GetDialog() const { return m_dialog; }

private:
    char m_runType[20];
    // Cleared by itself when the dialog goes, so a late notice never reaches a freed one.
    wxWeakRef<SetDialog> m_dialog;
};

wxDECLARE_APP(MyApp);
