// The calibration tool's dialog: how many targets, a preview of their layout, About.
#pragma once

#include <wx/dialog.h>

class wxStaticBox;
class wxRadioButton;
class wxStaticBitmap;
class wxButton;

enum {
    ID_RADIO_4 = 7001,
    ID_RADIO_9 = 7002,
    ID_RADIO_20 = 7003,
    ID_BUTTON_OK = 7004,
    ID_BUTTON_CANCEL = 7005,
    ID_BUTTON_ABOUT = 7006,
    ID_RADIO_12 = 7007,
};

class OrientDialog : public wxDialog {
public:
    OrientDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE);
    ~OrientDialog() override;

    // Ends the tool. With the About box up, that box ends first and the dialog goes when it has.
    void Quit();
    bool IsQuitting() const { return m_quitting; }

    int GetPointCount() const { return m_pointCount; }

    void OnClose(wxCloseEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnSelect4(wxCommandEvent& event);
    void OnSelect9(wxCommandEvent& event);
    void OnSelect12(wxCommandEvent& event);
    void OnSelect20(wxCommandEvent& event);

private:
    void SetProperties();
    void DoLayout();
    void ShowPreview(const wxString& path);
    void Select(int count, const wxString& preview);

    wxStaticBox* m_groupBox;
    wxRadioButton* m_radio4;
    wxRadioButton* m_radio12;
    wxRadioButton* m_radio9;
    wxRadioButton* m_radio20;
    wxStaticBitmap* m_preview;
    wxButton* m_aboutButton;
    wxButton* m_okButton;
    wxButton* m_cancelButton;
    int m_pointCount;

    wxDialog* m_about;       // the About box while it is shown
    bool m_quitAfterAbout;   // Quit came while the About box was shown
    bool m_quitting;         // Destroy has been asked for

    wxDECLARE_EVENT_TABLE();
};
