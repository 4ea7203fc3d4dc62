// stream_buffer.cpp -- the one incoming data stream of the process: the
// DATA parts collected between a BEGIN and its END, handed out item by item
// ("%06d" count, then the bytes), and the two stream readers.
//
// Item lengths come from the items, never from the packets: a packet's data
// length includes its padding NULs, which are skipped between items.
#include <climits>
#include <cstring>

#include "protocol/protocol.h"
#include "packet/packet.h"
#include "support/support.h"

namespace kirv {
namespace {

constexpr std::size_t kMinimumCapacity = 32768;
constexpr std::size_t kMaxPadding = 3;
// Far beyond any stream a peer can send while this process reads; a size
// past it is refused (error 35) instead of wrapping the arithmetic.
constexpr std::size_t kMaximumCapacity = std::size_t{1} << 31;

struct StreamBuffer {
    char source[KIRV_ADDRESS_MAX + 1];
    char *data;
    std::size_t capacity;
    std::size_t offset;
    std::size_t remaining;
    char *end_text;
    bool ended;  // the END was recorded
};

StreamBuffer g_stream{};

enum class Item { kItem, kEmpty, kBad };

void empty() {
    g_stream.offset = 0;
    g_stream.remaining = 0;
}

// next_item finds the next item: its length and where its bytes start.
// Up to three padding NULs before it are skipped; fewer than six bytes
// after them mean the buffer holds no further item.
Item next_item(std::size_t *length, std::size_t *skipped) {
    const char *at = g_stream.data + g_stream.offset;
    std::size_t left = g_stream.remaining;
    std::size_t nuls = 0;
    while (nuls < left && at[nuls] == '\0') {
        if (++nuls > kMaxPadding) return Item::kBad;
    }
    if (left - nuls < static_cast<std::size_t>(packet::kItemDigits)) {
        empty();
        return Item::kEmpty;
    }
    std::size_t n = 0;
    for (int i = 0; i < packet::kItemDigits; ++i) {
        char c = at[nuls + static_cast<std::size_t>(i)];
        if (c < '0' || c > '9') return Item::kBad;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    if (n > left - nuls - packet::kItemDigits) return Item::kBad;
    *length = n;
    *skipped = nuls;
    return Item::kItem;
}

// take_item copies the next item and a NUL into buffer.
Item take_item(char *buffer, unsigned *length) {
    std::size_t n = 0, skipped = 0;
    Item got = next_item(&n, &skipped);
    if (got != Item::kItem) {
        if (length) *length = 0;
        return got;
    }
    const char *bytes = g_stream.data + g_stream.offset + skipped + packet::kItemDigits;
    if (buffer != nullptr) {
        std::memcpy(buffer, bytes, n);
        buffer[n] = '\0';
    }
    if (length) *length = static_cast<unsigned>(n);
    std::size_t used = skipped + packet::kItemDigits + n;
    g_stream.offset += used;
    g_stream.remaining -= used;
    return Item::kItem;
}

// give_end hands the END text out: copied with a second NUL after its
// own when there is room for it (size < 0: no limit); the stream is then
// over.
void give_end(int *category, char *buffer, int size, unsigned *length) {
    if (category) *category = KIRV_END;
    std::size_t n = g_stream.end_text != nullptr ? std::strlen(g_stream.end_text) : 0;
    if (n > 0 && buffer != nullptr) {
        std::memcpy(buffer, g_stream.end_text, n);
        buffer[n] = '\0';
        if (size < 0 || n + 2 <= static_cast<std::size_t>(size)) buffer[n + 1] = '\0';
    }
    if (length) *length = static_cast<unsigned>(n);
    stream_reset();
}

std::size_t end_length() { return g_stream.end_text != nullptr ? std::strlen(g_stream.end_text) : 0; }

// end_fits is true when the END text and its NUL fit in size bytes.
bool end_fits(int size) {
    if (size < 0 || g_stream.end_text == nullptr) return true;
    return end_length() + 1 <= static_cast<std::size_t>(size);
}

// too_long refuses an item or END text of n bytes: it stays where it is.
int too_long(std::size_t n, unsigned *length) {
    if (length) *length = static_cast<unsigned>(n);
    return error(KIRV_E_TOO_LONG);
}

// take_buffered hands out the next buffered item into size bytes of buffer
// (-1: no limit; an item that does not fit stays): false when the buffer
// holds none, else true with the call's result in *result.
bool take_buffered(int *category, char *buffer, int size, unsigned *length, int *result) {
    std::size_t n = 0, skipped = 0;
    switch (next_item(&n, &skipped)) {
    case Item::kItem:
        if (size >= 0 && n >= static_cast<std::size_t>(size)) {
            *result = too_long(n, length);
        } else {
            if (category) *category = KIRV_DATA;
            *result = take_item(buffer, length) == Item::kItem ? 1 : error(KIRV_E_PARSE);
        }
        return true;
    case Item::kBad:
        *result = error(KIRV_E_PARSE);
        return true;
    case Item::kEmpty:
        break;
    }
    return false;
}

// peer_ended reports the stream's sender gone: category SRVR_ERR and, unless
// the read left its own reason (KIRV_E_DAEMON_GONE), KIRV_E_PEER_ENDED.
int peer_ended(int *category) {
    if (category) *category = KIRV_SRVR_ERR;
    if (load(KirvErrorNo) == 0) store(KirvErrorNo, KIRV_E_PEER_ENDED);
    return 0;
}

bool source_matches(int handle) {
    if (!handle_valid(handle) || entry(handle).address == nullptr) return false;
    return std::strcmp(entry(handle).address, g_stream.source) == 0;
}

}  // namespace

void stream_reset() {
    g_stream.source[0] = '\0';
    sup_mem_free(g_stream.data);
    sup_mem_free(g_stream.end_text);
    g_stream = StreamBuffer{};
}

void stream_set_source(const char *address) {
    sup_strncpy(g_stream.source, address != nullptr ? address : "", sizeof g_stream.source);
}

bool stream_append(const char *source, const char *data, int length) {
    stream_set_source(source);
    if (length <= 0 || data == nullptr) return true;
    std::size_t n = static_cast<std::size_t>(length);
    if (g_stream.offset != 0) {
        if (g_stream.remaining > 0)
            std::memmove(g_stream.data, g_stream.data + g_stream.offset, g_stream.remaining);
        g_stream.offset = 0;
    }
    std::size_t needed = g_stream.remaining + n;
    if (needed >= kMaximumCapacity) return error(KIRV_E_NO_MEMORY);
    if (needed > g_stream.capacity) {
        std::size_t capacity = needed + 256 > kMinimumCapacity ? needed + 256 : kMinimumCapacity;
        char *grown = static_cast<char *>(sup_realloc(g_stream.data, capacity));
        if (grown == nullptr) return error(KIRV_E_NO_MEMORY);
        g_stream.data = grown;
        g_stream.capacity = capacity;
    }
    std::memcpy(g_stream.data + g_stream.remaining, data, n);
    g_stream.remaining += n;
    return true;
}

bool stream_set_end_text(const char *text) {
    g_stream.ended = true;
    return kirv_util_strcpy(&g_stream.end_text, text) != 0;
}

int read_kept_stream(int handle, int *category, char *buffer, int size, unsigned *length) {
    if (kirv_debug_true() && kirv_debug_read_data(handle, category, buffer, size < 0 ? 0 : size, length))
        return load(KirvErrorNo) == KIRV_E_TOO_LONG ? 0 : 1;
    if (!source_matches(handle)) return error(KIRV_E_STREAM_SOURCE);
    if (int result = 0; take_buffered(category, buffer, size, length, &result)) return result;
    if (!end_fits(size)) return too_long(end_length(), length);
    give_end(category, buffer, size, length);
    return 1;
}

}  // namespace kirv

using namespace kirv;

extern "C" {

int kirv_recv_init(void) {
    stream_reset();
    return 1;
}

int kirv_recv_read_data(int handle, int *category, char *buffer, int size, unsigned *length) {
    if (kirv_debug_true() && kirv_debug_read_data(handle, category, buffer, size, length))
        return load(KirvErrorNo) == KIRV_E_TOO_LONG ? 0 : 1;
    if (!source_matches(handle)) return error(KIRV_E_STREAM_SOURCE);

    kirv_queue_reset_outband();
    kirv_queue_set_outband(handle, nullptr);
    std::size_t n = 0, skipped = 0;
    reader::WaitScope waiting;
    for (;;) {
        Item next = next_item(&n, &skipped);
        if (next == Item::kItem) break;
        if (next == Item::kBad) {
            kirv_queue_reset_outband();
            return error(KIRV_E_PARSE);
        }
        entry(handle).last_category = 0;
        if (!kirv_recv_read_and_parse_message(1)) {
            kirv_queue_reset_outband();
            if (entry(handle).last_category == KIRV_SRVR_ERR) return peer_ended(category);
            return 0;
        }
        int last = entry(handle).last_category;
        if (last == KIRV_END) {
            kirv_queue_reset_outband();
            // An END text that does not fit stays for a read with a larger
            // buffer (the entry is no longer receiving, so that read takes
            // the remaining items and the END from the buffer).
            if (!end_fits(size)) return too_long(end_length(), length);
            give_end(category, buffer, size, length);
            return 1;
        }
        if (last == KIRV_SRVR_ERR) {
            kirv_queue_reset_outband();
            return peer_ended(category);
        }
    }
    kirv_queue_reset_outband();
    if (size >= 0 && n >= static_cast<std::size_t>(size)) return too_long(n, length);
    if (category) *category = KIRV_DATA;
    return take_item(buffer, length) == Item::kItem ? 1 : error(KIRV_E_PARSE);
}

int kirv_read_data_ready(int handle, int *category, char *buffer, size_t capacity, unsigned *length) {
    if (daemon_gone()) return 0;
    store(KirvErrorNo, 0);
    if (!handle_valid(handle)) return error(KIRV_E_HANDLE);
    if (!source_matches(handle)) return error(KIRV_E_STREAM_SOURCE);
    int size = capacity > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(capacity);
    if (buffer == nullptr) size = 0;
    if (int result = 0; take_buffered(category, buffer, size, length, &result)) return result;
    if (g_stream.ended) {
        if (!end_fits(size)) return too_long(end_length(), length);
        give_end(category, buffer, size, length);
        return 1;
    }
    // Nothing buffered: the stream goes on, or its sender has ended.
    if (entry(handle).recv_state == 2) return error(KIRV_E_NO_ITEM_YET);
    return peer_ended(category);
}

int kirv_recv_read_data_from_KirvInStreamData(int handle, int *category, char *buffer, unsigned *length) {
    return read_kept_stream(handle, category, buffer, -1, length);
}

}  // extern "C"
