#include "RelogioPosix.h"

#include <time.h>

std::int64_t RelogioPosix::AgoraUs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void RelogioPosix::Dorme(int Ms) {
    timespec t{Ms / 1000, static_cast<long>(Ms % 1000) * 1000000L};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &t, nullptr);
}
