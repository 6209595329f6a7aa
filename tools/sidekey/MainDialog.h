// The side-key tool's settings dialog: the soft-key switch, the role of pen-tray key 4 (VUX
// boards only), and the button that starts the pairing.
#pragma once

#include <wx/dialog.h>

#include "QVToolCommon.h"

class wxStaticBox;
class wxCheckBox;
class wxButton;
class wxRadioButton;
class wxStaticText;
class wxIdleEvent;
class SideKeyWin;

enum {
    ID_BUTTON_OK = 7001,
    ID_BUTTON_CANCEL = 7002,
    ID_BUTTON_PAIR = 7003,
    ID_CHECK_ENABLE = 7004,
    ID_RADIO_BLUE_PEN = 7005,
    ID_RADIO_ERASER = 7006,
};

class MainDialog : public wxDialog {
public:
    // Always the default dialog style, whatever style is passed.
    MainDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE);
    ~MainDialog() override;

    // Ends the tool: the dialog and its pairing window go at the next idle time (once a box over
    // the dialog has closed).
    void Quit();
    bool IsQuitting() const { return m_quitting; }

    SideKeyWin* GetSideKeyWin() const { return m_sideKeyWin; }
    int GetEnable() const { return m_enable; }
    int GetKeyPen() const { return m_keyPen; }

    void OnClose(wxCloseEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnStartPairing(wxCommandEvent& event);
    void OnEnableToggled(wxCommandEvent& event);
    void OnSelectBluePen(wxCommandEvent& event);
    void OnSelectEraser(wxCommandEvent& event);
    void OnIdle(wxIdleEvent& event);

private:
    void DoLayout();
    // Writes the switch (and, with keyPenToo, the key-4 choice) into the type's Flag element and
    // asks the service to reload the switch. When the file cannot be written a box says so and
    // nothing is asked: false, and the dialog stays (unless it was asked to end meanwhile).
    bool SaveSettings(bool keyPenToo);

    SideKeyWin* m_sideKeyWin;
    int m_enable;
    int m_enableSaved;
    int m_keyPen;
    int m_keyPenSaved;
    wxStaticBox* m_groupBox;
    wxCheckBox* m_enableCheck;
    wxButton* m_okButton;
    wxButton* m_cancelButton;
    wxButton* m_pairButton;
    wxStaticBox* m_penTrayBox;
    wxRadioButton* m_bluePenRadio;
    wxRadioButton* m_eraserRadio;
    wxStaticText* m_keyLabel;
    wxString m_runType;  // the board type the dialog was built for
    bool m_quitting;     // Destroy has been asked for
    QVHeldQuit m_box;    // a box over the dialog
    bool m_escapeForBox; // Escape went down while a box was open and is not up yet

    wxDECLARE_EVENT_TABLE();
};
