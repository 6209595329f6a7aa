// The calibration tool's About box: the logo across the top, four lines and OK.
#pragma once

#include <wx/dialog.h>

class wxStaticText;
class wxButton;
class wxBitmap;

// The OK button's id, which the event table routes to OnOK.
enum { ID_ABOUT_OK = 8001 };

class AboutDialog : public wxDialog {
public:
    // The default style gives a title bar with a close box and no resize border.
    AboutDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxCAPTION | wxCLOSE_BOX);
    ~AboutDialog() override;

    void OnClose(wxCloseEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnPaint(wxPaintEvent& event);

private:
    void SetProperties();
    void DoLayout();

    wxStaticText* m_rights;
    wxStaticText* m_address;
    wxStaticText* m_contact;
    wxStaticText* m_web;
    wxButton* m_okButton;
    // Owned by the dialog. It is null when Res/Logo.bmp could not be read and is deleted by the
    // destructor.
    wxBitmap* m_logo;

    wxDECLARE_EVENT_TABLE();
};
