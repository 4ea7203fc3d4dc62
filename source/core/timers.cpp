// timers.cpp -- the wall-clock and processor-time stopwatches.  Every
// reading moves the lap mark; the marks are zero at load, so a reading
// before any start counts from the clock's epoch.
#include "core/core.h"

namespace {

// Wall time and processor time are kept apart, each with a start mark and a lap mark shared by the
// calls below. A start call sets both marks of its clock. An elapsed reading measures from the lap
// mark and a total reading from the start mark, so an elapsed reading taken after a total one
// covers only the time since that total.
struct WallMark {
    long seconds = 0;
    unsigned milliseconds = 0;
};

WallMark g_wall_start, g_wall_lap;
long g_cpu_start = 0, g_cpu_lap = 0;

WallMark wall_now() {
    WallMark now;
    kirv::platform::wall_clock(&now.seconds, &now.milliseconds);
    return now;
}

void read_wall(const WallMark &mark, int *seconds, int *microseconds) {
    WallMark now = wall_now();
    kirv::wall_difference(now.seconds, now.milliseconds, mark.seconds, mark.milliseconds, seconds,
                          microseconds);
    // mark may refer to g_wall_lap itself, so this store has to follow the subtraction; before it,
    // an elapsed reading would come out as zero.
    g_wall_lap = now;
}

double read_cpu(long mark) {
    long now = kirv::platform::processor_ms();
    // mark was passed by value, so moving the lap here leaves the subtraction below intact.
    g_cpu_lap = now;
    return static_cast<double>(now - mark) / 1000.0;
}

}  // namespace

namespace kirv {

void wall_difference(long now_seconds, unsigned now_ms, long mark_seconds, unsigned mark_ms,
                     int *seconds, int *microseconds) {
    long whole = now_seconds - mark_seconds;
    long ms;
    // Borrows a second when the milliseconds fall short: from 10 s 900 ms to 12 s 100 ms, whole
    // goes from 2 to 1 and ms is 200, giving 1 s and 200000 microseconds.
    if (now_ms < mark_ms) {
        whole -= 1;
        ms = static_cast<long>(now_ms) + 1000 - static_cast<long>(mark_ms);
    } else {
        ms = static_cast<long>(now_ms) - static_cast<long>(mark_ms);
    }
    if (seconds != nullptr) *seconds = static_cast<int>(whole);
    if (microseconds != nullptr) *microseconds = static_cast<int>(ms * 1000);
}

}  // namespace kirv

extern "C" {

int kirv_start_time(void) {
    g_wall_start = wall_now();
    g_wall_lap = wall_now();
    return 1;
}

int kirv_elapsed_time(int *seconds, int *microseconds) {
    read_wall(g_wall_lap, seconds, microseconds);
    return 1;
}

int kirv_total_time(int *seconds, int *microseconds) {
    read_wall(g_wall_start, seconds, microseconds);
    return 1;
}

int kirv_start_cpu_time(void) {
    g_cpu_start = kirv::platform::processor_ms();
    g_cpu_lap = kirv::platform::processor_ms();
    return 1;
}

int kirv_elapsed_cpu_time(double *seconds) {
    double value = read_cpu(g_cpu_lap);
    // With a null pointer the result is dropped, yet the lap mark has already moved.
    if (seconds != nullptr) *seconds = value;
    return 1;
}

int kirv_total_cpu_time(double *seconds) {
    double value = read_cpu(g_cpu_start);
    if (seconds != nullptr) *seconds = value;
    return 1;
}

}  // extern "C"
