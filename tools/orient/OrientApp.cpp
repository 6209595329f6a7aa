/*
 * Runs the calibration tool's application object. After the shared start-up succeeds, it opens the
 * centred point-count dialog. It relays the chosen count to the service as an advise item, and it
 * passes service notices and disconnection on to the dialog and its capture window.
 */
#include "OrientApp.h"

#include <wx/intl.h>

#include <cstdio>

#include "OrientDialog.h"
#include "OrientWin.h"

OrientApp::OrientApp() : QVToolApp(wxT("QVOrient"), wxT("Orient"), false) {}

bool OrientApp::OnInit()
{
    // A failed start-up returns false, so the toolkit ends the program without opening the dialog.
    if (!CommonStartup(QVNoHardwareTextA)) return false;
    OpenDialog();
    return true;
}

void OrientApp::OpenDialog()
{
    OrientDialog* dialog = new OrientDialog(nullptr, wxID_ANY, wxT("QVOrient"));
    m_dialog = dialog;
    QVCentreOnScreen(dialog);
    dialog->Show();
}

void OrientApp::SendAdvise(bool start, int count)
{
    if (!m_client) return;
    // The item is the count in decimal; a count of 9 becomes "9".
    const wxString item = wxString::Format(wxT("%i"), count);
    if (start)
        m_client->StartAdvise(item);
    else
        m_client->StopAdvise(item);
}

void OrientApp::OnServiceNotice(const std::string& text)
{
    std::printf("Onadvise\n");
    // Only a finished target moves the marks on; the capture belongs to a dialog still there.
    if (text != "fin") return;
    OrientDialog* dialog = m_dialog;
    if (!dialog || dialog->IsQuitting()) return;
    OrientWin* win = dynamic_cast<OrientWin*>(GetTopWindow());
    // The top window must be the OrientWin that the live dialog opened; with any other top window
    // the notice is ignored.
    if (!win || win->GetParent() != dialog) return;
    win->GetPanel()->ChangeImage();
}

void OrientApp::OnServiceDisconnected()
{
    std::printf("oNDisconnect()\n");
    OrientDialog* dialog = m_dialog;
    if (dialog) {
        // Quit first ends an About box if one is open. Clearing m_dialog makes later notices stop
        // at the null check.
        dialog->Quit();
        m_dialog = nullptr;
    }
}

wxIMPLEMENT_APP_NO_MAIN(OrientApp);
