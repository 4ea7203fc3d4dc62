// stream_files.cpp -- one set of file calls for local files (C library
// streams) and, for a process on a socket channel, files on the daemon's
// side (buffered remote files, whose number stands where the stream would).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "files/files.h"
#include "support/support.h"

namespace {

// The piece size of the local line readers: lines come in pieces of up to
// 1024 characters.
constexpr int kLinePiece = 1024;
constexpr std::size_t kLineStep = 1024;
constexpr int kFormatArea = 8192;
constexpr char kCtrlZ = 26;

// A file is remote only when the caller allows it and the process reaches
// its daemon over a socket; on a pipe the daemon's files are this host's.
bool remote(int local) { return local == 0 && kirv::load(KirvChanType) == KIRV_CHAN_SOCKET; }

FILE *stream(void *file) { return static_cast<FILE *>(file); }
int number(void *file) { return static_cast<int>(reinterpret_cast<std::intptr_t>(file)); }
void *as_file(int number) { return reinterpret_cast<void *>(static_cast<std::intptr_t>(number)); }

const char *local_mode(int mode, bool text) {
    switch (mode) {
        case 0: return text ? "w" : "wb";
        case 1: return text ? "r" : "rb";
        case 3: return text ? "a" : "ab";
        default: return nullptr;
    }
}

// cut_line ends a line read locally at its first carriage return, line feed
// or Ctrl-Z: 0 when a Ctrl-Z starts it (the old end-of-file mark), else 1.
int cut_line(char *line) {
    char *end = line + std::strcspn(line, "\r\n\x1a");
    if (end == line && *end == kCtrlZ) return 0;
    *end = '\0';
    return 1;
}

// format_text formats into an area of 8192 bytes, or into a heap block of
// the needed size when the text is longer; *text then points at one or the
// other and the length is returned, -1 on a format error.
int format_text(char (&area)[kFormatArea], std::string *longer, const char **text, const char *format,
                va_list arguments) {
    va_list again;
    va_copy(again, arguments);
    int length = std::vsnprintf(area, sizeof area, format, arguments);
    if (length >= static_cast<int>(sizeof area)) {
        longer->resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(longer->data(), longer->size(), format, again);
        *text = longer->data();
    } else {
        *text = area;
    }
    va_end(again);
    return length;
}

// remote_write hands all of text to a buffered remote file: true when every byte was taken.
bool remote_write(void *file, const char *text, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        int piece = static_cast<int>(std::min<std::size_t>(length - done, INT32_MAX));
        int written = kirv_fileR_fwrite(number(file), 1, piece, text + done);
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

extern "C" {

int kirv_fopen(void **file, const char *name, int mode, int type, int local) {
    if (file == nullptr || name == nullptr) return 0;
    // An unknown mode opens nothing: whatever *file held is not an answer.
    const char *mode_text = local_mode(mode, type == 1);
    if (mode_text == nullptr) return 0;
    if (remote(local)) {
        int opened = 0;
        int result = kirv_fileR_fopen(&opened, name, mode, type);
        *file = as_file(opened);
        return result;
    }
    *file = sup_fopen(name, mode_text);
    return *file != nullptr ? 1 : 0;
}

void *kirv_file_fopen(const char *name, const char *mode, int local) {
    if (name == nullptr || mode == nullptr) return nullptr;
    std::size_t length = std::strlen(mode);
    if (length > 0 && mode[length - 1] == '+') return nullptr;
    bool binary = length == 2 && mode[1] == 'b';
    int mode_number = mode[0] == 'r' ? 1 : mode[0] == 'w' ? 0 : 3;
    if (remote(local)) {
        int opened = 0;
        if (!kirv_fileR_fopen(&opened, name, mode_number, binary ? 0 : 1)) return nullptr;
        return as_file(opened);
    }
    return sup_fopen(name, local_mode(mode_number, !binary));
}

int kirv_fclose(void *file, int local) {
    if (remote(local)) return kirv_fileR_fclose(number(file));
    if (file == nullptr) return 0;
    return sup_fclose(stream(file)) == 0 ? 1 : 0;
}

int kirv_file_fclose(void *file, int local) {
    if (remote(local)) return kirv_fileR_fclose(number(file)) == 1 ? 0 : -1;
    return sup_fclose(stream(file));
}

int kirv_feof(void *file, int local) {
    if (remote(local)) return kirv_fileR_feof(number(file));
    if (file == nullptr) return 0;
    return std::feof(stream(file)) != 0 ? 1 : 0;
}

int kirv_fread(void *file, int size, int count, void *buffer, int local) {
    if (remote(local)) return kirv_fileR_fread(number(file), size, count, buffer);
    if (file == nullptr || buffer == nullptr || size <= 0 || count <= 0) return 0;
    return static_cast<int>(std::fread(buffer, static_cast<std::size_t>(size), static_cast<std::size_t>(count),
                                       stream(file)));
}

int kirv_fwrite(void *file, int size, int count, const void *data, int local) {
    if (remote(local)) return kirv_fileR_fwrite(number(file), size, count, data);
    if (file == nullptr || data == nullptr || size <= 0 || count <= 0) return 0;
    return static_cast<int>(std::fwrite(data, static_cast<std::size_t>(size), static_cast<std::size_t>(count),
                                        stream(file)));
}

int kirv_fprintf(void *file, int local, const char *format, ...) {
    if (format == nullptr) return -1;
    char area[kFormatArea];
    std::string longer;
    const char *text = nullptr;
    va_list arguments;
    va_start(arguments, format);
    int length = format_text(area, &longer, &text, format, arguments);
    va_end(arguments);
    if (length < 0) return -1;
    std::size_t bytes = static_cast<std::size_t>(length);
    if (remote(local)) return remote_write(file, text, bytes) ? length : -1;
    if (file == nullptr) return -1;
    // Written as bytes, not as a string: a "%c" of 0 is part of the text.
    return std::fwrite(text, 1, bytes, stream(file)) == bytes ? length : -1;
}

int kirv_fputs(void *file, const char *text, int local) {
    if (text == nullptr) return -1;
    if (remote(local)) {
        std::size_t length = std::strlen(text);
        if (length == 0) return 0;
        return remote_write(file, text, length) ? static_cast<int>(length) : -1;
    }
    if (file == nullptr) return -1;
    return std::fputs(text, stream(file));
}

int kirv_fscanf(void *file, int local, const char *format, ...) {
    if (format == nullptr) return -1;
    va_list arguments;
    va_start(arguments, format);
    int conversions = 0;
    int result = 0;
    for (const char *at = format; *at != '\0'; ++at) {
        if (*at != '%') continue;
        // "%%" is a percent sign of the format, not a conversion: taking a
        // pointer for it would read past the caller's arguments.
        if (at[1] == '%') {
            ++at;
            continue;
        }
        void *destination = va_arg(arguments, void *);
        if (kirv_fileR_fscanf(file, local, at + 1, &destination) != 1) {
            result = -1;
            break;
        }
        ++conversions;
    }
    va_end(arguments);
    return result < 0 ? -1 : conversions;
}

int kirv_fseek(void *file, long offset, int origin, int local) {
    if (remote(local)) return kirv_fileR_fseek(number(file), offset, origin);
    // No stream is no success.
    if (file == nullptr) return -1;
    return std::fseek(stream(file), offset, origin);
}

long kirv_ftell(void *file, int local) {
    if (remote(local)) return kirv_fileR_ftell(number(file));
    if (file == nullptr) return -1;
    return std::ftell(stream(file));
}

int kirv_rewind(void *file, int local) {
    if (remote(local)) return kirv_fileR_rewind(number(file));
    if (file == nullptr) return 0;
    return std::fseek(stream(file), 0, SEEK_SET) == 0 ? 1 : 0;
}

int kirv_unlink(const char *path, int local) {
    if (remote(local)) return kirv_fileR_unlink(path);
    if (path == nullptr) return 0;
    return ::unlink(path) == 0 ? 1 : 0;
}

int kirv_file_unlink(const char *path, int local) {
    if (remote(local)) return kirv_fileR_unlink(path) ? 0 : -1;
    if (path == nullptr) return -1;
    return ::unlink(path) == 0 ? 0 : -1;
}

int kirv_stat(const char *path, int *kind, int local) {
    if (remote(local)) return kirv_fileR_stat(path, kind);
    if (path == nullptr || kind == nullptr) return 0;
    *kind = 0;
    struct stat status {};
    if (sup_stat(path, &status) == -1) return 0;
    if (S_ISDIR(status.st_mode)) *kind = 1;
    else if (S_ISREG(status.st_mode)) *kind = 2;
    return 1;
}

int kirv_readline(void *file, char *buffer, int local) {
    if (remote(local)) return kirv_fileR_readline(number(file), buffer);
    if (file == nullptr || buffer == nullptr) return 0;
    char piece[kLinePiece + 1];
    if (std::fgets(piece, sizeof piece, stream(file)) == nullptr) return 0;
    std::size_t length = std::strlen(piece);
    if (length < static_cast<std::size_t>(kLinePiece) || piece[length - 1] == '\n') {
        std::memcpy(buffer, piece, length + 1);
        return cut_line(buffer);
    }
    // The line goes on past 1024 characters: gather it whole, then place it
    // in the caller's buffer, which must hold the longest line.
    std::string line(piece, length);
    for (;;) {
        if (std::fgets(piece, sizeof piece, stream(file)) == nullptr) break;
        length = std::strlen(piece);
        line.append(piece, length);
        if (length < static_cast<std::size_t>(kLinePiece) || piece[length - 1] == '\n') break;
    }
    std::memcpy(buffer, line.c_str(), line.size() + 1);
    return cut_line(buffer);
}

int kirv_readlineP(void *file, char **line, int local) {
    if (remote(local)) {
        int result = kirv_fileR_readlineP(number(file));
        if (result == 1 && line != nullptr) *line = kirv::g_line_buffer;
        return result;
    }
    if (file == nullptr || line == nullptr) return 0;
    if (kirv::g_line_buffer == nullptr && !kirv_init_kirv_line()) return 0;
    std::size_t used = 0;
    if (std::fgets(kirv::g_line_buffer, static_cast<int>(kirv::g_line_capacity), stream(file)) == nullptr)
        return 0;
    for (;;) {
        std::size_t length = std::strlen(kirv::g_line_buffer + used);
        bool filled = length == kirv::g_line_capacity - used - 1;
        if (!filled || kirv::g_line_buffer[used + length - 1] == '\n') break;
        used += length;
        auto *grown = static_cast<char *>(sup_realloc(kirv::g_line_buffer, kirv::g_line_capacity + kLineStep));
        if (grown == nullptr) return 0;
        kirv::g_line_buffer = grown;
        kirv::g_line_capacity += kLineStep;
        // A last line without a line feed that ends exactly at the buffer's
        // end is still a line: what was read is returned.
        if (std::fgets(kirv::g_line_buffer + used, static_cast<int>(kirv::g_line_capacity - used), stream(file)) ==
            nullptr)
            break;
    }
    *line = kirv::g_line_buffer;
    return cut_line(kirv::g_line_buffer);
}

int kirv_writeline(void *file, int newline, const char *text, int local) {
    if (remote(local)) return kirv_fileR_writeline(number(file), newline, text);
    if (file == nullptr || text == nullptr) return 0;
    if (std::fputs(text, stream(file)) == EOF) return 0;
    if (newline != 0 && std::fputs("\n", stream(file)) == EOF) return 0;
    return 1;
}

char *kirv_fgets(void *file, char *buffer, int size, int local) {
    if (buffer == nullptr || size <= 0) return nullptr;
    if (!remote(local)) {
        if (file == nullptr) return nullptr;
        return std::fgets(buffer, size, stream(file));
    }
    int stored = 0;
    bool delivered = false;
    while (stored < size - 1) {
        char byte = 0;
        if (kirv_fileR_fread(number(file), 1, 1, &byte) != 1) break;
        delivered = true;
        if (byte == '\r') continue;
        buffer[stored++] = byte;
        if (byte == '\n') break;
    }
    buffer[stored] = '\0';
    // Like the C library's: an unterminated last line is still a line.
    return delivered || size == 1 ? buffer : nullptr;
}

int kirv_chdir(const char *path) {
    // On a socket channel the working directory that matters is the daemon's.
    if (kirv::load(KirvChanType) == KIRV_CHAN_SOCKET) return 0;
    if (path == nullptr) return -1;
    return sup_chdir(path);
}

}  // extern "C"
