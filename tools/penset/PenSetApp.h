// QVGAPenSet, the pen-button tool: its application object. The dialog holds the connection.
#pragma once

#include <type_traits>  // wx/weakref.h uses it without including it

#include <wx/weakref.h>

#include "QVToolCommon.h"

#include "PenSetDialog.h"

class MyApp : public QVToolApp {
public:
    MyApp();

    bool OnInit() override;
    // What follows the single-instance check: reads the board type, makes the dialog, connects,
    // and shows the dialog when the type's pen has buttons; false, after the matching box, when
    // the tool must end (the dialog then stays hidden until the process ends).
    bool OpenDialog();
    // Reads the board type into m_runType; a value that does not fit counts as missing.
    void ReadRunType();
    // Whether the board type's pen has buttons to set.
    bool ServesRunType() const;
    // The service ended the connection: the dialog goes, unless its confirmation box is open.
    void OnServiceDisconnected() override;
    void OnServiceNotice(const std::string& text) override;

    const char* GetRunType() const { return m_runType; }
    void SetRunType(const char* type);
    MyDialog* GetDialog() const { return m_dialog; }
    void SetDialog(MyDialog* dialog) { m_dialog = dialog; }

private:
    char m_runType[32];
    // Cleared by itself when the dialog goes.
    wxWeakRef<MyDialog> m_dialog;
};

wxDECLARE_APP(MyApp);
