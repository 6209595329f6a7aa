// A queue from any thread to the main thread that never holds more than its capacity: beyond it
// the oldest entries are dropped. The producer learns when the queue was empty (the consumer must
// then be woken, once) and when a run of drops begins (to say so, once).
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>

template <class T>
class CBoundedQueue {
public:
    explicit CBoundedQueue(size_t capacity) : m_capacity(capacity ? capacity : 1) {}

    struct PushResult {
        bool wake;       // the queue was empty: the consumer is to be woken
        bool dropBegan;  // the first entry dropped since the consumer last took the queue
    };

    PushResult Push(T item)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        PushResult r = {m_items.empty(), false};
        if (m_items.size() >= m_capacity) {
            m_items.pop_front();
            ++m_dropped;
            r.dropBegan = !m_dropping;
            m_dropping = true;
        }
        m_items.push_back(std::move(item));
        return r;
    }

    // Everything queued, oldest first; the queue is empty afterwards.
    std::deque<T> TakeAll()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::deque<T> taken;
        taken.swap(m_items);
        m_dropping = false;
        return taken;
    }

    size_t Size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.size();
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
    std::deque<T> m_items;
    size_t m_dropped = 0;
    bool m_dropping = false;
};
