// remote_files.cpp -- the daemon's side of remote files: FOPEN to FTELL,
// FSTAT and FUNLINK on the daemon's host, with a table of open files per
// process that is closed when the process or connection ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "yav.h"

namespace kirv::yav {

namespace {

// Open files one process may hold (the library itself has 30 slots).
constexpr std::size_t kMaxOpenFiles = 64;
// The most one FREAD hands out; the reply must stay one packet.
constexpr long kMaxRead = 1L << 18;
// Room in front of the read bytes for the count and its blank.
constexpr std::size_t kReadRoom = 24;

std::string_view data_view(const packet::Split &split) {
    if (!split.data) return {};
    return std::string_view(split.data, static_cast<std::size_t>(split.data_length));
}

// text_of is the request text up to its first NUL (the padding).
std::string_view text_of(const packet::Split &split) {
    std::string_view data = data_view(split);
    return data.substr(0, data.find('\0'));
}

// nul_inside is true when a NUL is followed by more text: a name cut at it
// would name another file ("victim\0/etc/passwd" is no name for "victim").
bool nul_inside(const packet::Split &split) {
    std::string_view data = data_view(split);
    const std::size_t nul = data.find('\0');
    return nul != std::string_view::npos && data.find_first_not_of('\0', nul) != std::string_view::npos;
}

template <typename Number>
bool parse_number(std::string_view text, Number *value) {
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return failure == std::errc{} && end == text.data() + text.size() && !text.empty();
}

class Request {
  public:
    Request(Daemon &d, Process *from, const packet::Split &split) : d_(d), from_(from), split_(split) {}
    void ack(std::string_view data = {}) { send(KIRV_FACK, data); }
    void nak(const std::string &reason) {
        // The end of a file is no refusal worth a line at the info level.
        if (reason == "0") YAV_DEBUG("%s from %s: end of file", split_.category_name, split_.source);
        else YAV_INFO("%s from %s refused: %s", split_.category_name, split_.source, printable(reason, 400).c_str());
        send(KIRV_FNAK, reason);
    }
    void nak_errno(const std::string &what) { nak(what + ": " + std::strerror(errno)); }
    Daemon &daemon() { return d_; }

  private:
    void send(int category, std::string_view data) {
        reply(d_, from_, split_.source, "yav", category, data, !data.empty());
    }
    Daemon &d_;
    Process *from_;
    const packet::Split &split_;
};

OpenFile *file_of(Process *p, std::string_view handle_text) {
    int handle = 0;
    if (!parse_number(handle_text, &handle)) return nullptr;
    auto it = p->files.find(handle);
    return it == p->files.end() ? nullptr : it->second.get();
}

void fopen_request(Process *p, std::string_view text, Request &r) {
    // "name MODE TYPE": the two words at the end are fixed, so the name is
    // everything before them, blanks and all.
    std::size_t type_blank = text.rfind(' ');
    std::size_t mode_blank = type_blank == std::string_view::npos || type_blank == 0
                                 ? std::string_view::npos
                                 : text.rfind(' ', type_blank - 1);
    if (mode_blank == std::string_view::npos || mode_blank == 0)
        return r.nak("malformed FOPEN, want \"name mode type\"");
    const std::string_view type = text.substr(type_blank + 1);
    const std::string_view mode = text.substr(mode_blank + 1, type_blank - mode_blank - 1);
    const std::string name(text.substr(0, mode_blank));
    if (type != "TEXT" && type != "BINARY") return r.nak("file type must be TEXT or BINARY");
    int flags = O_CLOEXEC | O_NONBLOCK;
    if (mode == "READ") flags |= O_RDONLY;
    else if (mode == "WRITE") flags |= O_WRONLY | O_CREAT | O_TRUNC;
    else if (mode == "APPEND") flags |= O_WRONLY | O_CREAT | O_APPEND;
    else return r.nak("file mode must be READ, WRITE or APPEND");
    if (p->files.size() >= kMaxOpenFiles) return r.nak("too many open files");
    // O_NONBLOCK and the regular-file check keep a FIFO or a device from
    // blocking the daemon's only thread.  O_TRUNC is not applied before the
    // check: a non-regular file is opened without it below.
    int fd = ::open(name.c_str(), (flags & ~O_TRUNC), 0666);
    if (fd < 0) return r.nak_errno("cannot open " + name);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return r.nak("not a regular file: " + name);
    }
    if ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return r.nak_errno("cannot truncate " + name);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto file = std::make_unique<OpenFile>();
    file->fd = fd;
    file->readable = mode == "READ";
    file->writable = !file->readable;
    file->name = name;
    const int handle = p->next_file++;
    p->files[handle] = std::move(file);
    YAV_DEBUG("%s opened %s (%.*s) as %d", p->address.c_str(), printable(name).c_str(), static_cast<int>(mode.size()),
              mode.data(), handle);
    r.ack(std::to_string(handle));
}

void fread_request(Process *p, std::string_view text, Request &r) {
    auto words = blank_words(text);
    long want = 0;
    OpenFile *f = words.size() == 2 ? file_of(p, words[0]) : nullptr;
    if (!f) return r.nak("no such file handle");
    if (!parse_number(words[1], &want) || want < 0) return r.nak("malformed FREAD, want \"handle count\"");
    if (!f->readable) return r.nak("file not opened for READ");
    const std::size_t count = static_cast<std::size_t>(std::min(want, kMaxRead));
    // The reply is "COUNT BYTES".  The bytes are read into the daemon's
    // buffer behind room for the count, which is then written just in
    // front of them: no fresh, zero-filled buffer per request and no copy
    // to join the two.  The buffer keeps its size, so resizing it fills
    // nothing after the first request.
    std::string &buffer = r.daemon().read_buffer;
    if (buffer.size() < kReadRoom + count) buffer.resize(kReadRoom + static_cast<std::size_t>(kMaxRead));
    char *bytes = buffer.data() + kReadRoom;
    std::size_t got = 0;
    // A regular file reads short only at its end; the loop covers signals.
    while (got < count) {
        ssize_t n = ::read(f->fd, bytes + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return r.nak_errno("read failed");
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got == 0 && count > 0) return r.nak("0");
    char digits[kReadRoom];
    // A count of at most 2^18 always fits.
    char *end = std::to_chars(digits, digits + sizeof digits - 1, got).ptr;
    *end++ = ' ';
    const std::size_t head = static_cast<std::size_t>(end - digits);
    std::memcpy(bytes - head, digits, head);
    r.ack(std::string_view(bytes - head, head + got));
}

void fwrite_request(Process *p, std::string_view data, Request &r) {
    // "handle count " and then count raw bytes; the packet's padding follows.
    std::size_t first = data.find(' ');
    std::size_t second = first == std::string_view::npos ? first : data.find(' ', first + 1);
    if (second == std::string_view::npos) return r.nak("malformed FWRITE, want \"handle count bytes\"");
    OpenFile *f = file_of(p, data.substr(0, first));
    if (!f) return r.nak("no such file handle");
    std::size_t count = 0;
    if (!parse_number(data.substr(first + 1, second - first - 1), &count) || count > data.size() - second - 1)
        return r.nak("FWRITE count does not match its bytes");
    if (!f->writable) return r.nak("file not opened for WRITE or APPEND");
    if (f->writes_refused) return r.nak("an earlier write to this file failed");
    const char *bytes = data.data() + second + 1;
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(f->fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    f->writes_refused = done < count;
    if (done == 0 && count > 0) return r.nak_errno("write failed");
    r.ack(std::to_string(done));
}

void fseek_request(Process *p, std::string_view text, Request &r) {
    auto words = blank_words(text);
    OpenFile *f = words.size() == 3 ? file_of(p, words[0]) : nullptr;
    if (!f) return r.nak("no such file handle");
    f->writes_refused = false;
    long offset = 0;
    int origin = 0;
    if (!parse_number(words[1], &offset) || !parse_number(words[2], &origin))
        return r.nak("malformed FSEEK, want \"handle offset origin\"");
    const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    off_t at = ::lseek(f->fd, offset, whence);
    if (at < 0) return r.nak_errno("seek failed");
    r.ack(std::to_string(at));
}

// handle_only is the request of FCLOSE, FEOF, FTELL and FREWIND: one number.
void handle_only(Process *p, int category, std::string_view text, Request &r) {
    auto words = blank_words(text);
    OpenFile *f = words.size() == 1 ? file_of(p, words[0]) : nullptr;
    if (!f) return r.nak("no such file handle");
    f->writes_refused = false;
    switch (category) {
    case KIRV_FCLOSE: {
        int handle = 0;
        parse_number(words[0], &handle);
        const int result = ::close(f->fd);
        p->files.erase(handle);
        if (result != 0) return r.nak_errno("close failed");
        return r.ack();
    }
    case KIRV_FEOF: {
        struct stat st{};
        off_t at = ::lseek(f->fd, 0, SEEK_CUR);
        if (at < 0 || ::fstat(f->fd, &st) != 0) return r.nak_errno("cannot tell the position");
        return r.ack(at >= st.st_size ? "1" : "0");
    }
    case KIRV_FTELL: {
        off_t at = ::lseek(f->fd, 0, SEEK_CUR);
        if (at < 0) return r.nak_errno("cannot tell the position");
        return r.ack(std::to_string(at));
    }
    case KIRV_FREWIND:
        if (::lseek(f->fd, 0, SEEK_SET) < 0) return r.nak_errno("rewind failed");
        return r.ack();
    }
}

}  // namespace

void file_request(Daemon &d, Process *from, int category, const packet::Split &split) {
    Request r(d, from, split);
    const std::string_view text = text_of(split);
    // FWRITE alone carries raw bytes; every other request is text.
    if (category != KIRV_FWRITE && nul_inside(split)) return r.nak("a NUL byte inside the request");
    switch (category) {
    case KIRV_FOPEN: return fopen_request(from, text, r);
    case KIRV_FREAD: return fread_request(from, text, r);
    case KIRV_FWRITE: return fwrite_request(from, data_view(split), r);
    case KIRV_FSEEK: return fseek_request(from, text, r);
    case KIRV_FCLOSE: case KIRV_FEOF: case KIRV_FTELL: case KIRV_FREWIND:
        return handle_only(from, category, text, r);
    case KIRV_FUNLINK: {
        const std::string path(text);
        if (path.empty()) return r.nak("malformed FUNLINK, want a path");
        if (::unlink(path.c_str()) != 0) return r.nak_errno("cannot remove " + path);
        return r.ack();
    }
    case KIRV_FSTAT: {
        const std::string path(text);
        struct stat st{};
        if (path.empty()) return r.nak("malformed FSTAT, want a path");
        if (::stat(path.c_str(), &st) != 0) return r.nak_errno("cannot stat " + path);
        return r.ack(S_ISDIR(st.st_mode) ? "1" : S_ISREG(st.st_mode) ? "2" : "0");
    }
    }
}

void close_files(Process *p) {
    for (auto &[handle, file] : p->files)
        if (file->fd >= 0) ::close(file->fd);
    p->files.clear();
}

}  // namespace kirv::yav
