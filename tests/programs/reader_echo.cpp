// reader_echo.cpp -- a program whose own thread takes each forwarded packet
// straight from the internal pipe, one per WM_STDIN on its window, checks
// the pending count, and writes the packet back unchanged on the channel.
// After the daemon's SRVR_ERR it expects the internal pipe to have ended and
// then ends with 0.
#include <kirv/kirv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool read_all(int fd, char *at, std::size_t count) {
    while (count > 0) {
        ssize_t n = ::read(fd, at, count);
        if (n <= 0) return false;
        at += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_channel(const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        unsigned written = 0;
        if (!write_file_win(stdout_handle, bytes.data() + done, static_cast<unsigned>(bytes.size() - done),
                            &written) || written == 0)
            return false;
        done += written;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    int parent = -1;
    // Only the reader is under test: when a later step of start-up fails
    // (the handle table or the queue refusing), the channel is in place and
    // the reader can be started by hand.
    if (!kirv_init(&argc, argv, &parent) &&
        (KirvChanType != KIRV_CHAN_PIPE || stdin_handle < 0 || !startStdinThread2())) {
        std::fprintf(stderr, "kirv_init failed: %d\n", KirvErrorNo);
        return 2;
    }
    KirvWindowHandle window = kirv_window_create();
    if (!QOvtMainLoop(window)) return 3;
    bool daemon_gone = false;
    for (;;) {
        // After the daemon's farewell no notification follows: the pipe is
        // read at once and must have ended.
        KirvWindowMessage message;
        if (!daemon_gone && !kirv_window_get_message(window, &message, WM_STDIN, WM_STDIN)) return 4;
        std::string packet(6, '\0');
        if (!read_all(stdin_phRead, packet.data(), 6)) {
            std::fputs("internal pipe ended\n", stderr);
            return 0;
        }
        // The reader raises the pending count, posts the notification, then
        // writes the bytes: the count is up by now.
        if (kirv_stdinMsgCount(0) < 1) {
            std::fputs("notification without a pending message\n", stderr);
            return 5;
        }
        std::size_t length = std::strtoul(packet.c_str(), nullptr, 10);
        packet.resize(6 + length);
        if (!read_all(stdin_phRead, packet.data() + 6, length)) return 6;
        kirv_stdinMsgCount(-1);
        if (!write_channel(packet)) return 7;
        daemon_gone = packet.find(" yav SRVR_ERR") != std::string::npos;
    }
}
