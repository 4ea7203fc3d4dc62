// files_bench_client.cpp -- the client side of bench/files_bench: attaches
// to a yav over TCP, moves one file through the daemon with the stream file
// interface and reports "bench bytes=N lines=L us=T" (the transfer alone,
// open to close, without start-up and attach) on the standard error it was
// started with.
//
// Usage: files_bench_client PORT read FILE CHUNK | write FILE SIZE CHUNK | lines FILE
#include <arpa/inet.h>
#include <fcntl.h>
#include <kirv/kirv.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// ok starts false, so a failed open or an unknown mode is reported as a failure with zero counts.
struct Outcome {
    long bytes = 0, lines = 0;
    bool ok = false;
};

Outcome read_file(const char *name, int chunk) {
    Outcome out;
    std::vector<char> buffer(static_cast<std::size_t>(chunk));
    void *file = nullptr;
    if (!kirv_fopen(&file, name, 1, 0, 0)) return out;
    // With an item size of 1 the result is a byte count. Zero or less ends the loop, and the
    // end-of-file test then tells a complete read from an error.
    for (int got; (got = kirv_fread(file, 1, chunk, buffer.data(), 0)) > 0;) out.bytes += got;
    out.ok = kirv_feof(file, 0) == 1;
    // The close stands first in the condition so that it runs even when ok is already false.
    out.ok = kirv_fclose(file, 0) == 1 && out.ok;
    return out;
}

// chunk must be above zero, as the loop advances by it. The last piece may be shorter: 10 bytes
// with chunk 4 go out as 4, 4 and 2.
Outcome write_file(const char *name, const std::vector<char> &data, int chunk) {
    Outcome out;
    void *file = nullptr;
    if (!kirv_fopen(&file, name, 0, 0, 0)) return out;
    out.ok = true;
    for (std::size_t at = 0; at < data.size() && out.ok;) {
        int piece = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(chunk), data.size() - at));
        out.ok = kirv_fwrite(file, 1, piece, data.data() + at, 0) == piece;
        at += static_cast<std::size_t>(piece);
        out.bytes += piece;
    }
    out.ok = kirv_fclose(file, 0) == 1 && out.ok;
    return out;
}

Outcome read_lines(const char *name) {
    Outcome out;
    static char line[65536];
    void *file = nullptr;
    if (!kirv_fopen(&file, name, 1, 1, 0)) return out;
    while (kirv_readline(file, line, 0) == 1) {
        ++out.lines;
        // The 1 stands for the newline: "ab\ncd\n" counts as 2 lines and 6 bytes.
        out.bytes += static_cast<long>(std::strlen(line)) + 1;
    }
    out.ok = kirv_fclose(file, 0) == 1;
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    // Duplicated before kirv_init, so the report reaches the original standard error even if
    // descriptor 2 is redirected later.
    int results = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent) || argc < 4) return 2;
    // The port is passed on in network byte order: 5000 becomes 34835 on a little-endian machine.
    int port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    if (!kirv_attach_process_to_yav("files_bench_client", "bench", "0@127.0.0.1", port)) return 2;
    std::string what = argv[2];
    const char *name = argv[3];
    std::vector<char> data;
    if (what == "write" && argc >= 6) {
        data.resize(static_cast<std::size_t>(std::atol(argv[4])));
        // A repeatable pattern, beginning 0, 187, 119, made before the clock starts so that it is
        // not timed.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 2654435761u >> 13);
    }
    Clock::time_point start = Clock::now();
    Outcome out;
    if (what == "read" && argc >= 5) out = read_file(name, std::atoi(argv[4]));
    else if (what == "write" && argc >= 6) out = write_file(name, data, std::atoi(argv[5]));
    else if (what == "lines") out = read_lines(name);
    long us = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    char report[256];
    // The longest possible line is far below 256 characters, so n is the full length to write.
    int n = std::snprintf(report, sizeof report, "bench ok=%d bytes=%ld lines=%ld us=%ld err=%d\n", out.ok,
                          out.bytes, out.lines, us, kirv_get_error_no());
    (void)!::write(results, report, static_cast<std::size_t>(n));
    kirv_deinit();
    // Status 2 means that start-up failed; a failed transfer still ends with 0 and shows as ok=0.
    return 0;
}
