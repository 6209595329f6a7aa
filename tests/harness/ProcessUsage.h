// What a process holds, from /proc: open descriptors, threads and resident memory.
#pragma once

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace qvtest {

struct ProcessUsage {
    int fds = -1;
    int threads = -1;
    long rssKb = -1;
};

inline ProcessUsage UsageOf(int pid)
{
    ProcessUsage u;
    const std::string proc = "/proc/" + std::to_string(pid);
    if (DIR* d = opendir((proc + "/fd").c_str())) {
        u.fds = 0;
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++u.fds;
        closedir(d);
    }
    std::ifstream status(proc + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) u.threads = std::atoi(line.c_str() + 8);
        if (line.rfind("VmRSS:", 0) == 0) u.rssKb = std::atol(line.c_str() + 6);
    }
    return u;
}

// Figures of the long runs compared with their base: within 5 % either way.
inline bool Within5Percent(long now, long base)
{
    return now * 100 <= base * 105 && now * 100 >= base * 95;
}

// The length of a long run (cycles, seconds) from the environment variable name, or fallback
// when it is unset or not a positive number.
inline int RunLengthFromEnv(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : fallback;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedBuild = true;  // the sanitizers' own bookkeeping grows with every allocation
#else
constexpr bool kSanitizedBuild = false;
#endif

}  // namespace qvtest
