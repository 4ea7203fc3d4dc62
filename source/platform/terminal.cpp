// terminal.cpp -- the controlling terminal, which stands in for the console:
// its title and its bell.  Every call is a no-op without one.
#include "platform/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace kirv::platform {

int terminal_fd() {
    // O_NOCTTY: asking must never make a terminal the controlling one.
    return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

bool has_terminal() {
    int fd = terminal_fd();
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

void set_terminal_title(const std::string &title) {
    int fd = terminal_fd();
    if (fd < 0) return;
    // The title comes from program names and addresses; control characters
    // in it could end the escape early and send the rest to the terminal as
    // commands, so they are left out.
    std::string escape = "\033]0;";
    for (unsigned char c : title)
        if (c >= 0x20 && c != 0x7f) escape += static_cast<char>(c);
    escape += '\a';
    (void)write_all(fd, escape.data(), escape.size());
    ::close(fd);
}

void beep() {
    int fd = terminal_fd();
    if (fd < 0) return;
    (void)write_all(fd, "\a", 1);
    ::close(fd);
}

}  // namespace kirv::platform
