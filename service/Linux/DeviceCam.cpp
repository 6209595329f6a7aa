#include "DeviceCam.h"

#include <cstdio>
#include <cstring>

#include "Clock.h"
#include "ProcessImage.h"
#include "cameraV4L2.h"

namespace {
const int kClosePauseMs = 500;
// A read of an empty ring waits this long for the detection's next record. A record, a cancel or
// Close end the wait at once: the bound only keeps a read from waiting for ever.
const int kReadWaitMs = 1000;
}

CDeviceCam::CDeviceCam(const DeviceInfo& info)
    : CDeviceBase(info), m_camera(nullptr), m_processor(nullptr), m_readLost(false)
{
}

CDeviceCam::~CDeviceCam()
{
    Close();
}

CCameraBase* CDeviceCam::CreateCamera()
{
    return new CameraV4L2();
}

bool CDeviceCam::Open()
{
    bool open;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        open = m_camera || m_processor;
    }
    if (open) Close();
    if (!m_info.path || !m_info.path[0]) return true;  // a record without a path

    CCameraBase* camera = CreateCamera();
    if (!camera || !camera->Open(m_info.path, kWidth, kHeight, kFps)) {
        delete camera;
        return false;
    }
    CProcessImage* processor = new CProcessImage(camera);
    const bool created = processor->Create() == wxTHREAD_NO_ERROR;
    // wx logs a priority the system refuses; the thread runs anyway.
    if (created) processor->SetPriority(wxPRIORITY_MAX);
    if (!created || processor->Run() != wxTHREAD_NO_ERROR) {
        std::printf("[Server]the camera's detection thread could not start\n");
        std::fflush(stdout);
        // A thread that was created but did not run is left alone: deleting it would free what
        // its waiting system thread still holds.
        if (!created) delete processor;
        delete camera;
        return false;
    }
    {
        std::lock_guard<std::mutex> reading(m_readMutex);
        m_readLost = false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_camera = camera;
    m_processor = processor;
    return true;
}

bool CDeviceCam::Configure()
{
    return true;
}

void CDeviceCam::Close()
{
    CProcessImage* processor;
    CCameraBase* camera;
    {
        // From here on the reader and the work rectangle find nothing.
        std::lock_guard<std::mutex> lock(m_mutex);
        processor = m_processor;
        camera = m_camera;
        m_processor = nullptr;
        m_camera = nullptr;
    }
    // The stop also ends a read's wait on the ring; once the read is over, none uses the
    // detection any more.
    if (processor) processor->RequestStop();
    { std::lock_guard<std::mutex> reading(m_readMutex); }
    GetClock().SleepMs(kClosePauseMs);
    if (processor) {
        // The thread may be inside a frame wait: the camera goes only after it has ended.
        processor->Wait();
        delete processor;
    }
    delete camera;
}

int CDeviceCam::Read(uint8_t* buffer, int length)
{
    if (!buffer || length < kRecordLen) return -1;
    std::lock_guard<std::mutex> reading(m_readMutex);
    CProcessImage* processor;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        processor = m_processor;
    }
    if (!processor) return 0;
    // The wait holds no lock that the work rectangle, a cancel or Close take first.
    CameraPointRecord record;
    if (!processor->ReadPoints(&record, kReadWaitMs, m_readLost)) {
        m_readLost = processor->CameraLost();
        return m_readLost ? -1 : 0;
    }
    std::memcpy(buffer, &record, sizeof record);
    return kRecordLen;
}

void CDeviceCam::CancelReads()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_processor) m_processor->CancelReads();
}

int CDeviceCam::Write(const uint8_t*, int)
{
    return 0;
}

void CDeviceCam::SetWorkRect(int xMax, int xMin, int yMin, int yMax)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_processor) m_processor->SetWorkRect(xMax, xMin, yMin, yMax);
}
