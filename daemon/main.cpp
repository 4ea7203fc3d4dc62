// main.cpp -- yav's start: options, log, the loop, the listener, the first
// program; then the loop runs until shutdown has ended every process.
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/support.h"
#include "yav.h"
#include "yav_version.h"

namespace {

using namespace kirv::yav;

std::string host_name() {
    utsname names{};
    if (::uname(&names) == 0 && names.nodename[0]) return names.nodename;
    return "localhost";
}

std::string absolute_directory_of(const std::string &program) {
    std::size_t slash = program.rfind('/');
    if (slash == std::string::npos) return {};
    std::string dir = program.substr(0, slash);
    if (dir.empty()) return "/";
    char resolved[PATH_MAX];
    return ::realpath(dir.c_str(), resolved) ? std::string(resolved) : std::string();
}

// installed_helper_directory is the directory of the installed servers
// next to this yav (libexec/kirv of its prefix); empty when there is none,
// as in a build tree.
std::string installed_helper_directory() {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    self[n] = '\0';
    const std::string dir = absolute_directory_of(self);
    char resolved[PATH_MAX];
    if (dir.empty() || !::realpath((dir + "/" + YAV_HELPERDIR_FROM_BINDIR).c_str(), resolved)) return {};
    struct stat st{};
    return ::stat(resolved, &st) == 0 && S_ISDIR(st.st_mode) ? std::string(resolved) : std::string();
}

// default_search_path is used without --path: the first program's own
// directory (its servers usually sit next to it), then YAV_PATH or PATH,
// then the installed servers' directory.
std::string default_search_path(const Options &options) {
    std::string path;
    if (!options.program.empty()) path = absolute_directory_of(options.program[0]);
    const char *env = std::getenv("YAV_PATH");
    if (!env || !*env) env = std::getenv("PATH");
    std::string rest = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
    const std::string helpers = installed_helper_directory();
    if (!helpers.empty()) rest += ":" + helpers;
    return path.empty() ? rest : path + ":" + rest;
}

// absolute_search_path makes each relative directory of a search path
// absolute once, against the directory yav was started in: programs are
// never looked up relative to a directory that changes later.
std::string absolute_search_path(const std::string &path) {
    char cwd[PATH_MAX];
    const std::string here = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    std::string out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t colon = path.find(':', start);
        std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        start = colon == std::string::npos ? path.size() + 1 : colon + 1;
        if (dir.empty()) continue;
        if (dir[0] != '/') dir = here + "/" + dir;
        out += (out.empty() ? "" : ":") + dir;
    }
    return out;
}

bool start_first_program(Daemon &d) {
    char cwd[PATH_MAX];
    StartRequest request;
    request.work_dir = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    request.requested = d.options.program[0];
    request.argv = d.options.program;
    request.parent = "yav";
    request.parent_program = "yav";
    if (d.options.foreign_first) {
        request.kind = Kind::kForeignChild;
        request.keep_standard_streams = true;
    }
    std::string reason;
    d.first = start_program(d, request, &reason);
    if (!d.first) {
        YAV_ERROR("cannot start the first program: %s", reason.c_str());
        return false;
    }
    return true;
}

// keep_inherited_descriptors_from_children marks every descriptor above the
// standard three that yav inherited close-on-exec: they belong to whoever
// started yav and must not leak into the programs it starts.
void keep_inherited_descriptors_from_children() {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    for (int fd = 3; fd < 1024; ++fd) {
        int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

}  // namespace

int main(int argc, char **argv) {
    keep_inherited_descriptors_from_children();
    // The service manager's socket is the daemon's alone: taken out of the
    // environment before any child can inherit it and speak for the daemon.
    const char *notify = std::getenv("NOTIFY_SOCKET");
    const std::string notify_socket = notify ? notify : "";
    ::unsetenv("NOTIFY_SOCKET");
    Daemon d;
    switch (parse_options(argc, argv, &d.options)) {
    case ParseResult::kExitSuccess: return 0;
    case ParseResult::kExitFailure: return 2;
    case ParseResult::kRun: break;
    }
    if (!log_open(d.options.log_file, d.options.log_level, d.options.program_output)) {
        std::fprintf(stderr, "yav: cannot open the log %s: %s\n", d.options.log_file.c_str(), std::strerror(errno));
        return 2;
    }
    // The suite environment's complaints about its INI files belong in the log.
    sup_env_set_warning_sink([](const char *line) { YAV_WARNING("%s", line); });
    // A peer that goes away mid-write is a failed write on its stream, not
    // the daemon's death.
    ::signal(SIGPIPE, SIG_IGN);
    d.loop = uv_default_loop();
    d.loop->data = &d;
    d.host = host_name();
    d.options.search_path = d.options.search_path.empty() ? default_search_path(d.options)
                                                          : absolute_search_path(d.options.search_path);
    if (d.options.port < 0) d.options.port = default_port();
    connection_init(d);
    shutdown_install(d);
    service_signals_install(d);

    bool ok = link_init(d) && (!d.options.tcp || tcp_listen(d));
    if (ok && d.options.link) ok = link_serve_stdio(d);
    if (ok && !d.options.program.empty()) ok = start_first_program(d);
    if (!ok) {
        d.exit_code = d.options.program.empty() ? 1 : 127;
        begin_shutdown(d, "start-up failed");
    } else {
        YAV_INFO("ready: host %s, %s, search path %s", d.host.c_str(),
                 d.options.tcp ? ("port " + std::to_string(d.options.port)).c_str() : "no TCP",
                 d.options.search_path.c_str());
        // Under a service manager: it starts the units that wait for yav now.
        if (!notify_socket.empty()) ::setenv("NOTIFY_SOCKET", notify_socket.c_str(), 1);
        const std::string serving = d.options.tcp ? "port " + std::to_string(d.options.port) : "no TCP";
        sd_notifyf(1, "READY=1\nSTATUS=serving on %s", serving.c_str());
    }
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer can lose a SIGCHLD that arrives while it handles the
    // fork of a child that ends at once: the child then stays a zombie and
    // its end is never seen.  A tick raises SIGCHLD, so that libuv looks at
    // its children again.  Sanitizer builds only; the daemon has no
    // periodic wake-up otherwise.
    uv_timer_t sanitizer_tick;
    uv_timer_init(d.loop, &sanitizer_tick);
    uv_timer_start(&sanitizer_tick, [](uv_timer_t *) { ::raise(SIGCHLD); }, 20, 20);
    uv_unref(reinterpret_cast<uv_handle_t *>(&sanitizer_tick));
#endif
    uv_run(d.loop, UV_RUN_DEFAULT);
#if defined(__SANITIZE_THREAD__)
    uv_close(reinterpret_cast<uv_handle_t *>(&sanitizer_tick), nullptr);
    uv_run(d.loop, UV_RUN_NOWAIT);
#endif
    uv_loop_close(d.loop);
    log_close();
    return d.exit_code;
}
