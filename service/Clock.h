// Time as the service sees it: a steady clock and sleeps. Tests install a clock of their own.
#pragma once

#include <cstdint>

class CClock {
public:
    virtual ~CClock() = default;
    virtual int64_t NowMs();  // steady, milliseconds
    virtual int64_t NowUs();  // steady, microseconds
    virtual void SleepMs(int ms);
    virtual void SleepUs(int us);
};

CClock& GetClock();
void SetClock(CClock* clock);  // null puts the real clock back
