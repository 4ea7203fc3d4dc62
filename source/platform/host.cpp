// host.cpp -- the host's name, the process id, clocks, sleeping and unique names.
#include "platform/platform.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>
#include <sched.h>

namespace kirv::platform {

bool computer_name(char *buffer, std::size_t size) {
    struct utsname u;
    if (size == 0 || uname(&u) != 0 || u.nodename[0] == '\0') return false;
    std::size_t n = std::strlen(u.nodename);
    // A name that does not fit with its terminator is refused, not cut short: 8 characters need a
    // size of at least 9.
    if (n >= size) return false;
    std::memcpy(buffer, u.nodename, n + 1);
    return true;
}

long process_id() { return static_cast<long>(getpid()); }

void wall_clock(long *seconds, unsigned *milliseconds) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    *seconds = static_cast<long>(ts.tv_sec);
    *milliseconds = static_cast<unsigned>(ts.tv_nsec / 1000000);
}

long processor_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    // Sums the time of all threads in the process; 2 s and 345678901 ns give 2345.
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleep_ms(long milliseconds) {
    if (milliseconds <= 0) return;
    // Split because tv_nsec must stay below one billion: 1500 becomes 1 s and 500000000 ns.
    struct timespec ts{milliseconds / 1000, (milliseconds % 1000) * 1000000};
    // A signal handler ends the sleep early; nanosleep then stores the remainder in ts, so the
    // loop sleeps only what is left.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void yield() { sched_yield(); }

bool unique_name(std::string *name_template) {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::size_t n = name_template->size();
    // The length test comes first, since n - 6 would wrap on a shorter string.
    if (n < 6 || name_template->compare(n - 6, 6, "XXXXXX") != 0) return false;
    std::random_device seed;
    std::mt19937 random(seed() ^ static_cast<unsigned>(getpid()));
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The - 1 leaves out the literal's terminating NUL.
        for (std::size_t i = n - 6; i < n; ++i) (*name_template)[i] = kAlphabet[random() % (sizeof kAlphabet - 1)];
        struct stat st;
        // lstat does not follow links, so a dangling symlink counts as taken; any error but ENOENT
        // merely uses up an attempt.
        if (lstat(name_template->c_str(), &st) != 0 && errno == ENOENT) return true;
    }
    return false;
}

}  // namespace kirv::platform
