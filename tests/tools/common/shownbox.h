// Top-level windows of the tools shown for real in-process and read back as the X server shows
// them, and a modal-box hook that lets a message box show, looks at it inside its modal loop and
// closes it. Include it last: it includes Xlib.
#pragma once

#include <gtest/gtest.h>

#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

#include <string>
#include <vector>

#include "boxhook.h"
#include "tooltest.h"
#include "wxtest.h"
#include "xwindows.h"

namespace tooltest {

// A top-level window as the X server shows it.
struct ShownWindow {
    bool shown = false;
    ScreenRect screen;  // the whole screen
    ScreenRect inner;   // the window's own rectangle: what the program draws in
    ScreenRect frame;   // with the window manager's frame around it
    // Its static texts: each one's label and rectangle on the screen, and whether every line of
    // the label fits the control's width.
    struct Text {
        std::string label;
        ScreenRect rect;
        bool linesFit = true;
    };
    std::vector<Text> texts;
};

// Waits (pumping the active event loop) until the window named name is shown where it stays: under a
// window manager, framed by it, at the same place for three looks in a row.
inline ShownWindow LookAt(wxWindow* window, const std::string& name, int timeoutMs = 10000)
{
    ShownWindow seen;
    XWindows x;
    if (!x.Ok()) return seen;
    const bool managed = x.Managed();
    Window found = 0;
    ScreenRect last;
    int same = 0;
    seen.shown = wxtest::PumpUntil(
        [&] {
            usleep(20000);
            if (!window->IsShownOnScreen()) return false;
            found = x.Find(name);
            if (!found || (managed && !x.Framed(found))) return false;
            const ScreenRect now = x.Frame(found);
            same = now == last ? same + 1 : 0;
            last = now;
            return same >= 2;
        },
        timeoutMs);
    seen.screen = x.Screen();
    seen.inner = x.Inner(found);
    seen.frame = x.Frame(found);
    for (wxWindow* child : window->GetChildren()) {
        wxStaticText* text = dynamic_cast<wxStaticText*>(child);
        if (!text || !text->IsShown()) continue;
        ShownWindow::Text t;
        t.label = text->GetLabelText().utf8_string();
        const wxPoint at = text->GetPosition();  // in the window's own rectangle
        t.rect = {seen.inner.x + at.x, seen.inner.y + at.y, text->GetSize().x, text->GetSize().y};
        for (const wxString& line : wxSplit(text->GetLabelText(), '\n', '\0'))
            t.linesFit = t.linesFit && text->GetTextExtent(line).x <= text->GetSize().x;
        seen.texts.push_back(t);
    }
    return seen;
}

// Each shown child of window has at least the room it asks for, inside window's own rectangle.
inline void ExpectChildrenWhole(wxWindow* window)
{
    const wxRect inside(window->GetClientSize());
    for (wxWindow* child : window->GetChildren()) {
        if (!child->IsShown() || child->IsTopLevel()) continue;
        SCOPED_TRACE(child->GetClassInfo()->GetClassName() + wxString(" ") + child->GetLabel());
        const wxRect r = child->GetRect();
        const wxSize best = child->GetBestSize();
        EXPECT_GE(r.width, best.x);
        EXPECT_GE(r.height, best.y);
        EXPECT_TRUE(inside.Contains(r)) << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
}

// A program's window as a window manager shows it: framed, wholly on the screen and centred on it,
// give or take the pixel that an odd difference leaves.
inline void ExpectFramedAndCentred(const ShownWindow& w)
{
    EXPECT_GT(w.frame.height, w.inner.height) << "framed by the window manager";
    EXPECT_TRUE(w.screen.Contains(w.frame)) << w.frame.Text();
    EXPECT_NEAR(w.frame.x, (w.screen.width - w.frame.width) / 2, 1) << w.frame.Text();
    EXPECT_NEAR(w.frame.y, (w.screen.height - w.frame.height) / 2, 1) << w.frame.Text();
}

// A full-screen window: the whole screen, without a frame.
inline void ExpectCoversTheScreen(const ShownWindow& w)
{
    ASSERT_TRUE(w.shown);
    EXPECT_EQ(w.inner, (ScreenRect{0, 0, w.screen.width, w.screen.height})) << w.inner.Text();
    EXPECT_EQ(w.frame, w.inner) << w.frame.Text();
}

// The text without any white space.
inline std::string Squeezed(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\t') out += c;
    return out;
}

// A message box as a user sees it: wholly on the screen with room to spare, each line of its text
// whole and inside it, and together every character of message.
inline void ExpectBoxFits(const ShownWindow& box, const std::string& message)
{
    ASSERT_TRUE(box.shown);
    EXPECT_TRUE(box.screen.Contains(box.frame)) << box.frame.Text();
    EXPECT_LE(box.frame.width, box.screen.width * 2 / 3) << "room to spare: " << box.frame.Text();
    std::string shown;
    for (const ShownWindow::Text& text : box.texts) {
        SCOPED_TRACE(text.label);
        EXPECT_TRUE(box.inner.Contains(text.rect)) << text.rect.Text() << " in " << box.inner.Text();
        EXPECT_TRUE(text.linesFit);
        shown += text.label;
    }
    EXPECT_EQ(Squeezed(shown), Squeezed(message));
}

// Records and answers every message box as ScriptedBoxHook does (each once). A box with the
// caption showCaption is shown for real: once it is up, it is looked at into shown and closed
// with OK.
class ShowingBoxHook : public ScriptedBoxHook {
public:
    std::string showCaption;
    ShownWindow shown;

    int Enter(wxDialog* dialog) override
    {
        auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
        if (!box || showCaption.empty() || box->GetTitle().utf8_string() != showCaption)
            return ScriptedBoxHook::Enter(dialog);
        // The generic box asks the hook again as the dialog it is.
        if (dialog == m_showing) return wxID_NONE;
        m_showing = dialog;
        boxes.push_back({box->GetTitle().utf8_string(), box->GetMessage().utf8_string(), box->GetMessageDialogStyle()});
        const std::string caption = showCaption;
        wxTheApp->CallAfter([this, dialog, caption] {
            shown = LookAt(dialog, caption);
            dialog->EndModal(wxID_OK);
        });
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override
    {
        if (dialog == m_showing) m_showing = nullptr;
    }

private:
    wxDialog* m_showing = nullptr;
};

// Clicks ok with the folder configDir read-only (to root as well) and waits until the box of the
// failed save (caption "Message") has been shown for real and looked at into hook.shown.
inline void ShowTheBoxOfAFailedSave(ShowingBoxHook& hook, const std::string& configDir, wxWindow* ok)
{
    ReadOnlyMount readOnly(configDir);
    ASSERT_TRUE(readOnly.Ok()) << readOnly.Error();
    hook.showCaption = "Message";
    wxtest::Click(ok);
    ASSERT_TRUE(wxtest::PumpUntil([&hook] { return hook.shown.shown; }, 15000));
}

}  // namespace tooltest
