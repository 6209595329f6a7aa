/*
 * Shows a fixed-size About box: a logo bitmap painted at the top-left corner over a spacer, four
 * black text lines and an OK button. The logo is kept on the heap only when Res/Logo.bmp loads, so
 * both painting and the destructor cope with its absence. OK ends the modal loop with wxID_OK.
 * Closing ends the loop with wxID_CANCEL, or just hides the box when it is not shown modally.
 */
#include "AboutDialog.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

// clang-format off
wxBEGIN_EVENT_TABLE(AboutDialog, wxDialog)
    EVT_CLOSE(AboutDialog::OnClose)
    EVT_BUTTON(ID_ABOUT_OK, AboutDialog::OnOK)
    EVT_PAINT(AboutDialog::OnPaint)
wxEND_EVENT_TABLE()
// clang-format on

AboutDialog::AboutDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                         const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, wxT("dialog")), m_logo(nullptr)
{
    SetTitle(_(L"关于我们"));
    m_rights = new wxStaticText(this, wxID_ANY, _(L"版权所有 (C) 2026 Kestrum 开发者"), wxDefaultPosition,
                                wxDefaultSize, 0, wxT("staticText"));
    m_address = new wxStaticText(this, wxID_ANY, _(L"地址: 示例路 1 号, 示例市"), wxDefaultPosition,
                                 wxDefaultSize, 0, wxT("staticText"));
    m_contact = new wxStaticText(this, wxID_ANY, _(L"电话: 000-0000-0000\t传真: 000-0000-0001"),
                                 wxDefaultPosition, wxDefaultSize, 0, wxT("staticText"));
    m_web = new wxStaticText(this, wxID_ANY,
                             _(L"网址: https://gamo.kestrum.example\thttps://www.kestrum.example"),
                             wxDefaultPosition, wxDefaultSize, 0, wxT("staticText"));
    for (wxStaticText* text : {m_rights, m_address, m_contact, m_web}) text->SetForegroundColour(*wxBLACK);
    m_okButton = new wxButton(this, ID_ABOUT_OK, _(L"确定"), wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, wxT("button"));
    SetProperties();
    DoLayout();
    // Stays in effect to the end of the constructor, so a missing logo opens no error box.
    wxLogNull quiet;
    wxBitmap* logo = new wxBitmap();
    // A bitmap that fails to load is deleted right away, and m_logo stays null.
    if (logo->LoadFile(wxT("Res/Logo.bmp"), wxBITMAP_TYPE_BMP) && logo->IsOk())
        m_logo = logo;
    else
        delete logo;
}

AboutDialog::~AboutDialog()
{
    delete m_logo;
}

void AboutDialog::SetProperties()
{
    // Inside the window manager's frame, so that the logo and the four lines all have room.
    SetClientSize(wxSize(488, 215));
    m_okButton->SetFocus();
}

void AboutDialog::DoLayout()
{
    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    // A 468 x 66 spacer reserves the strip that OnPaint covers with the logo at 0,0.
    column->Add(468, 66, 0, 0, 0);  // room for the logo
    column->Add(m_rights, 0, wxEXPAND | wxLEFT | wxTOP | wxBOTTOM, 2);
    column->Add(m_address, 0, wxEXPAND | wxALL, 2);
    column->Add(m_contact, 0, wxEXPAND | wxLEFT | wxTOP | wxBOTTOM, 2);
    column->Add(m_web, 0, wxEXPAND | wxLEFT | wxTOP | wxBOTTOM, 2);

    wxBoxSizer* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(column, 1, wxEXPAND | wxBOTTOM, 5);
    outer->Add(m_okButton, 0, wxALIGN_RIGHT | wxALL, 5);
    SetSizer(outer);
    Layout();
}

// The box is shown modally: it ends its modal loop, and its owner destroys it.
void AboutDialog::OnClose(wxCloseEvent&)
{
    // Outside a modal loop, EndModal does not apply, so the box is only hidden.
    if (IsModal())
        EndModal(wxID_CANCEL);
    else
        Hide();
}

void AboutDialog::OnOK(wxCommandEvent&)
{
    EndModal(wxID_OK);
}

void AboutDialog::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    // With no logo the strip stays blank; the logo is drawn without a mask.
    if (m_logo) dc.DrawBitmap(*m_logo, 0, 0, false);
}
