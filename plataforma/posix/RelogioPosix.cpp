/*
 * Reads time and sleeps on the monotonic clock, which date changes do not move.
 */
#include "RelogioPosix.h"

#include "BasePosix.h"

#include <time.h>

std::int64_t RelogioPosix::AgoraUs() {
    return AgoraMonotonicoUs();
}

void RelogioPosix::Dorme(int Ms) {
    // 1500 ms becomes 1 s plus 500000000 ns.
    timespec t{Ms / 1000, static_cast<long>(Ms % 1000) * 1000000L};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &t, nullptr);
}
