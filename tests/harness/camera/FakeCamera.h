// A camera that serves synthetic RGB frames in order, for spot-detection tests without V4L2.
#pragma once

#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "CameraBase.h"
#include "SyntheticFrames.h"

namespace qvcam {

class FakeCamera : public CCameraBase {
public:
    FakeCamera()
    {
        for (int i = 0; i < 7; ++i) {
            m_min[i] = 0;
            m_max[i] = 255;
        }
        m_min[6] = 1;  // absolute exposure
        m_max[6] = 10000;
    }

    // Frames served one per WaitFrame; after the last one it is served again (repeatLast) or
    // WaitFrame fails.
    void SetFrames(const std::vector<Scene>& scenes, bool repeatLast = true)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.clear();
        for (const Scene& s : scenes) m_frames.push_back(ToRgb(s));
        m_repeatLast = repeatLast;
    }
    void AddFrames(const std::vector<Scene>& scenes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Scene& s : scenes) m_frames.push_back(ToRgb(s));
    }
    void SetRange(int index, int min, int max)
    {
        m_min[index] = min;
        m_max[index] = max;
    }

    // The camera closes itself, as after a second without frames: waits fail until Reopen.
    void CloseItself()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
    }
    // Whether Reopen opens it again.
    void SetReopens(bool reopens)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reopens = reopens;
    }
    int Reopens()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reopenCalls;
    }
    bool IsOpen() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_open;
    }
    bool Reopen() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_reopenCalls;
        if (m_reopens) m_open = true;
        return m_open;
    }

    bool WaitFrame(int, int) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open || m_frames.empty()) return false;
        m_current = m_frames.front();
        if (m_frames.size() > 1 || !m_repeatLast) m_frames.pop_front();
        ++m_taken;
        return true;
    }
    void ToRGB(unsigned char* out) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_current.size() == static_cast<size_t>(kRgbBytes)) std::memcpy(out, m_current.data(), kRgbBytes);
    }
    bool SetControl(int index, int value) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_controls.emplace_back(index, value);
        return index >= 0 && index < 7 && value >= m_min[index] && value <= m_max[index];
    }
    int ControlMin(int index) override { return index >= 0 && index < 7 ? m_min[index] : -1; }
    int ControlMax(int index) override { return index >= 0 && index < 7 ? m_max[index] : -1; }

    // Every SetControl call: (index, value).
    std::vector<std::pair<int, int>> Controls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_controls;
    }
    // The values given to one control, in order.
    std::vector<int> ValuesOf(int index)
    {
        std::vector<int> v;
        for (const auto& c : Controls())
            if (c.first == index) v.push_back(c.second);
        return v;
    }
    int Taken()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_taken;
    }

private:
    mutable std::mutex m_mutex;
    bool m_open = true;
    bool m_reopens = true;
    int m_reopenCalls = 0;
    std::deque<Bytes> m_frames;
    bool m_repeatLast = true;
    Bytes m_current;
    int m_taken = 0;
    int m_min[7];
    int m_max[7];
    std::vector<std::pair<int, int>> m_controls;
};

}  // namespace qvcam
