// help_log.h -- the help server's log file, opened the careful way: it
// lives in a shared directory (/tmp), so a symbolic link, a file of another
// user, a hard link or anything but a regular file there is refused.
#pragma once

#include <string>

namespace vantixhelp {

inline constexpr const char *kDefaultLogPath = "/tmp/vantixhelp.log";

// open_log opens path for appending, creating it with mode 0600; an
// existing file of this user gets mode 0600.  Returns the descriptor
// (close-on-exec), or -1 with the reason in *error.
int open_log(const std::string &path, std::string *error);

// Log writes timestamped lines to a descriptor, one write each, so lines
// from the viewer reaper and the main thread never mix; with no descriptor
// the lines go to stderr (the daemon's log).
class Log {
  public:
    explicit Log(int fd = -1) : fd_(fd) {}
    void line(const std::string &text) const;
    int fd() const { return fd_; }

  private:
    int fd_;
};

}  // namespace vantixhelp
