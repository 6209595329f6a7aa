// A queue from any thread to the main thread that never holds more than its capacity: beyond it
// the oldest entries are dropped. The producer learns when the queue was empty (the consumer must
// then be woken, once) and when a run of drops begins (to say so, once). The entries live in a
// ring allocated once, so that a flood allocates nothing.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

template <class T>
class CBoundedQueue {
public:
    explicit CBoundedQueue(size_t capacity) : m_capacity(capacity ? capacity : 1) {}

    struct PushResult {
        bool wake;       // the queue was empty: the consumer is to be woken
        bool dropBegan;  // the first entry dropped since the consumer last took the queue
    };

    PushResult Push(const T& item)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_ring.empty()) m_ring.resize(m_capacity);
        PushResult r = {m_count == 0, false};
        if (m_count == m_capacity) {
            // The oldest makes room.
            m_ring[m_head] = item;
            m_head = (m_head + 1) % m_capacity;
            ++m_dropped;
            r.dropBegan = !m_dropping;
            m_dropping = true;
        } else {
            m_ring[(m_head + m_count) % m_capacity] = item;
            ++m_count;
        }
        return r;
    }

    // Everything queued into out (emptied first), oldest first; the queue is empty afterwards.
    void TakeAll(std::vector<T>& out)
    {
        out.clear();
        std::lock_guard<std::mutex> lock(m_mutex);
        out.reserve(m_count);
        for (size_t i = 0; i < m_count; ++i) out.push_back(m_ring[(m_head + i) % m_capacity]);
        m_head = 0;
        m_count = 0;
        m_dropping = false;
    }

    size_t Size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }
    // Entries dropped so far.
    size_t Dropped() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_dropped;
    }
    size_t Capacity() const { return m_capacity; }

private:
    const size_t m_capacity;
    mutable std::mutex m_mutex;
    std::vector<T> m_ring;
    size_t m_head = 0;
    size_t m_count = 0;
    size_t m_dropped = 0;
    bool m_dropping = false;
};
