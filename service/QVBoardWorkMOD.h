// Handler of the two-pen pressure board MOD: the MO board's reports with the pen in the header
// (0xAA first, 0xEE second), a touch kind 'b' whose end the board does not report (released 100 ms
// after its last report), a 16-bit size with a threshold set per pen, a second pen-tray key set,
// and dual mode, in which the second pen drives the remote pointer over the second-pen link (the
// board is told with the commands below; in dual mode soft keys 14 to 27 are the second pointer's).
#pragma once

#include <atomic>
#include <mutex>

#include "QVBoardWorkMO.h"

CQVBoardWorkBase* CreateWorkMOD(const BoardFamily& row);

// The board commands of dual mode.
extern const uint8_t kModDualOn[8];
extern const uint8_t kModDualOff[8];

// The data type of a two-pen report: by type byte, the second pen's types for header 0xEE.
int ModReportType(const uint8_t* report);

class CQVBoardWorkMOD : public CQVBoardWorkMO {
public:
    // Without a row: the MOD board's (type 4).
    explicit CQVBoardWorkMOD(const BoardFamily& row = *BoardFamilyOf(4));
    ~CQVBoardWorkMOD() override;

    bool ParseData() override;
    int GetDataType() override;
    void OnPenDown() override;
    void OnPen2Down() override;
    void OnPenUp() override;
    void OnPen2Up() override;
    void OnSizeReport() override;
    void OnSizeReport2() override;
    void OnPenAutoRelease() override;
    void OnPen2AutoRelease() override;
    void DoTimedRelease(int pointer, unsigned generation) override;

    // The pointer's release generation (0 the desktop pointer, 1 the remote one).
    unsigned ReleaseGeneration(int pointer) const { return m_releaseGeneration[pointer & 1]; }

protected:
    void Eraser() override;
    // After a change of mode, ends a lifted pen's desktop press; notes the pens' touches (the
    // first pen's for its lifts in dual mode), then checks, parses and dispatches as every family.
    void ProcessReport(bool handKeys) override;
    // The desktop pointer's stroke also ends the 'b' press it may be.
    void LetGoOfStroke(int pointer) override;

private:
    // A 'Q' report of either pen outside dual mode, or the first pen's in dual mode.
    void PenDown();
    // A 'b' report of either pen outside dual mode.
    void PenAuto();
    void PenUp();
    void PressPen1();
    void PressPen2();
    // The converted point presses or drags the desktop pointer; it is the pointer's last point.
    void PressDesktop();
    // The desktop pointer lets go of its stroke at its last point.
    void ReleaseDesktop();
    // The second pen's touch has ended (its lift in dual mode, or its timed release): once both
    // pens have lifted nothing is pressed, so a desktop pointer that the first pen's stroke holds
    // after that pen lifted (its lift went to the remote pointer) lets go too. Under
    // m_releaseMutex.
    void SecondPenEnded();
    // A first-pen lift in dual mode ends the stroke of the pointer it belongs to: none after a
    // touch that soft keys took; the desktop pointer when it alone is pressed; otherwise the
    // pointer whose last point is nearer the lift, a tie going to the remote one.
    void ReleaseForFirstPenLift();
    // The first report after a change of mode: a desktop pointer still pressed by a pen that has
    // lifted (pen 1's lift went to the remote pointer, or a 'b' touch's timer has not run yet) lets
    // go where it is, before another pen's sample, now the desktop pointer's, drags that stroke.
    // Under m_releaseMutex: the timed releases read and end the same press.
    void LetGoOfLiftedPensPress();
    // The pointer's touch goes on: a release armed for an earlier report must not run.
    void CancelRelease(int pointer);
    // The pointer's touch will get no pen-up: released 100 ms after this report unless another
    // comes.
    void ArmRelease(int pointer);

    // The desktop pointer's press was made by a 'b' report: outside dual mode a pen-up leaves it to
    // the timed release. Set by a 'b' press and cleared by every other press, on the handler's
    // thread; cleared wherever that press ends: the timed release (on the main thread), a release
    // of the desktop pointer in dual mode, a change of mode or a capture that ends its stroke.
    std::atomic<bool> m_bAutoPress;
    // The first pen's touches: its last report was a lift (true before any; written on the
    // handler's thread under m_releaseMutex, read also by the second pointer's timed release), and
    // its last down report was taken by a soft key (the handler's thread).
    std::atomic<bool> m_pen1Lifted;
    bool m_pen1OnKey;
    // The second pen's last report was a lift (true before any; the handler's thread).
    bool m_pen2Lifted;
    // Handler's thread only.
    bool m_bReleaseArmed[2];
    // The desktop pointer's last pressed or dragged point, in either mode (the remote pointer's is
    // the second pointer's last point).
    int m_pen1X, m_pen1Y;
    // A touch bumps its pointer's generation under the lock; the timed release tests and acts
    // under it, so it never runs between a later touch's bump and that touch's press. A first-pen
    // lift releases and marks the pen lifted under it, so a timed release sees both or neither.
    std::mutex m_releaseMutex;
    std::atomic<unsigned> m_releaseGeneration[2];
};
