// platform.h -- the APIs that the platform layer must implement.
//
// The library was designed around the facilities of another operating
// system (events, critical sections, suspendable threads, anonymous pipes,
// consoles, window messages).  This header is the one contract through which
// the rest of the library reaches their Linux replacements; no logic file
// includes OS headers for these facilities.  Not for outside use.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace kirv::platform {

// ---- manual-reset event ----------------------------------------------------

// Event is a manual-reset event: set() releases every waiter, and every
// later wait, until reset().  fd() is an eventfd that is readable exactly
// while the event is set, so a poll loop can wait on it together with other
// descriptors.
class Event {
  public:
    Event();
    ~Event();
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    void set();
    void reset();
    void wait();
    // wait_for waits at most ms milliseconds; true when the event is set.
    bool wait_for(int ms);
    bool is_set() const;
    int fd() const { return fd_; }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
    int fd_ = -1;
};

// ---- freezing another thread -------------------------------------------------

// The freeze stops a target thread wherever it is (a signal whose handler
// parks the thread in sigsuspend) and lets it continue afterwards.  A target
// never parks inside a no-freeze region: a freeze requested there is
// granted when the region is left.  The send path marks each packet write as
// such a region and the count lock is one, so a frozen thread never holds
// them half-way.

// freeze_install installs the signal handlers once; idempotent; false on failure.
bool freeze_install();
// freeze_thread stops target and returns once it is parked; false when the
// signal cannot be delivered.  Only one freezer may hold a target at a time.
bool freeze_thread(pthread_t target);
// resume_thread lets a thread frozen by freeze_thread continue.
bool resume_thread(pthread_t target);
// is_frozen_by_me is true on the thread that holds target frozen.
bool is_frozen_by_me(pthread_t target);
// NoFreezeRegion marks the calling thread as not freezable while it lives.
class NoFreezeRegion {
  public:
    NoFreezeRegion();
    ~NoFreezeRegion();
    NoFreezeRegion(const NoFreezeRegion &) = delete;
    NoFreezeRegion &operator=(const NoFreezeRegion &) = delete;
};

// ---- re-entrant lock ---------------------------------------------------------

// RecursiveLock is the critical section: the owner may take it again.  A
// thread that holds the owner frozen (freeze_thread) acts on the frozen
// thread's behalf and may take the lock as if it were the owner: the owner
// is parked at a safe point (never inside a packet write), so nothing it was
// writing can be interleaved, and the freezer cannot deadlock on it.
class RecursiveLock {
  public:
    void lock();
    void unlock();
    bool try_lock();

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    pthread_t owner_{};
    bool owned_ = false;
    int depth_ = 0;
    int borrowed_depth_ = 0;
};

// ---- pipes and descriptors ---------------------------------------------------

// make_pipe creates a close-on-exec pipe; size > 0 asks the kernel for that
// capacity (F_SETPIPE_SZ, best effort).  false with errno set on failure.
bool make_pipe(int fds[2], int size);
// read_some and write_some are read/write with EINTR retried; -1 on error.
long read_some(int fd, void *buffer, std::size_t count);
long write_some(int fd, const void *data, std::size_t count);
// read_exact reads count bytes, repeating short reads; false on error or EOF.
bool read_exact(int fd, void *buffer, std::size_t count);
// write_all writes every byte; false on error.
bool write_all(int fd, const void *data, std::size_t count);
// wait_readable waits at most ms milliseconds until fd has bytes, its end or
// an error to report; false on time-out (or a descriptor poll refuses).
bool wait_readable(int fd, int ms);
// set_cloexec marks a descriptor close-on-exec.
bool set_cloexec(int fd);

// ---- standard handles ----------------------------------------------------------

// take_standard_channel moves descriptors 0 and 1 (the daemon's pipes) to
// private close-on-exec descriptors returned in *in and *out, then points
// descriptor 0 at /dev/null and descriptor 1 at descriptor 2, so that
// nothing else in the process, nor a child, can read or write the channel.
// With keep_output descriptor 1 stays where it is (a program the daemon did
// not start keeps its standard output).  false when a descriptor is missing
// or cannot be moved.
bool take_standard_channel(int *in, int *out, bool keep_output = false);
// standard_descriptor_open is true when descriptor fd (0, 1, 2) is open.
bool standard_descriptor_open(int fd);

// ---- console / terminal ----------------------------------------------------------

// has_terminal is true when the process has a controlling terminal.
bool has_terminal();
// terminal_fd opens the controlling terminal for reading and writing
// (close-on-exec), or returns -1 when there is none.
int terminal_fd();
// is_terminal is true when fd is open on a terminal.
bool is_terminal(int fd);
// set_terminal_title writes the title escape to the terminal when there is one.
void set_terminal_title(const std::string &title);
// beep rings the terminal bell (BEL) when there is a terminal.
void beep();

// ---- host, time and names --------------------------------------------------------

// computer_name copies the node name into buffer; false when it cannot be had.
bool computer_name(char *buffer, std::size_t size);
// process_id returns the process id.
long process_id();
// wall_clock gives the time of day in seconds and milliseconds.
void wall_clock(long *seconds, unsigned *milliseconds);
// processor_ms gives the process's processor time in milliseconds.
long processor_ms();
// sleep_ms suspends the calling thread.
void sleep_ms(long milliseconds);
// yield gives up the processor.
void yield();
// unique_name replaces the trailing "XXXXXX" of a template with characters
// that make a name no existing file has; false when none can be found.
bool unique_name(std::string *name_template);

}  // namespace kirv::platform
