// remote_files_fuzz.cpp -- the daemon's remote-file requests as outside
// text: the input is a run of requests (separated by the byte 0xff, each a
// selector byte for FOPEN..FTELL, FSTAT or FUNLINK and then its data) from
// one process, whose files are closed at its end.  Names are taken as names
// in a private directory (names with a '/' are left out), so only files
// there are opened, written or removed.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "yav.h"

namespace {

using namespace kirv::yav;

const int kCategories[] = {KIRV_FOPEN, KIRV_FCLOSE, KIRV_FREAD, KIRV_FWRITE, KIRV_FREWIND, KIRV_FUNLINK,
                           KIRV_FSTAT, KIRV_FEOF,  KIRV_FSEEK, KIRV_FTELL};

char g_dir[64];

// empty_directory removes what the last input left, so each input starts alike.
void empty_directory() {
    DIR *dir = ::opendir(g_dir);
    if (!dir) return;
    while (dirent *entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
            ::unlink((std::string(g_dir) + "/" + entry->d_name).c_str());
    ::closedir(dir);
}

Daemon &fuzz_daemon() {
    static Daemon *d = [] {
        // In memory where there is such a file system: a file truncated and
        // written again is flushed to disk at its close on some others.
        std::strcpy(g_dir, ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/kirv-files-fuzz-XXXXXX" : "/tmp/kirv-files-fuzz-XXXXXX");
        if (!::mkdtemp(g_dir)) std::abort();
        std::atexit([] {
            empty_directory();
            ::rmdir(g_dir);
        });
        auto *daemon = new Daemon;
        daemon->loop = uv_default_loop();
        daemon->loop->data = daemon;
        daemon->host = "fuzzhost";
        log_open("/dev/null", LogLevel::kDebug, true);
        connection_init(*daemon);
        return daemon;
    }();
    return *d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Daemon &d = fuzz_daemon();
    empty_directory();
    Process *p = new_process(d, Kind::kAttached);
    p->address = "1@fuzzhost";
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find('\xff', start);
        if (end == std::string::npos) end = input.size();
        const std::string request = input.substr(start, end - start);
        start = end + 1;
        if (request.empty()) continue;
        const int category = kCategories[static_cast<unsigned char>(request[0]) % 10];
        std::string body = request.substr(1);
        const bool names_a_file = category == KIRV_FOPEN || category == KIRV_FUNLINK || category == KIRV_FSTAT;
        if (names_a_file && body.find('/') != std::string::npos) continue;
        if (names_a_file) body = std::string(g_dir) + "/" + body;
        if (body.size() > 1 << 16) continue;
        std::string work = "yav 1@fuzzhost ";
        work += kirv::packet::category_name(category);
        if (!body.empty()) work += " " + body;
        work.append(4, '\0');  // the padding, and the end split relies on
        kirv::packet::Split split;
        if (kirv::packet::split(work.data(), work.size() - 1, &split) != kirv::packet::SplitResult::kOk) continue;
        file_request(d, p, category, split);
    }
    close_process(d, p);
    uv_run(d.loop, UV_RUN_NOWAIT);
    d.dirty.clear();
    return 0;
}
