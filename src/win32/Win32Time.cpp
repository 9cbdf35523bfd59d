// Time and waiting: GetTickCount (milliseconds of a monotonic clock, 32 bits,
// wrapping every 49.7 days as Windows' does), Sleep and InterlockedExchange.
#ifndef _WIN32
#include <atomic>
#include <cerrno>
#include <ctime>
#include "win32/Win32.h"
#include "win32/Win32Test.h"

namespace {
std::atomic<uint32_t> g_tickOffset{0};
}

void Win32SetTickOffset(uint32_t ms) {
    g_tickOffset.store(ms);
}

DWORD WINAPI GetTickCount(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms) + g_tickOffset.load();
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    struct timespec left;
    left.tv_sec = dwMilliseconds / 1000;
    left.tv_nsec = static_cast<long>(dwMilliseconds % 1000) * 1000000L;
    // A signal does not cut the wait short.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

LONG WINAPI InterlockedExchange(LONG volatile* Target, LONG Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
#endif
