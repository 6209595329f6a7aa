// The pen-button tool's dialog: the default mapping or, for each pen button, one of seven actions.
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>

class wxStaticBox;
class wxRadioButton;
class wxStaticText;
class wxBitmapComboBox;
class wxButton;
class MyClient;

enum {
    ID_RADIO_DEFAULT = 7001,
    ID_RADIO_CUSTOM = 7002,
    ID_COMBO_FRONT = 7003,
    ID_COMBO_BACK = 7004,
};

// The actions a pen button can be given, by the index stored as FRONT and BACK.
constexpr int kPenActions = 11;
// The combo boxes offer the first seven.
constexpr int kPenActionsOffered = 7;
// The picture of action i, relative to the working folder.
const wchar_t* PenActionPicture(int action);

class MyDialog : public wxDialog {
public:
    // Always a title bar with system menu, close and minimise boxes, whatever style is passed.
    MyDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
             const wxSize& size = wxDefaultSize, long style = 0);
    ~MyDialog() override;

    // Connects to the service with topic "PENSET"; the client stays, also when that fails.
    bool ConnectToServer();
    // Ends the tool: the dialog goes at the next idle time, and the connection with it.
    void Quit();
    bool IsQuitting() const { return m_quitting; }
    // "Save and exit?" is being asked, or its answer being given (a box telling that the settings
    // could not be written).
    bool IsConfirming() const { return m_confirming; }
    // The service ended the connection while OK's boxes were open.
    void ServiceGone() { m_serviceGone = true; }
    bool IsServiceGone() const { return m_serviceGone; }

    int GetFrontAction() const { return m_frontAction; }
    int GetBackAction() const { return m_backAction; }
    int GetIsDefault() const { return m_isDefault; }
    MyClient* GetClient() const { return m_client; }
    const wxBitmap& GetActionBitmap(int action) const { return m_actionBitmaps[action]; }

    void OnClose(wxCloseEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnDefaultSelected(wxCommandEvent& event);
    void OnCustomSelected(wxCommandEvent& event);
    void OnFrontSelected(wxCommandEvent& event);
    void OnBackSelected(wxCommandEvent& event);

private:
    void LoadActionItems();
    void LoadSettings();
    void DoLayout();
    wxBitmapComboBox* MakeCombo(wxWindowID id);
    void EnableCombos(bool enable);

    int m_frontAction;
    int m_backAction;
    int m_isDefault;
    wxBitmap m_actionBitmaps[kPenActions];
    wxString m_actionNames[kPenActions];
    MyClient* m_client;
    wxStaticBox* m_outerBox;
    wxStaticBox* m_innerBox;
    wxRadioButton* m_defaultRadio;
    wxRadioButton* m_customRadio;
    wxStaticText* m_frontLabel;
    wxBitmapComboBox* m_frontCombo;
    wxStaticText* m_backLabel;
    wxBitmapComboBox* m_backCombo;
    wxButton* m_okButton;
    wxButton* m_cancelButton;
    bool m_confirming;   // OK's boxes are open
    bool m_serviceGone;  // the service ended the connection meanwhile
    bool m_quitting;     // Destroy has been asked for

    wxDECLARE_EVENT_TABLE();
};
