// yav_requests_fuzz.cpp -- one packet body from a member, as yav's router and
// services take it: routing checks, invocation texts, queries, commands,
// attach/detach, status, trace lines and the file requests that only read.
// Starting programs is kept off (a process limit of 0) and requests that
// would create, truncate or remove files are left out.
#include <cstdint>
#include <cstring>
#include <string>

#include "yav.h"

namespace {

using namespace kirv::yav;

Daemon &fuzz_daemon() {
    static Daemon *d = [] {
        auto *daemon = new Daemon;
        daemon->loop = uv_default_loop();
        daemon->loop->data = daemon;
        daemon->host = "fuzzhost";
        daemon->options.max_processes = 0;
        daemon->options.search_path = "/nonexistent";
        log_open("/dev/null", LogLevel::kDebug, true);
        connection_init(*daemon);
        return daemon;
    }();
    return *d;
}

bool touches_files(const std::string &body) {
    std::string work = body;
    work.push_back('\0');
    kirv::packet::Split split;
    if (kirv::packet::split(work.data(), body.size(), &split) != kirv::packet::SplitResult::kOk) return false;
    const int category = kirv::packet::category_code(split.category_name);
    if (category == KIRV_FUNLINK || category == KIRV_FWRITE) return true;
    if (category != KIRV_FOPEN || !split.data) return false;
    const std::string text(split.data, static_cast<std::size_t>(split.data_length));
    return text.find("WRITE") != std::string::npos || text.find("APPEND") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size >= kirv::packet::kLimit - kirv::packet::kLengthDigits) return 0;
    const std::string body(reinterpret_cast<const char *>(data), size);
    if (touches_files(body)) return 0;
    Daemon &d = fuzz_daemon();
    Process *p = new_process(d, Kind::kAttached);
    p->address = "1@fuzzhost";
    p->program = "fuzz";
    add_member(d, p);
    char length[8];
    std::snprintf(length, sizeof length, "%06zu", size);
    route_packet(d, p, length + body);
    if (!p->closing) close_process(d, p);
    // Closing handles (a kill-grace timer) completes on the loop.
    uv_run(d.loop, UV_RUN_NOWAIT);
    d.dirty.clear();
    return 0;
}
