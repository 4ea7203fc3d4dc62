// spawner.cpp -- starting children without a shell: argument words, the
// search path, the work directory, uv_spawn with pipes (close-on-exec, exec
// failure reported), and every child reaped.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdlib>

#include "yav.h"

namespace kirv::yav {

namespace {

// A child that has exited may leave its pipes open in a grandchild; its end
// is reported once the pipes are at EOF or this long after the exit.
constexpr uint64_t kDrainAfterExitMs = 200;

// Works only on an initialised handle whose loop has the Daemon in its data field.
Daemon &daemon_of(uv_handle_t *handle) { return *static_cast<Daemon *>(handle->loop->data); }

// One buffer serves every child: libuv calls the read callback right after the allocation on the
// loop's thread, and log_lines copies the bytes before the next read can overwrite them.
char g_stderr_buffer[1 << 14];

void allocate(uv_handle_t *, std::size_t, uv_buf_t *buffer) {
    buffer->base = g_stderr_buffer;
    buffer->len = sizeof g_stderr_buffer;
}

bool is_directory(const std::string &path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// runnable_format checks that the kernel itself can run the file, a script
// with a "#!" line or a binary: a file without either would be handed to
// /bin/sh by the exec call, and nothing is ever run by a shell unasked.
bool runnable_format(const std::string &path, std::string *reason) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *reason = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    char head[4] = {};
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    if ((n >= 2 && head[0] == '#' && head[1] == '!') || (n == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0))
        return true;
    *reason = "not a program (neither a #! script nor a binary): " + path;
    return false;
}

std::string base_name(const std::string &path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void log_lines(const Process *p, std::string *partial, const char *bytes, std::size_t count, bool flush) {
    partial->append(bytes, count);
    std::size_t start = 0;
    for (std::size_t nl = partial->find('\n'); nl != std::string::npos; nl = partial->find('\n', start)) {
        log_output(p->address, std::string_view(*partial).substr(start, nl - start));
        start = nl + 1;
    }
    partial->erase(0, start);
    if (flush && !partial->empty()) {
        log_output(p->address, *partial);
        partial->clear();
    }
}

void on_stderr(uv_stream_t *stream, ssize_t count, const uv_buf_t *buffer) {
    Process *p = static_cast<Process *>(stream->data);
    // A negative count is end of file or a read error, and both end the stream. A count of 0 only
    // means nothing to read now; it falls through and adds nothing.
    if (count < 0) {
        log_lines(p, &p->stderr_partial, nullptr, 0, true);
        // Set before foreign_outputs_changed is called, so that it sees the new state. on_exit
        // reads the same flag to decide whether to wait for the pipes.
        p->stderr_eof = true;
        uv_close(reinterpret_cast<uv_handle_t *>(stream), handle_closed);
        if (p->kind == Kind::kForeignChild) foreign_outputs_changed(daemon_of(reinterpret_cast<uv_handle_t *>(stream)), p);
        return;
    }
    log_lines(p, &p->stderr_partial, buffer->base, static_cast<std::size_t>(count), false);
}

void on_drain_timer(uv_timer_t *timer) {
    Process *p = static_cast<Process *>(timer->data);
    Daemon &d = daemon_of(reinterpret_cast<uv_handle_t *>(timer));
    YAV_DEBUG("%s exited but its pipes stay open; ending it", p->address.c_str());
    // The timer fires once, but its handle was counted in open_handles and still has to be closed.
    uv_close(reinterpret_cast<uv_handle_t *>(timer), handle_closed);
    if (p->kind == Kind::kForeignChild) {
        // A pipe held by a grandchild may never reach its end, so both outputs are declared
        // finished before the foreign code is told.
        p->stdout_eof = p->stderr_eof = true;
        foreign_outputs_changed(d, p);
        close_process(d, p);
    } else {
        close_stream(d, p);
        close_process(d, p);
    }
}

void on_exit(uv_process_t *child, int64_t status, int term_signal) {
    Process *p = static_cast<Process *>(child->data);
    Daemon &d = daemon_of(reinterpret_cast<uv_handle_t *>(child));
    p->exited = true;
    p->exit_status = status;
    p->term_signal = term_signal;
    group_after_exit(d, p);
    if (term_signal)
        YAV_INFO("%s (%s) was killed by signal %d", p->address.c_str(), printable(p->program).c_str(), term_signal);
    else
        YAV_INFO("%s (%s) exited with status %lld", p->address.c_str(), printable(p->program).c_str(),
                 static_cast<long long>(status));
    uv_close(reinterpret_cast<uv_handle_t *>(child), handle_closed);
    // The kill grace has nothing left to do; its handle must go too, or the
    // process object would wait for it forever.
    if (p->kill_timer_open && !uv_is_closing(reinterpret_cast<uv_handle_t *>(&p->kill_timer)))
        uv_close(reinterpret_cast<uv_handle_t *>(&p->kill_timer), handle_closed);
    if (p == d.first) d.exit_code = term_signal ? 128 + term_signal : static_cast<int>(status);

    // Both outputs count: a grandchild holding only the stderr pipe would
    // otherwise keep the process object (and a shutdown) waiting for it.
    const bool outputs_done = p->stdout_eof && p->stderr_eof;
    if (outputs_done || p->closing) {
        if (p->kind == Kind::kForeignChild) foreign_outputs_changed(d, p);
        else if (p->member) close_stream(d, p);
    } else {
        uv_timer_init(d.loop, &p->drain_timer);
        p->drain_timer.data = p;
        ++p->open_handles;
        uv_timer_start(&p->drain_timer, on_drain_timer, kDrainAfterExitMs, 0);
    }
    if (p == d.first) begin_shutdown(d, "the first program ended");
}

}  // namespace

// Follows shell quoting but expands nothing: no variables, no wildcards. Quoted and plain parts
// that touch form one word, so ab'c d'e becomes "abc de". On false, words may hold the part read
// so far and must not be used.
bool split_words(std::string_view text, std::vector<std::string> *words) {
    words->clear();
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) words->push_back(word);
            word.clear();
            in_word = false;
            continue;
        }
        // Kept apart from whether word is empty, so that '' or "" gives an empty argument instead
        // of vanishing.
        in_word = true;
        if (c == '\\') {
            if (++i == text.size()) return false;
            word.push_back(text[i]);
        } else if (c == '\'') {
            // Nothing is special between single quotes, a backslash included. i is left on the
            // closing quote and the loop's own step moves past it.
            std::size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) return false;
            word.append(text.substr(i + 1, close - i - 1));
            i = close;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= text.size()) return false;
                if (text[i] == '"') break;
                // Inside double quotes a backslash escapes only a quote or another backslash.
                // Before any other character it stays in the word, so "a\n" keeps both the
                // backslash and the n.
                if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
                word.push_back(text[i]);
            }
        } else {
            word.push_back(c);
        }
    }
    if (in_word) words->push_back(word);
    return true;
}

std::string resolve_in(const std::string &search, const std::string &program, const std::string &work_dir,
                       std::string *reason) {
    auto usable = [&](const std::string &candidate, bool *exists) {
        struct stat st{};
        *exists = ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        return *exists && ::access(candidate.c_str(), X_OK) == 0;
    };
    bool exists = false;
    if (program.find('/') != std::string::npos) {
        std::string path = program[0] == '/' ? program : work_dir + "/" + program;
        if (usable(path, &exists)) return path;
        *reason = (exists ? "not executable: " : "program not found: ") + program;
        return {};
    }
    bool seen_unusable = false;
    std::size_t start = 0;
    while (start <= search.size()) {
        std::size_t colon = search.find(':', start);
        std::string dir = search.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        start = colon == std::string::npos ? search.size() + 1 : colon + 1;
        // An empty or relative entry would make the result depend on the
        // daemon's own directory; only absolute directories are searched.
        if (dir.empty() || dir[0] != '/') continue;
        std::string candidate = dir + "/" + program;
        if (usable(candidate, &exists)) return candidate;
        seen_unusable = seen_unusable || exists;
    }
    *reason = (seen_unusable ? "not executable: " : "program not found: ") + program;
    return {};
}

std::string resolve_program(const Daemon &d, const std::string &program, const std::string &work_dir,
                            std::string *reason) {
    std::string search = d.options.search_path;
    if (search.empty()) {
        const char *env = std::getenv("YAV_PATH");
        if (!env || !*env) env = std::getenv("PATH");
        search = env ? env : "/usr/local/bin:/usr/bin:/bin";
    }
    return resolve_in(search, program, work_dir, reason);
}

Process *start_program(Daemon &d, const StartRequest &request, std::string *reason) {
    if (d.shutting_down) {
        *reason = "the daemon is shutting down";
        return nullptr;
    }
    if (running_children(d) >= d.options.max_processes) {
        *reason = "process limit reached";
        return nullptr;
    }
    std::string name = request.requested;
    if (std::size_t colon = name.find(':'); colon != std::string::npos) {
        std::string host = name.substr(0, colon);
        if (host != d.host && host != "localhost") {
            *reason = "remote hosts are not supported: " + host;
            return nullptr;
        }
        name = name.substr(colon + 1);
    }
    if (name.empty()) {
        *reason = "program not found: " + request.requested;
        return nullptr;
    }
    if (!is_directory(request.work_dir)) {
        *reason = "no such directory: " + request.work_dir;
        return nullptr;
    }
    std::string path = resolve_program(d, name, request.work_dir, reason);
    if (path.empty() || !runnable_format(path, reason)) return nullptr;

    std::vector<std::string> words;
    if (!request.argv.empty()) {
        words.assign(request.argv.begin() + 1, request.argv.end());
    } else if (!split_words(request.args, &words)) {
        *reason = "unbalanced quote or trailing backslash in the arguments: " + request.args;
        return nullptr;
    }
    words.insert(words.begin(), name);
    if (request.kind == Kind::kLibraryChild) {
        words.insert(words.end(), {"-yav_parentid", request.parent, "-yav_parentname", request.parent_program});
    }
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    Process *p = new_process(d, request.kind);
    for (uv_pipe_t *pipe : {&p->to_child, &p->from_child, &p->child_stderr}) {
        uv_pipe_init(d.loop, pipe, 0);
        pipe->data = p;
        ++p->open_handles;
    }
    // stdin and stdout are real pipes (what the library expects of its
    // channel, and cheaper per packet than the socket pairs libuv would
    // make); the child's ends are dup'ed onto 0 and 1, ours are close-on-exec.
    // A first program that does not use the library keeps yav's own standard
    // input and output instead: what it prints is the user's to see.
    const bool own_streams = request.keep_standard_streams;
    int to_child[2] = {-1, -1}, from_child[2] = {-1, -1};
    if (!own_streams && (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)) {
        *reason = std::string("cannot start ") + name + ": no pipes: " + std::strerror(errno);
        for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
            if (fd >= 0) ::close(fd);
        p->exited = true;
        close_process(d, p);
        return nullptr;
    }
    uv_stdio_container_t stdio[3];
    stdio[0].flags = UV_INHERIT_FD;
    stdio[0].data.fd = own_streams ? 0 : to_child[0];
    stdio[1].flags = UV_INHERIT_FD;
    stdio[1].data.fd = own_streams ? 1 : from_child[1];
    stdio[2].flags = static_cast<uv_stdio_flags>(UV_CREATE_PIPE | UV_WRITABLE_PIPE);
    stdio[2].data.stream = reinterpret_cast<uv_stream_t *>(&p->child_stderr);

    uv_process_options_t options{};
    options.exit_cb = on_exit;
    options.file = path.c_str();
    options.args = argv.data();
    options.cwd = request.work_dir.c_str();
    options.stdio_count = 3;
    options.stdio = stdio;
    // Its own session and process group: signals for it reach what it
    // starts, and a terminal's signals reach only the daemon, which ends
    // its children in order.
    // A first program that keeps yav's terminal stays in yav's group, so
    // that the terminal's job control still works for it.
    options.flags = own_streams ? 0 : UV_PROCESS_DETACHED;
    p->child.data = p;
    int r = uv_spawn(d.loop, &p->child, &options);
    ++p->open_handles;
    const bool spawned = r == 0;
    if (!own_streams) {
        ::close(to_child[0]);
        ::close(from_child[1]);
        if (r == 0) r = uv_pipe_open(&p->to_child, to_child[1]);
        else ::close(to_child[1]);
        if (r == 0) r = uv_pipe_open(&p->from_child, from_child[0]);
        else ::close(from_child[0]);
    }
    if (r != 0 && spawned) {
        // Started but not connected: it is killed and reaped by its exit callback.
        *reason = "cannot start " + name + ": " + uv_strerror(r);
        p->pid = p->child.pid;
        uv_process_kill(&p->child, SIGKILL);
        close_process(d, p);
        return nullptr;
    }
    if (r != 0) {
        *reason = "cannot start " + name + ": " + uv_strerror(r);
        p->exited = true;
        close_process(d, p);
        return nullptr;
    }
    p->pid = p->child.pid;
    p->address = request.address.empty() ? std::to_string(p->pid) + "@" + d.host : request.address;
    p->program = base_name(name);
    p->parent = request.parent;
    p->io_mode = request.io_mode;
    p->own_user = true;  // a child runs as the daemon's user
    p->invoker = request.parent;
    p->writer = reinterpret_cast<uv_stream_t *>(&p->to_child);
    p->writer_open = !own_streams;
    p->reader = reinterpret_cast<uv_stream_t *>(&p->from_child);
    p->stdout_eof = own_streams;  // nothing of its output passes through yav
    // A link is no member: nothing is addressed to it by name.
    if (request.kind != Kind::kLink) add_member(d, p);
    YAV_INFO("started %s as %s (%s) in %s for %s", printable(path, 400).c_str(), p->address.c_str(),
             own_streams ? "foreign, yav's standard input and output"
             : request.kind == Kind::kForeignChild ? ("foreign, mode " + std::to_string(request.io_mode)).c_str()
                                                   : "library",
             printable(request.work_dir, 400).c_str(), request.parent.c_str());
    if (request.kind == Kind::kForeignChild) {
        foreign_start(d, p);
    } else {
        read_child_stderr_to_log(p);
        connection_start_reading(d, p);
    }
    return p;
}

// Needs child_stderr.data to point to p, as start_program sets it, because on_stderr finds the
// process through it.
void read_child_stderr_to_log(Process *p) {
    uv_read_start(reinterpret_cast<uv_stream_t *>(&p->child_stderr), allocate, on_stderr);
}

// Makes log_lines usable outside this file. Each stream needs a partial of its own, or unfinished
// lines of two streams would run together.
void log_child_lines(const Process *p, std::string *partial, const char *bytes, std::size_t count, bool flush) {
    log_lines(p, partial, bytes, count, flush);
}

}  // namespace kirv::yav
