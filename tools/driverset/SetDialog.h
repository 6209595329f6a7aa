// The touch-recognition tool's dialog: the settings page and its four buttons.
#pragma once

#include <wx/dialog.h>

#include "QVToolCommon.h"

class wxButton;
class TabPanel;

enum {
    ID_BUTTON_RESTORE = 6000,
    ID_BUTTON_OK = 6001,
    ID_BUTTON_CANCEL = 6002,
    ID_BUTTON_APPLY = 6003,
};

class SetDialog : public wxDialog {
public:
    // Always a title bar with system menu, close and minimise boxes, whatever style is passed.
    SetDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = 0);
    ~SetDialog() override;

    // A live touch size for the test area.
    void ChangeCursor(int value);
    // Ends the tool: the dialog goes at the next idle time (once a box over it has closed).
    void Quit();
    bool IsQuitting() const { return m_quitting; }

    TabPanel* GetTabPanel() const { return m_tabPanel; }

    void OnRestoreDefaults(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnApply(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

private:
    void DoLayout();

    TabPanel* m_tabPanel;
    wxButton* m_restoreButton;
    wxButton* m_okButton;
    wxButton* m_cancelButton;
    wxButton* m_applyButton;
    bool m_quitting;
    QVHeldQuit m_box;  // a box over the dialog

    wxDECLARE_EVENT_TABLE();
};
