// Handler of the camera light-pen board. Its device is the camera: the spot detection hands out one
// point record per read (two points in tenths of a camera pixel, each with a state). The points
// are converted through the projective converter, given identities by the multi-point tracker and
// drive one pointer, a local and a remote one (dual mode) or a left and a right one (split mode).
// The pen's two buttons arrive as codes in the same records.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "ProcessImage.h"
#include "QVBoardWorkBase.h"
#include "TouchTracker.h"

// Record states.
enum CameraPointState {
    CAMERA_POINT_NONE = 0,
    CAMERA_POINT_DOWN = 1,
    CAMERA_POINT_RELEASED = 2,
    CAMERA_POINT_FRONT = 8,
    CAMERA_POINT_BACK = 9,
};

// A record as the device hands it out: six 32-bit integers in host byte order.
CameraPointRecord DecodeCameraRecord(const uint8_t* bytes);
// The button a record carries: CAMERA_POINT_FRONT when either state is 8 (tested first), else
// CAMERA_POINT_BACK when either is 9, else CAMERA_POINT_NONE.
int CameraRecordButton(const CameraPointRecord& record);

// The factory of the board-type table.
CQVBoardWorkBase* CreateWorkNY(const BoardFamily& row);

class CQVBoardWorkNY : public CQVBoardWorkBase {
public:
    // The camera frame as a work rectangle (xMax, xMin, yMin, yMax), in camera pixels.
    static constexpr int kFullFrame[4] = {320, 0, 0, 240};

    // Without a row: the camera board's (type 13).
    explicit CQVBoardWorkNY(const BoardFamily& row = *BoardFamilyOf(13));
    ~CQVBoardWorkNY() override;

    // Records need no check or parsing: the read loop handles them whole.
    bool ParseData() override { return true; }
    int GetDataType() override { return DATA_OTHER; }
    void OnPenDown() override;
    void OnPenUp() override;
    void OnPen2Down() override;
    void OnPen2Up() override;
    void OnFrontKey() override { FrontButton(); }
    void OnBackKey() override { BackButton(); }
    bool DoCommand(int cmd, int arg) override;
    virtual void Reserved2() {}

protected:
    ExitCode Entry() override;
    // One record of the read loop.
    void ProcessReport(bool handKeys) override;
    // The camera watches the new effective area; the rest of the touch on the last target is
    // dropped.
    void OnCaptureReloaded(int mode) override;

    // The tracked points of the record drive the pointers.
    void DispatchSingle();
    void DispatchDual();
    void DispatchSplit();
    // A record in a capture mode.
    void CaptureOrientPoint();
    // The camera's work rectangle: the converter's effective area, or the full frame.
    void WatchEffectiveArea();
    void WatchFullFrame();
    // Reads and drops records until one without a down point; an empty ring waits, a failed
    // read or the loop's end stops it.
    void DrainPenDown();
    // The tracked point drives pointer 1 or 2: a current point presses or drags it, an ended
    // track lets it go.
    void Drive(int pointer, const TrackPoint& p);
    // The pointer is let go and its track binding freed.
    void LetGo(int pointer);
    // The pointer a track is bound to (1 or 2), 0 none.
    int PointerOfTrack(int id) const;
    // A bound track that the tracker no longer lists lets go of its pointer.
    void LetGoOfLostTracks();
    // The tracks that ended with this record let go of their pointers, wherever they ended (in
    // split mode the band included), before any current point is dispatched: a pen seen again in
    // the same record (a step beyond the tracker's gate) finds its pointer free.
    void LetGoOfEndedTracks();
    // A stroke that a change of mode gives to the other pointer also loses its track binding.
    void LetGoOfStroke(int pointer) override;
    // Takes a tracked point for the first or the second pointer.
    void TakeForPointer1(const TrackPoint& p);
    void TakeForPointer2(const TrackPoint& p);

    CTouchTracker m_tracker;
    std::vector<TrackPoint> m_points;
    // Tracks bound to the pointers (-1 none): the track that pressed a pointer keeps it until the
    // track ends or a change of mode gives its stroke to the other pointer. The handler's thread
    // only.
    int m_trackId1;
    int m_trackId2;
    CameraPointRecord m_record;
};
