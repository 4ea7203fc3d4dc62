// buffered_remote_files.cpp -- buffered remote files: 30 files on the
// daemon's side, each with one buffer that reads ahead or gathers writes, so
// that small reads and writes cost no request each.
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "files/files.h"
#include "support/support.h"

namespace {

constexpr int kFiles = 30;
// Writes gather 16384 bytes per flush.  Reads refill 16384 bytes after an
// open, a seek or a rewind, and twice as much with each further refill up to
// kReadAheadMax: the remote read sends its requests back to back, so a large
// refill costs fewer waits for the daemon, which is what a file read from
// start to end (line by line, say) spends its time on, while a read after a
// seek still fetches little.
constexpr int kBufferSize = 16384;
constexpr int kReadAheadMax = 16 * kBufferSize;
// The shared line buffer grows by this much at a time.
constexpr std::size_t kLineStep = 1024;

// The table's state is the file's, not the request's: in read mode buffer
// holds fill bytes of which pos have been delivered, and the remote file
// stands fill - pos bytes ahead of offset; in write and append modes pos
// bytes wait to be written and the remote file stands pos bytes behind it.
struct BufferedFile {
    int number = 0;          // index + 1, never changes
    int remote_handle = -1;  // the remote-file handle; -1 while free
    int mode = 0;            // KIRV_FILE_READ, _WRITE or _APPEND; 0 while free
    int type = 0;            // KIRV_FILE_TEXT or _BINARY; 0 while free
    char *buffer = nullptr;
    int capacity = 0;        // bytes allocated for buffer
    int refill_size = 0;     // read mode: the bytes the next refill asks for
    int fill = 0;
    int pos = 0;
    long offset = 0;         // the position as the caller sees it
    // Read mode: a read met the end of the file since the last seek or
    // rewind; feof answers from it.
    bool at_end = false;
};

std::array<BufferedFile, kFiles> &table() {
    static std::array<BufferedFile, kFiles> files = [] {
        std::array<BufferedFile, kFiles> made{};
        for (int index = 0; index < kFiles; ++index) made[index].number = index + 1;
        return made;
    }();
    return files;
}

// refuse records why a call did nothing, unless the daemon is gone: that
// error stays until the process ends.
void refuse(int number) {
    if (!kirv::daemon_gone()) kirv::store(KirvErrorNo, number);
}

bool writing(const BufferedFile &file) { return file.mode != KIRV_FILE_READ; }

BufferedFile *open_file(int number) {
    if (number < 1 || number > kFiles || table()[number - 1].remote_handle < 0) {
        refuse(48);
        return nullptr;
    }
    return &table()[number - 1];
}

// A read on a write entry would hand out bytes that were never read, a
// write on a read entry would be taken and never sent: both are refused.
BufferedFile *open_for_reading(int number) {
    BufferedFile *file = open_file(number);
    if (file != nullptr && writing(*file)) {
        refuse(50);
        return nullptr;
    }
    return file;
}

BufferedFile *open_for_writing(int number) {
    BufferedFile *file = open_file(number);
    if (file != nullptr && !writing(*file)) {
        refuse(50);
        return nullptr;
    }
    return file;
}

void release(BufferedFile &file) {
    sup_mem_free(file.buffer);
    int number = file.number;
    file = BufferedFile{};
    file.number = number;
}

// refill reads the next block into the empty buffer; false when nothing
// came (end of file: at_end is set; or a failure, with the error set).
bool refill(BufferedFile &file) {
    if (file.refill_size > file.capacity) {
        // The buffer holds nothing still to deliver here; a failed growth
        // only keeps the refills smaller.
        auto *grown = static_cast<char *>(sup_realloc(file.buffer, static_cast<std::size_t>(file.refill_size)));
        if (grown != nullptr) {
            file.buffer = grown;
            file.capacity = file.refill_size;
        }
    }
    int want = std::min(file.refill_size, file.capacity);
    int got = kirv_yav_fread(file.buffer, 1, want, file.remote_handle);
    if (got <= 0) {
        if (kirv::load(KirvErrorNo) == KIRV_E_EOF) file.at_end = true;
        return false;
    }
    file.fill = got;
    file.pos = 0;
    file.refill_size = std::min(file.refill_size * 2, kReadAheadMax);
    return true;
}

// flush writes the pending bytes.  What the daemon acknowledged leaves the
// buffer even when the rest fails, so a later flush never sends it twice.
bool flush(BufferedFile &file) {
    int done = 0;
    while (done < file.pos) {
        int written = kirv_yav_fwrite(file.buffer + done, 1, file.pos - done, file.remote_handle);
        if (written <= 0) break;
        done += written;
    }
    if (done > 0 && done < file.pos)
        std::memmove(file.buffer, file.buffer + done, static_cast<std::size_t>(file.pos - done));
    file.pos -= done;
    return file.pos == 0;
}

// read_bytes delivers up to total bytes; fewer at the end of the file or on a failure.
std::size_t read_bytes(BufferedFile &file, char *destination, std::size_t total) {
    std::size_t delivered = 0;
    while (delivered < total) {
        std::size_t wanted = total - delivered;
        if (file.pos == file.fill && wanted >= static_cast<std::size_t>(kReadAheadMax)) {
            // Whole blocks go straight into the caller's memory: a copy less,
            // and a large read costs fewer, larger requests.
            int blocks = static_cast<int>(std::min<std::size_t>(wanted / kBufferSize, INT_MAX / kBufferSize));
            int got = kirv_yav_fread(destination + delivered, 1, blocks * kBufferSize, file.remote_handle);
            if (got > 0) {
                delivered += static_cast<std::size_t>(got);
                file.offset += got;
                file.fill = file.pos = 0;
            }
            if (got < blocks * kBufferSize) {
                if (kirv::load(KirvErrorNo) == KIRV_E_EOF) file.at_end = true;
                break;
            }
            continue;
        }
        if (file.pos == file.fill && !refill(file)) break;
        std::size_t piece = std::min<std::size_t>(static_cast<std::size_t>(file.fill - file.pos), wanted);
        std::memcpy(destination + delivered, file.buffer + file.pos, piece);
        file.pos += static_cast<int>(piece);
        file.offset += static_cast<long>(piece);
        delivered += piece;
    }
    return delivered;
}

// write_bytes takes up to total bytes, flushing each full buffer; fewer
// when a flush fails.  Bytes copied into the buffer count as taken: like the
// C library's, they wait there for the next flush.
std::size_t write_bytes(BufferedFile &file, const char *source, std::size_t total) {
    std::size_t taken = 0;
    while (taken < total) {
        std::size_t left = total - taken;
        if (file.pos == 0 && left >= static_cast<std::size_t>(kBufferSize)) {
            // Whole blocks go out without the copy, in the largest requests.
            int blocks = static_cast<int>(std::min<std::size_t>(left / kBufferSize, INT_MAX / kBufferSize));
            int written = kirv_yav_fwrite(source + taken, 1, blocks * kBufferSize, file.remote_handle);
            if (written > 0) {
                taken += static_cast<std::size_t>(written);
                file.offset += written;
            }
            if (written < blocks * kBufferSize) break;
            continue;
        }
        if (file.pos == kBufferSize && !flush(file)) break;
        std::size_t piece = std::min<std::size_t>(static_cast<std::size_t>(kBufferSize - file.pos), left);
        std::memcpy(file.buffer + file.pos, source + taken, piece);
        file.pos += static_cast<int>(piece);
        file.offset += static_cast<long>(piece);
        taken += piece;
        if (file.pos == kBufferSize && !flush(file)) break;
    }
    return taken;
}

// checked_total is size * count in bytes; false (error 49) for a size of 0
// or less or a negative count.
bool checked_total(int size, int count, std::size_t *total) {
    if (size <= 0 || count < 0) {
        refuse(49);
        return false;
    }
    *total = static_cast<std::size_t>(size) * static_cast<std::size_t>(count);
    return true;
}

// read_line takes one line: the pieces up to the next line feed go to store
// (which answers false when it has no room), the line feed is consumed and
// not stored.  1 when a line feed came or a byte was stored.
template <typename Store>
int read_line(BufferedFile &file, Store store) {
    bool line_feed = false;
    std::size_t stored = 0;
    for (;;) {
        if (file.pos == file.fill && !refill(file)) break;
        const char *start = file.buffer + file.pos;
        std::size_t available = static_cast<std::size_t>(file.fill - file.pos);
        const char *end = static_cast<const char *>(std::memchr(start, '\n', available));
        std::size_t piece = end != nullptr ? static_cast<std::size_t>(end - start) : available;
        if (!store(start, piece, &stored)) return 0;
        std::size_t consumed = piece + (end != nullptr ? 1 : 0);
        file.pos += static_cast<int>(consumed);
        file.offset += static_cast<long>(consumed);
        if (end != nullptr) {
            line_feed = true;
            break;
        }
    }
    return line_feed || stored > 0 ? 1 : 0;
}

// copy_without_returns appends piece to line at *stored, dropping carriage returns.
void copy_without_returns(char *line, const char *piece, std::size_t length, std::size_t *stored) {
    const char *end = piece + length;
    while (piece < end) {
        const char *cr = static_cast<const char *>(std::memchr(piece, '\r', static_cast<std::size_t>(end - piece)));
        std::size_t run = static_cast<std::size_t>((cr != nullptr ? cr : end) - piece);
        std::memcpy(line + *stored, piece, run);
        *stored += run;
        piece += run + (cr != nullptr ? 1 : 0);
    }
    line[*stored] = '\0';
}

}  // namespace

namespace kirv {

int buffered_next_byte(int number) {
    BufferedFile *file = open_for_reading(number);
    if (file == nullptr) return -1;
    if (file->pos == file->fill && !refill(*file)) return -1;
    ++file->offset;
    return static_cast<unsigned char>(file->buffer[file->pos++]);
}

void buffered_step_back(int number) {
    if (number < 1 || number > kFiles) return;
    BufferedFile &file = table()[number - 1];
    if (file.remote_handle < 0 || writing(file) || file.pos == 0) return;
    --file.pos;
    --file.offset;
}

}  // namespace kirv

extern "C" {

int kirv_fileR_fopen(int *number, const char *path, int mode, int type) {
    if (number == nullptr) return 0;
    *number = 0;
    int remote_mode = mode == 0 ? KIRV_FILE_WRITE : mode == 1 ? KIRV_FILE_READ : mode == 3 ? KIRV_FILE_APPEND : 0;
    if (remote_mode == 0) {
        refuse(47);
        return 0;
    }
    int remote_type = type == 1 ? KIRV_FILE_TEXT : type == 0 ? KIRV_FILE_BINARY : 0;
    if (remote_type == 0) {
        refuse(46);
        return 0;
    }
    auto free_entry = std::find_if(table().begin(), table().end(),
                                   [](const BufferedFile &file) { return file.remote_handle < 0; });
    if (free_entry == table().end()) {
        refuse(52);
        return 0;
    }
    // The buffer comes first: once the daemon has opened the file, a failed
    // allocation would leave its descriptor open with nobody to close it.
    auto *buffer = static_cast<char *>(sup_malloc(kBufferSize));
    if (buffer == nullptr) {
        refuse(35);
        return 0;
    }
    int remote_handle = -1;
    if (!kirv_yav_fopen(&remote_handle, path, remote_mode, remote_type)) {
        sup_mem_free(buffer);
        return 0;
    }
    BufferedFile &file = *free_entry;
    file.remote_handle = remote_handle;
    file.mode = remote_mode;
    file.type = remote_type;
    file.buffer = buffer;
    file.capacity = kBufferSize;
    file.refill_size = kBufferSize;
    file.fill = writing(file) ? kBufferSize : 0;
    file.pos = 0;
    file.offset = 0;
    file.at_end = false;
    *number = file.number;
    return 1;
}

int kirv_fileR_fclose(int number) {
    BufferedFile *file = open_file(number);
    if (file == nullptr) return 0;
    bool flushed = !writing(*file) || flush(*file);
    int flush_error = kirv::load(KirvErrorNo);
    // Bytes that cannot be written are given up: kept, they would make
    // every later close fail the same way and the file could never be closed.
    file->pos = 0;
    bool closed = kirv_yav_fclose(file->remote_handle) != 0;
    // Once the daemon is gone its descriptors are gone with it.
    if (closed || kirv::daemon_gone()) release(*file);
    if (!flushed && closed) kirv::store(KirvErrorNo, flush_error);
    return flushed && closed ? 1 : 0;
}

int kirv_fileR_fread(int number, int size, int count, void *destination) {
    BufferedFile *file = open_for_reading(number);
    std::size_t total = 0;
    if (file == nullptr || !checked_total(size, count, &total) || total == 0) return 0;
    if (destination == nullptr) {
        refuse(53);
        return 0;
    }
    std::size_t delivered = read_bytes(*file, static_cast<char *>(destination), total);
    return static_cast<int>(delivered / static_cast<std::size_t>(size));
}

int kirv_fileR_fwrite(int number, int size, int count, const void *source) {
    // Bytes taken now could never reach the file.
    if (kirv::daemon_gone()) return 0;
    BufferedFile *file = open_for_writing(number);
    std::size_t total = 0;
    if (file == nullptr || !checked_total(size, count, &total) || total == 0) return 0;
    if (source == nullptr) {
        refuse(54);
        return 0;
    }
    std::size_t taken = write_bytes(*file, static_cast<const char *>(source), total);
    return static_cast<int>(taken / static_cast<std::size_t>(size));
}

int kirv_fileR_readline(int number, char *buffer) {
    BufferedFile *file = open_for_reading(number);
    if (file == nullptr || buffer == nullptr) return 0;
    buffer[0] = '\0';
    // The caller's buffer must hold the longest line: no size comes with it.
    return read_line(*file, [buffer](const char *piece, std::size_t length, std::size_t *stored) {
        copy_without_returns(buffer, piece, length, stored);
        return true;
    });
}

int kirv_fileR_readlineP(int number) {
    BufferedFile *file = open_for_reading(number);
    if (file == nullptr) return 0;
    if (kirv::g_line_buffer == nullptr && !kirv_init_kirv_line()) return 0;
    kirv::g_line_buffer[0] = '\0';
    // The line grows the shared buffer in steps of 1024 bytes; when it cannot
    // grow, the part read so far stays in it, terminated, and the call fails.
    return read_line(*file, [](const char *piece, std::size_t length, std::size_t *stored) {
        std::size_t needed = *stored + length + 1;
        if (needed > kirv::g_line_capacity) {
            std::size_t steps = (needed - kirv::g_line_capacity + kLineStep - 1) / kLineStep;
            std::size_t capacity = kirv::g_line_capacity + steps * kLineStep;
            auto *grown = static_cast<char *>(sup_realloc(kirv::g_line_buffer, capacity));
            if (grown == nullptr) return false;
            kirv::g_line_buffer = grown;
            kirv::g_line_capacity = capacity;
        }
        copy_without_returns(kirv::g_line_buffer, piece, length, stored);
        return true;
    });
}

int kirv_fileR_writeline(int number, int newline, const char *text) {
    if (kirv::daemon_gone()) return 0;
    BufferedFile *file = open_for_writing(number);
    if (file == nullptr || text == nullptr) return 0;
    std::size_t length = std::strlen(text);
    if (write_bytes(*file, text, length) != length) return 0;
    if (newline != 0 && write_bytes(*file, "\n", 1) != 1) return 0;
    return 1;
}

int kirv_fileR_feof(int number) {
    if (number < 1 || number > kFiles) return 0;
    // The answer is the C library's end-of-file indicator, kept here: the
    // daemon's answer tells whether its position is at the end, which a
    // file read to its last byte, or one being written, already is.
    const BufferedFile &file = table()[number - 1];
    return file.remote_handle >= 0 && file.pos == file.fill && file.at_end ? 1 : 0;
}

int kirv_fileR_fseek(int number, long offset, int whence) {
    BufferedFile *file = open_file(number);
    if (file == nullptr) return 1;
    if (whence < 0 || whence > 2) {
        refuse(73);
        return 1;
    }
    long position = 0;
    if (writing(*file)) {
        if (!flush(*file) || kirv_yav_fseek(file->remote_handle, offset, whence, &position) != 0) return 1;
        file->offset = position;
        return 0;
    }
    long target = offset;
    if (whence == 1 && __builtin_add_overflow(file->offset, offset, &target)) {
        refuse(73);
        return 1;
    }
    if (whence != 2) {
        // A target among the buffered bytes costs no request.
        long index = target - (file->offset - file->pos);
        if (index >= 0 && index < file->fill) {
            file->pos = static_cast<int>(index);
            file->offset = target;
            file->at_end = false;
            return 0;
        }
    }
    // The remote file stands at the end of the buffered bytes, not at the
    // caller's position, so a relative move goes out as an absolute one.
    int remote_whence = whence == 2 ? 2 : 0;
    if (kirv_yav_fseek(file->remote_handle, target, remote_whence, &position) != 0) return 1;
    // The next read refills from the new position; a seek to the end or past
    // it is no failure, it leaves nothing buffered.
    file->fill = file->pos = 0;
    file->refill_size = kBufferSize;
    file->offset = position;
    file->at_end = false;
    return 0;
}

long kirv_fileR_ftell(int number) {
    BufferedFile *file = open_file(number);
    if (file == nullptr) return -1;
    if (!writing(*file)) return file->offset;
    if (!flush(*file)) return -1;
    long position = kirv_yav_ftell(file->remote_handle);
    if (position < 0) return -1;
    file->offset = position;
    return position;
}

int kirv_fileR_rewind(int number) {
    BufferedFile *file = open_file(number);
    if (file == nullptr) return 0;
    if (writing(*file) && !flush(*file)) return 0;
    if (!kirv_yav_frewind(file->remote_handle)) return 0;
    file->offset = 0;
    if (!writing(*file)) {
        file->fill = file->pos = 0;
        file->refill_size = kBufferSize;
    }
    file->at_end = false;
    return 1;
}

int kirv_fileR_stat(const char *path, int *kind) { return kirv_yav_fstat(path, kind) ? 1 : 0; }

int kirv_fileR_unlink(const char *path) { return kirv_yav_funlink(path) ? 1 : 0; }

int kirv_fileR_find_remote_file_entry_by_fp(int number, int *index) {
    bool valid = number >= 1 && number <= kFiles;
    if (index != nullptr) *index = valid ? number - 1 : -1;
    return valid ? 1 : 0;
}

int kirv_fileR_find_remote_file_entry_by_handle(int remote_handle, int *index) {
    // A negative handle would find the free entries, which hold -1.
    if (remote_handle >= 0) {
        for (const BufferedFile &file : table()) {
            if (file.remote_handle != remote_handle) continue;
            if (index != nullptr) *index = file.number - 1;
            return 1;
        }
    }
    if (index != nullptr) *index = -1;
    return 0;
}

}  // extern "C"
