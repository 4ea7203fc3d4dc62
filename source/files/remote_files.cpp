// remote_files.cpp -- files on the daemon's side: FOPEN/FREAD/FWRITE/...
// requests to "yav", answered by FACK or FNAK (a large read or write sends
// several back to back), with the state of each open file and of the waiting
// request in the remote-file table.
#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "files/files.h"
#include "support/support.h"

namespace {

using kirv::g_remote_files;
using kirv::RemoteFileSlot;

// The most one FREAD asks for, and the room of one FWRITE packet from which
// the request's header ("handle count ") is taken.
constexpr int kReadCap = 30208;
constexpr int kWriteRoom = 30201;
// FREADs or FWRITEs of one call that may be on their way at once.
constexpr int kRequestsInFlight = 4;

constexpr int kFree = 0;
constexpr int kOpen = 1;
constexpr int kWaiting = 2;

// A file whose last FWRITE failed: the daemon refuses its writes until it
// sees another request for the file (see write_pipelined).
bool g_writes_refused[KIRV_REMOTE_FILES + 1];

// Replies are matched to the first waiting slot, not to their request, so a
// request may start only while none waits.  Waits read the internal pipe,
// which is the program's thread's alone: the reader thread (or any other)
// would steal the program's packets.
bool request_allowed() {
    if (kirv::g_initialized && !pthread_equal(pthread_self(), kirv::g_main_thread)) return false;
    for (const RemoteFileSlot &slot : g_remote_files)
        if (slot.state == kWaiting) return false;
    return true;
}

RemoteFileSlot *open_slot(int handle) {
    if (handle < 0 || handle >= KIRV_REMOTE_FILES) return nullptr;
    RemoteFileSlot &slot = g_remote_files[handle];
    return slot.state == kFree ? nullptr : &slot;
}

void drop_reply(RemoteFileSlot &slot) {
    sup_mem_free(slot.reply_data);
    slot.reply_data = nullptr;
    slot.reply_length = 0;
}

// reply_text is the recorded reply up to its first NUL: the packet's
// padding is counted in its length.
std::string_view reply_text(const RemoteFileSlot &slot) {
    return slot.reply_data == nullptr ? std::string_view{} : std::string_view{slot.reply_data};
}

template <typename Number>
bool parse_number(std::string_view text, Number *value) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return failure == std::errc{} && end != text.data() && end == text.data() + text.size();
}

// format_request fills a request area; false when the text does not fit
// (a cut name would open or remove another file).
template <typename... Args>
bool format_request(char (&area)[KIRV_REQUEST_AREA], const char *format, Args... args) {
    int length = std::snprintf(area, sizeof area, format, args...);
    return length >= 0 && length < static_cast<int>(sizeof area);
}

// send_request sends one request to "yav"; false with op_error, or with
// 43 when the channel is already known to be gone.
bool send_request(int category, const char *data, int length, int op_error) {
    if (kirv_send_packet("yav", kirv::g_own_address, category, data, length)) return true;
    kirv::store(KirvErrorNo, kirv::channel_dead() ? KIRV_E_DAEMON_GONE : op_error);
    return false;
}

// wait_reply reads and dispatches messages until the waiting slot holds a
// FACK or FNAK.  Other messages that arrive meanwhile are dispatched or
// queued by the receive path; a stray packet that fails to parse does not
// end the wait, the daemon's end (43) or a channel that is gone does.  It
// returns the reply's category, or 0 with the error set.
int wait_reply(RemoteFileSlot &slot, int op_error) {
    kirv::reader::WaitScope waiting;
    while (slot.reply_category != KIRV_FACK && slot.reply_category != KIRV_FNAK) {
        if (kirv_recv_read_and_parse_message(1)) continue;
        if (kirv::daemon_gone() || kirv::channel_dead() || kirv::load(KirvChanType) == KIRV_CHAN_NONE) break;
    }
    int reply = slot.reply_category;
    if (reply == KIRV_FACK || reply == KIRV_FNAK) return reply;
    if (kirv::load(KirvErrorNo) == 0) kirv::store(KirvErrorNo, kirv::daemon_gone() ? KIRV_E_DAEMON_GONE : op_error);
    return 0;
}

// exchange sends one request for the slot at index and waits for its FACK or
// FNAK; the slot then has its previous state again.  It returns the reply's
// category, or 0 with the error set: op_error when the request could not be
// sent, the receive path's (43 when the daemon is gone) when the wait ended.
int exchange(int index, int category, const char *data, int length, int op_error) {
    RemoteFileSlot &slot = g_remote_files[index];
    int before = slot.state;
    kirv::drop_later_replies(index);
    slot.state = kWaiting;
    slot.reply_category = 0;
    int reply = send_request(category, data, length, op_error) ? wait_reply(slot, op_error) : 0;
    slot.state = before;
    if (reply == KIRV_FACK) kirv::store(KirvErrorNo, 0);
    // Any answered request for the file ends the daemon's refusal of its writes.
    if (reply != 0) g_writes_refused[index] = false;
    return reply;
}

// simple_request is the frame shared by the requests that carry only the
// remote handle: FCLOSE, FEOF, FTELL, FREWIND.  0 with the error set, or the reply.
int simple_request(int handle, int category, int op_error, RemoteFileSlot **slot_out) {
    if (kirv::daemon_gone()) return 0;
    RemoteFileSlot *slot = open_slot(handle);
    if (slot == nullptr) return kirv::error(KIRV_E_FILE_HANDLE);
    kirv::store(KirvErrorNo, 0);
    if (!request_allowed()) return kirv::error(op_error);
    char request[KIRV_REQUEST_AREA];
    format_request(request, "%d", slot->remote_handle);
    *slot_out = slot;
    int reply = exchange(handle, category, request, 0, op_error);
    if (reply == KIRV_FNAK) kirv::store(KirvErrorNo, op_error);
    return reply;
}

char *copy_text(const char *text) {
    std::size_t length = std::strlen(text);
    auto *copy = static_cast<char *>(sup_malloc(length + 1));
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}

void free_file_slot(RemoteFileSlot &slot) {
    g_writes_refused[&slot - g_remote_files] = false;
    sup_mem_free(slot.name);
    drop_reply(slot);
    slot = RemoteFileSlot{};
    slot.remote_handle = -1;
}

// take_read_reply copies the bytes of one FREAD FACK ("count bytes") into
// destination, at most want of them; -1 when the reply is malformed.
long take_read_reply(const RemoteFileSlot &slot, char *destination, int want) {
    if (slot.reply_data == nullptr) return -1;
    const char *data = slot.reply_data;
    const char *blank = static_cast<const char *>(std::memchr(data, ' ', slot.reply_length));
    if (blank == nullptr) return -1;
    int count = 0;
    if (!parse_number(std::string_view(data, static_cast<std::size_t>(blank - data)), &count)) return -1;
    long available = slot.reply_length - (blank + 1 - data);
    if (count < 0 || count > want || count > available) return -1;
    std::memcpy(destination, blank + 1, static_cast<std::size_t>(count));
    return count;
}

int send_path_request(const char *path, int category, int op_error) {
    if (kirv::daemon_gone()) return 0;
    if (path == nullptr) return kirv::error(op_error);
    kirv::store(KirvErrorNo, 0);
    char request[KIRV_REQUEST_AREA];
    if (!format_request(request, "%s", path) || !request_allowed()) return kirv::error(op_error);
    RemoteFileSlot &slot = g_remote_files[KIRV_DAEMON_SLOT];
    int reply = exchange(KIRV_DAEMON_SLOT, category, request, 0, op_error);
    slot.state = kFree;
    if (reply == KIRV_FNAK) kirv::store(KirvErrorNo, op_error);
    return reply;
}

// Pipeline carries the requests of one call that wait in the same slot.
// The daemon answers a process's requests in order, so the next request
// can go out before the previous answer is in: the daemon reads or writes
// while this process sends or takes bytes.  Every request sent is answered
// before the call returns, so no answer is left for a later request.
class Pipeline {
  public:
    static constexpr int kInFlight = kRequestsInFlight;

    explicit Pipeline(RemoteFileSlot &slot)
        : slot_(slot), index_(static_cast<int>(&slot - g_remote_files)), before_(slot.state) {
        kirv::drop_later_replies(index_);
        slot.state = kWaiting;
        slot.reply_category = 0;
    }
    ~Pipeline() {
        kirv::drop_later_replies(index_);
        slot_.state = before_;
    }
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    bool full() const { return outstanding_ == kInFlight; }
    bool empty() const { return outstanding_ == 0; }
    // in_flight is the bytes the requests on their way carry or ask for.
    std::size_t in_flight() const { return in_flight_; }

    // sent records one more request on its way, of bytes.
    void sent(std::size_t bytes) {
        bytes_[(first_ + outstanding_) % kInFlight] = bytes;
        ++outstanding_;
        in_flight_ += bytes;
    }

    // next_reply waits for the answer to the oldest request on its way and
    // gives its category (0 when the wait ended without one, the error
    // set) and the request's bytes.  The answer stays in the slot until used.
    int next_reply(int op_error, std::size_t *bytes) {
        // An answer that a nested wait already dispatched is taken first.
        const int reply = slot_.reply_category == KIRV_FACK || slot_.reply_category == KIRV_FNAK
                              ? slot_.reply_category
                              : wait_reply(slot_, op_error);
        *bytes = bytes_[first_];
        first_ = (first_ + 1) % kInFlight;
        --outstanding_;
        in_flight_ -= *bytes;
        return reply;
    }

    // used hands the slot the next kept answer, or leaves it empty for the
    // next wait; called once the answer of next_reply has been read.
    void used() {
        if (!kirv::take_later_reply(index_)) slot_.reply_category = 0;
    }

  private:
    // The requests' replies are read by this thread as they come.
    kirv::reader::WaitScope waiting_;
    RemoteFileSlot &slot_;
    const int index_;
    const int before_;
    std::size_t bytes_[kInFlight] = {};
    int first_ = 0, outstanding_ = 0;
    std::size_t in_flight_ = 0;
};

// read_pipelined reads total bytes (or up to the end of the file) into
// destination with FREADs of at most kReadCap bytes, several on their way
// at once.  Returns the bytes delivered; a short count has the error set
// (57 at the end of the file).
std::size_t read_pipelined(RemoteFileSlot &slot, char *destination, std::size_t total) {
    Pipeline pipeline(slot);
    std::size_t done = 0;
    bool asked = false, stop = false;
    int error = 0;
    for (;;) {
        // A text file may be asked for 0 bytes: one request still goes out.
        while (!stop && !pipeline.full() && (done + pipeline.in_flight() < total || !asked)) {
            int want = static_cast<int>(std::min<std::size_t>(total - done - pipeline.in_flight(), kReadCap));
            char request[KIRV_REQUEST_AREA];
            format_request(request, "%d %d", slot.remote_handle, want);
            if (!send_request(KIRV_FREAD, request, 0, KIRV_E_FREAD)) {
                error = kirv::load(KirvErrorNo);
                stop = true;
                break;
            }
            pipeline.sent(static_cast<std::size_t>(want));
            asked = true;
        }
        if (pipeline.empty()) break;
        std::size_t want = 0;
        const int reply = pipeline.next_reply(KIRV_E_FREAD, &want);
        if (reply == 0) {
            // Nothing more will come on this channel.
            error = kirv::load(KirvErrorNo);
            break;
        }
        // After a failure the answers still on their way are taken and dropped.
        if (!stop) {
            long got = reply == KIRV_FACK ? take_read_reply(slot, destination + done, static_cast<int>(want)) : -1;
            if (reply == KIRV_FNAK || got < 0) {
                error = reply == KIRV_FNAK && reply_text(slot) == "0" ? KIRV_E_EOF : KIRV_E_FREAD;
                stop = true;
            } else {
                done += static_cast<std::size_t>(got);
                if (got == 0 && want > 0) {
                    error = KIRV_E_EOF;
                    stop = true;
                }
            }
        }
        pipeline.used();
    }
    kirv::store(KirvErrorNo, error);
    return done;
}

// WriteRequests frames the FWRITEs of one file: "handle count " and the
// bytes, in one packet area reused for every request.
class WriteRequests {
  public:
    WriteRequests(int remote_handle, std::size_t total) {
        handle_length_ = std::snprintf(handle_text_, sizeof handle_text_, "%d", remote_handle);
        room_ = static_cast<std::size_t>(kWriteRoom - handle_length_ - 1);
        header_room_ = static_cast<std::size_t>(handle_length_) + 16;
        packet_ = static_cast<char *>(sup_malloc(std::min(total, room_) + header_room_));
    }
    ~WriteRequests() { sup_mem_free(packet_); }
    WriteRequests(const WriteRequests &) = delete;
    WriteRequests &operator=(const WriteRequests &) = delete;

    bool ok() const { return packet_ != nullptr; }
    // room is the most bytes one request carries.
    std::size_t room() const { return room_; }
    // send sends one FWRITE of piece bytes (at most room); false with the error set.
    bool send(const char *bytes, std::size_t piece) {
        int header = std::snprintf(packet_, header_room_, "%s %zu ", handle_text_, piece);
        std::memcpy(packet_ + header, bytes, piece);
        return send_request(KIRV_FWRITE, packet_, header + static_cast<int>(piece), KIRV_E_FWRITE);
    }

  private:
    char handle_text_[16] = {};
    int handle_length_ = 0;
    std::size_t room_ = 0, header_room_ = 0;
    char *packet_ = nullptr;
};

// write_pipelined writes total bytes from source with FWRITEs, several on
// their way at once, and returns the bytes written in order: all of them,
// or those up to the first request the daemon refused or wrote short, with
// the error set.  The daemon refuses every FWRITE of the file that follows
// a failed one (until another request for the file), so the requests still
// on their way behind a failure write nothing: no byte lands after a gap,
// and the count is what the file holds from where the call began.
std::size_t write_pipelined(RemoteFileSlot &slot, const char *source, std::size_t total) {
    WriteRequests requests(slot.remote_handle, total);
    if (!requests.ok()) {
        kirv::store(KirvErrorNo, KIRV_E_NO_MEMORY);
        return 0;
    }
    const int index = static_cast<int>(&slot - g_remote_files);
    Pipeline pipeline(slot);
    std::size_t done = 0, sent = 0;
    bool stop = false;
    int error = 0;
    for (;;) {
        while (!stop && !pipeline.full() && sent < total) {
            const std::size_t piece = std::min(total - sent, requests.room());
            if (!requests.send(source + sent, piece)) {
                error = kirv::load(KirvErrorNo);
                stop = true;
                break;
            }
            pipeline.sent(piece);
            sent += piece;
        }
        if (pipeline.empty()) break;
        std::size_t piece = 0;
        const int reply = pipeline.next_reply(KIRV_E_FWRITE, &piece);
        if (reply == 0) {
            error = kirv::load(KirvErrorNo);
            break;
        }
        if (!stop) {
            // The daemon reports the bytes it wrote; fewer than sent is a
            // failure that still counts what did arrive.
            std::size_t written = piece;
            if (reply == KIRV_FNAK) written = 0;
            else if (!parse_number(reply_text(slot), &written) || written > piece) written = piece;
            done += written;
            if (written < piece) {
                error = KIRV_E_FWRITE;
                stop = true;
                g_writes_refused[index] = true;
            }
        }
        pipeline.used();
    }
    kirv::store(KirvErrorNo, error);
    return done;
}

}  // namespace

extern "C" {

int kirv_yav_fopen(int *handle, const char *name, int mode, int type) {
    static const char *const kModeWords[] = {"", "READ", "WRITE", "APPEND"};
    static const char *const kTypeWords[] = {"", "TEXT", "BINARY"};
    if (kirv::daemon_gone()) return 0;
    if (type != KIRV_FILE_TEXT && type != KIRV_FILE_BINARY) return kirv::error(KIRV_E_FILE_TYPE);
    if (mode < KIRV_FILE_READ || mode > KIRV_FILE_APPEND) return kirv::error(KIRV_E_FILE_MODE);
    int index = 0;
    while (index < KIRV_REMOTE_FILES && g_remote_files[index].state != kFree) ++index;
    if (index == KIRV_REMOTE_FILES) return kirv::error(KIRV_E_FILE_TABLE_FULL);
    kirv::store(KirvErrorNo, 0);
    if (handle == nullptr || name == nullptr) return kirv::error(KIRV_E_FOPEN);
    char request[KIRV_REQUEST_AREA];
    if (!format_request(request, "%s %s %s", name, kModeWords[mode], kTypeWords[type]) ||
        !request_allowed())
        return kirv::error(KIRV_E_FOPEN);
    // The name is copied before the request: once the daemon has opened the
    // file, a failed copy could not give its descriptor back.
    char *name_copy = copy_text(name);
    if (name_copy == nullptr) return kirv::error(KIRV_E_NO_MEMORY);

    RemoteFileSlot &slot = g_remote_files[index];
    free_file_slot(slot);
    slot.mode = mode;
    slot.type = type;
    int reply = exchange(index, KIRV_FOPEN, request, 0, 44);
    int remote_handle = -1;
    if (reply != KIRV_FACK || !parse_number(reply_text(slot), &remote_handle)) {
        sup_mem_free(name_copy);
        free_file_slot(slot);
        if (reply != 0) kirv::store(KirvErrorNo, KIRV_E_FOPEN);
        return 0;
    }
    drop_reply(slot);
    slot.state = kOpen;
    slot.name = name_copy;
    slot.remote_handle = remote_handle;
    slot.read_flag = mode == KIRV_FILE_READ;
    slot.write_flag = mode != KIRV_FILE_READ;
    *handle = index;
    return 1;
}

int kirv_yav_fclose(int handle) {
    if (kirv::daemon_gone()) {
        // The daemon's descriptors went with it: the slot is given up, or
        // it could never be used again.
        if (RemoteFileSlot *open = open_slot(handle)) free_file_slot(*open);
        return 0;
    }
    RemoteFileSlot *slot = nullptr;
    if (simple_request(handle, KIRV_FCLOSE, 45, &slot) != KIRV_FACK) return 0;
    free_file_slot(*slot);
    return 1;
}

int kirv_yav_fread(void *buffer, int size, int count, int handle) {
    if (kirv::daemon_gone()) return 0;
    RemoteFileSlot *slot = open_slot(handle);
    if (slot == nullptr) return kirv::error(KIRV_E_FILE_HANDLE);
    // A text file may ask for 0 bytes (the daemon then only reports the end
    // of the file); a binary one needs a positive count.
    bool binary = slot->type == KIRV_FILE_BINARY;
    if (size <= 0 || count < 0 || (binary && count == 0)) return kirv::error(KIRV_E_NEGATIVE_SIZE);
    if (!slot->read_flag) return kirv::error(KIRV_E_FILE_DIRECTION);
    std::size_t total = 0;
    if (__builtin_mul_overflow(static_cast<std::size_t>(size), static_cast<std::size_t>(count), &total))
        return kirv::error(KIRV_E_NEGATIVE_SIZE);
    kirv::store(KirvErrorNo, 0);
    if ((buffer == nullptr && total > 0) || !request_allowed()) return kirv::error(KIRV_E_FREAD);

    auto *destination = static_cast<char *>(buffer);
    std::size_t done = read_pipelined(*slot, destination, total);
    drop_reply(*slot);
    return static_cast<int>(done / static_cast<std::size_t>(size));
}

int kirv_yav_fwrite(const void *data, int size, int count, int handle) {
    if (kirv::daemon_gone()) return 0;
    RemoteFileSlot *slot = open_slot(handle);
    if (slot == nullptr) return kirv::error(KIRV_E_FILE_HANDLE);
    if (size <= 0 || count < 0) return kirv::error(KIRV_E_NEGATIVE_SIZE);
    if (slot->read_flag) return kirv::error(KIRV_E_FILE_DIRECTION);
    kirv::store(KirvErrorNo, 0);
    if (count == 0) return 0;
    std::size_t total = 0;
    if (__builtin_mul_overflow(static_cast<std::size_t>(size), static_cast<std::size_t>(count), &total))
        return kirv::error(KIRV_E_NEGATIVE_SIZE);
    if (data == nullptr || !request_allowed()) return kirv::error(KIRV_E_FWRITE);

    // Requests are split by bytes, not by items, so an item larger than one
    // request still goes out, in pieces.  After a failed write the daemon
    // refuses this file's writes until another request for it: a position
    // question lets this call's writes through again.
    if (g_writes_refused[handle]) {
        char request[KIRV_REQUEST_AREA];
        format_request(request, "%d", slot->remote_handle);
        if (exchange(handle, KIRV_FTELL, request, 0, KIRV_E_FWRITE) == 0) return 0;
        drop_reply(*slot);
        kirv::store(KirvErrorNo, 0);
    }
    std::size_t done = write_pipelined(*slot, static_cast<const char *>(data), total);
    drop_reply(*slot);
    return static_cast<int>(done / static_cast<std::size_t>(size));
}

int kirv_yav_feof(int handle) {
    RemoteFileSlot *slot = nullptr;
    int reply = simple_request(handle, KIRV_FEOF, 72, &slot);
    if (reply != KIRV_FACK) return 0;
    int at_end = reply_text(*slot) == "1";
    drop_reply(*slot);
    return at_end;
}

int kirv_yav_fseek(int handle, long offset, int origin, long *position) {
    if (kirv::daemon_gone()) return 1;
    RemoteFileSlot *slot = open_slot(handle);
    if (slot == nullptr) {
        kirv::store(KirvErrorNo, KIRV_E_FILE_HANDLE);
        return 1;
    }
    kirv::store(KirvErrorNo, 0);
    // An origin outside 0..2 is refused rather than taken as the start: a
    // seek meant relative would land somewhere else without a word.
    if (origin < 0 || origin > 2 || !request_allowed()) {
        kirv::store(KirvErrorNo, KIRV_E_FSEEK);
        return 1;
    }
    char request[KIRV_REQUEST_AREA];
    format_request(request, "%d %ld %d", slot->remote_handle, offset, origin);
    int reply = exchange(handle, KIRV_FSEEK, request, 0, 73);
    long new_position = 0;
    bool parsed = reply == KIRV_FACK && parse_number(reply_text(*slot), &new_position);
    drop_reply(*slot);
    if (!parsed) {
        if (reply != 0) kirv::store(KirvErrorNo, KIRV_E_FSEEK);
        return 1;
    }
    if (position != nullptr) *position = new_position;
    return 0;
}

long kirv_yav_ftell(int handle) {
    RemoteFileSlot *slot = nullptr;
    int reply = simple_request(handle, KIRV_FTELL, 74, &slot);
    if (reply != KIRV_FACK) return -1;
    long position = -1;
    bool parsed = parse_number(reply_text(*slot), &position);
    drop_reply(*slot);
    if (!parsed) {
        kirv::store(KirvErrorNo, KIRV_E_FTELL);
        return -1;
    }
    return position;
}

int kirv_yav_frewind(int handle) {
    RemoteFileSlot *slot = nullptr;
    if (simple_request(handle, KIRV_FREWIND, 55, &slot) != KIRV_FACK) return 0;
    drop_reply(*slot);
    return 1;
}

int kirv_yav_funlink(const char *path) {
    if (send_path_request(path, KIRV_FUNLINK, 56) != KIRV_FACK) return 0;
    drop_reply(g_remote_files[KIRV_DAEMON_SLOT]);
    return 1;
}

int kirv_yav_fstat(const char *path, int *kind) {
    if (send_path_request(path, KIRV_FSTAT, 71) != KIRV_FACK) return 0;
    RemoteFileSlot &slot = g_remote_files[KIRV_DAEMON_SLOT];
    int value = 0;
    bool parsed = parse_number(reply_text(slot), &value);
    drop_reply(slot);
    if (!parsed) return kirv::error(KIRV_E_FSTAT);
    if (kind != nullptr) *kind = value;
    return 1;
}

}  // extern "C"
