// queue.cpp -- the message queue that keeps packets arriving during a wait,
// the outband setting (the handle a wait names and the categories it
// wants), and the category lists.
//
// No lock: only the program's thread queues and takes; the count of queued
// messages is kept under the count lock through kirv_queueMsgCount.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "protocol/protocol.h"
#include "packet/packet.h"
#include "support/support.h"

namespace kirv {
namespace {

struct KirvQueueMsg {
    char *source;
    char *destination;
    char *data;
    int category;
    int length;
    KirvQueueMsg *next;
    int processed;
    std::size_t bytes;      // what the record holds, counted against the cap
};

// Both ends are null when the queue is empty; every change to the list must keep them in step.
KirvQueueMsg *g_head = nullptr;
KirvQueueMsg *g_tail = nullptr;

// The texts of the message taken last; freed by the next take or flush.
char *g_out_source = nullptr;
char *g_out_destination = nullptr;
char *g_out_data = nullptr;

// A negative handle means no outband wait is set; 0 is a usable handle.
int g_outband = -1;
// One int for each category code, nonzero when wanted. A list of zeros means that every category
// is wanted.
int *g_outband_list = nullptr;

// Bytes held by queued records.  A wait that queues past the cap ends with
// error 75 instead of reading on: what it has not read stays in the internal
// pipe and, behind it, in the daemon, whose back-pressure then holds the
// senders.  KIRV_QUEUE_CAP (bytes) sets the cap.
constexpr std::size_t kDefaultQueueCap = 16u << 20;
std::size_t g_queued_bytes = 0;

std::size_t queue_cap() {
    static const std::size_t cap = [] {
        const char *text = std::getenv("KIRV_QUEUE_CAP");
        if (text == nullptr || *text < '0' || *text > '9') return kDefaultQueueCap;
        char *end = nullptr;
        unsigned long long value = std::strtoull(text, &end, 10);
        if (*end != '\0' || value == 0) return kDefaultQueueCap;
        return static_cast<std::size_t>(value);
    }();
    return cap;
}

// A null text becomes an empty string, so a null result can only mean that memory ran out.
char *copy_text(const char *text) {
    if (text == nullptr) text = "";
    std::size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(sup_malloc(n));
    if (copy != nullptr) std::memcpy(copy, text, n);
    return copy;
}

// Clearing the pointers keeps a later take or flush from freeing the same texts twice.
void free_handed_out() {
    sup_mem_free(g_out_source);
    sup_mem_free(g_out_destination);
    sup_mem_free(g_out_data);
    g_out_source = g_out_destination = g_out_data = nullptr;
}

// kirv_queue_put_msg also uses this for a half-built record, so any of the texts may be null.
void free_record(KirvQueueMsg *m) {
    sup_mem_free(m->source);
    sup_mem_free(m->destination);
    sup_mem_free(m->data);
    sup_mem_free(m);
}

bool list_empty(const int *list) {
    if (list == nullptr) return true;
    for (int i = 0; i < packet::kNumCategories; ++i)
        if (list[i]) return false;
    return true;
}

// unlink removes m (whose predecessor is before, null for the head).
void unlink(KirvQueueMsg *before, KirvQueueMsg *m) {
    g_queued_bytes -= m->bytes;
    if (before == nullptr)
        g_head = m->next;
    else
        before->next = m->next;
    if (g_tail == m) g_tail = before;
}

// hand_out makes m the handed-out message, frees its record and counts it gone.
void hand_out(KirvQueueMsg *m, char **source, char **destination, char **data, int *category, int *length) {
    // The previous message's texts die here, so a caller that still needs them must copy them
    // before taking another. The new texts stay owned by the queue, and callers must not free
    // them.
    free_handed_out();
    g_out_source = m->source;
    g_out_destination = m->destination;
    g_out_data = m->data;
    if (source) *source = m->source;
    if (destination) *destination = m->destination;
    if (data) *data = m->data;
    if (category) *category = m->category;
    if (length) *length = m->length;
    // Only the record is freed, not its texts, because the g_out pointers now own them.
    sup_mem_free(m);
    kirv_queueMsgCount(-1);
}

// Returns the code under which a message is stored once its ACK went out, or 0 for a category that
// is not acknowledged on queueing.
int acknowledged_form(int category) {
    switch (category) {
    case KIRV_CMD: return KIRV_CMD_ACKSENT;
    case KIRV_BEGIN: return KIRV_BEGIN_ACKSENT;
    case KIRV_END: return KIRV_END_ACKSENT;
    default: return 0;
    }
}

}  // namespace

int outband_handle() { return g_outband; }

bool queue_over_cap() { return g_queued_bytes > queue_cap(); }

// The source is looked up anew at each call, so the answer follows the handle table as it stands
// now, not as it was when the message was queued.
bool outband_accepts(const char *source, int category) {
    if (g_outband < 0 || reply_entry(source, category) != g_outband) return false;
    if (list_empty(g_outband_list)) return true;
    // The validity test guards the index. A queued CMD, BEGIN or END carries its ACKSENT code, so
    // a non-empty list must mark that code to match it.
    return packet::is_valid_category(category) && g_outband_list[category] != 0;
}

// Messages that do not match stay in place and in order, so a later plain take still finds them.
bool take_outband_queued(char **source, char **destination, char **data, int *category, int *length) {
    if (g_outband < 0) return false;
    KirvQueueMsg *before = nullptr;
    for (KirvQueueMsg *m = g_head; m != nullptr; before = m, m = m->next) {
        if (!outband_accepts(m->source, m->category)) continue;
        unlink(before, m);
        hand_out(m, source, destination, data, category, length);
        return true;
    }
    return false;
}

}  // namespace kirv

using namespace kirv;

extern "C" {

int kirv_queue_init(void) {
    g_head = g_tail = nullptr;
    g_outband = -1;
    sup_mem_free(g_outband_list);
    g_outband_list = static_cast<int *>(sup_malloc(sizeof(int) * packet::kNumCategories));
    if (g_outband_list == nullptr) return 0;
    std::memset(g_outband_list, 0, sizeof(int) * packet::kNumCategories);
    return 1;
}

// The arguments are category codes closed by a 0. The old *list is freed first, so it must be null
// or come from an earlier call, never be uninitialised.
int kirv_queue_set_waitcat(int **list, ...) {
    if (list == nullptr) return 0;
    sup_mem_free(*list);
    *list = static_cast<int *>(sup_malloc(sizeof(int) * packet::kNumCategories));
    if (*list == nullptr) return 0;
    std::memset(*list, 0, sizeof(int) * packet::kNumCategories);
    va_list args;
    va_start(args, list);
    // The 0 ends the loop and cannot be a category; codes out of range are passed over.
    for (int code = va_arg(args, int); code != 0; code = va_arg(args, int))
        if (packet::is_valid_category(code)) (*list)[code] = 1;
    va_end(args);
    return 1;
}

int kirv_queue_free_waitcat(int **list) {
    if (list == nullptr) return 1;
    sup_mem_free(*list);
    *list = nullptr;
    return 1;
}

// The list is copied, so the caller keeps its own, which must hold kNumCategories ints. A null
// list changes the handle alone and leaves the categories set before.
int kirv_queue_set_outband(int handle, int *list) {
    g_outband = handle;
    if (list != nullptr && g_outband_list != nullptr)
        std::memcpy(g_outband_list, list, sizeof(int) * packet::kNumCategories);
    return 1;
}

// The caller receives its own copy of the categories and must free it; a null list asks for the
// handle alone.
int kirv_queue_get_outband(int **list) {
    if (list != nullptr) {
        sup_mem_free(*list);
        *list = static_cast<int *>(sup_malloc(sizeof(int) * packet::kNumCategories));
        if (*list == nullptr) return 0;
        if (g_outband_list != nullptr)
            std::memcpy(*list, g_outband_list, sizeof(int) * packet::kNumCategories);
        else
            std::memset(*list, 0, sizeof(int) * packet::kNumCategories);
    }
    return g_outband;
}

int kirv_queue_reset_outband(void) {
    if (g_outband_list != nullptr) std::memset(g_outband_list, 0, sizeof(int) * packet::kNumCategories);
    g_outband = -1;
    return 1;
}

int kirv_queue_outband_on(void) { return g_outband >= 0 ? 1 : 0; }

int kirv_queue_is_outband_chan(const char *source, int category) {
    return outband_accepts(source, category) ? 1 : 0;
}

int kirv_queue_put_msg(const char *source, const char *destination, const char *data, int category, int length) {
    if (length < 0) length = 0;
    auto *m = static_cast<KirvQueueMsg *>(sup_malloc(sizeof(KirvQueueMsg)));
    if (m == nullptr) {
        error(KIRV_E_NO_MEMORY);
        end_session();
        return 0;
    }
    *m = KirvQueueMsg{};
    m->source = copy_text(source);
    m->destination = copy_text(destination);
    if (data != nullptr) {
        m->data = static_cast<char *>(sup_malloc(static_cast<std::size_t>(length) + 1));
        if (m->data != nullptr) {
            std::memcpy(m->data, data, static_cast<std::size_t>(length));
            m->data[length] = '\0';
        }
    }
    if (m->source == nullptr || m->destination == nullptr || (data != nullptr && m->data == nullptr)) {
        free_record(m);
        return error(KIRV_E_NO_MEMORY);
    }
    m->length = length;
    m->category = category;
    m->bytes = sizeof *m + std::strlen(m->source) + std::strlen(m->destination) + static_cast<std::size_t>(length);
    // A queued command or stream boundary is acknowledged now, so that the
    // peer's handshake does not stall while the message waits here.
    if (int acked = acknowledged_form(category)) {
        kirv_send_packet(source, destination, KIRV_ACK, nullptr, 0);
        m->category = acked;
    }
    if (g_tail != nullptr)
        g_tail->next = m;
    else
        g_head = m;
    g_tail = m;
    g_queued_bytes += m->bytes;
    kirv_queueMsgCount(1);
    kirv_post_stdin_msg();
    return 1;
}

int kirv_queue_has_msg(void) { return g_head != nullptr ? 1 : 0; }

int kirv_queue_get_msg(char **source, char **destination, char **data, int *category, int *length) {
    KirvQueueMsg *m = g_head;
    if (m == nullptr) return 0;
    // The message is the head, so it has no predecessor.
    unlink(nullptr, m);
    hand_out(m, source, destination, data, category, length);
    return 1;
}

int kirv_queue_get_outband_msg(char **source, char **destination, char **data, int *category, int *length) {
    // Without the flag the queue is not searched at all. The flag is cleared only after a search
    // finds nothing, so repeated calls drain every matching message before one returns 0.
    if (!load(KirvSigusr1Caught)) return 0;
    if (take_outband_queued(source, destination, data, category, length)) return 1;
    store(KirvSigusr1Caught, 0);
    return 0;
}

int kirv_queue_is_signal_msg(const char *source, int category, const char *data, int length) {
    switch (category) {
    case KIRV_STATUS_Q:
    case KIRV_KILL:
    case KIRV_INTR:
    case KIRV_SRVR_ERR:
    case KIRV_QUERY_Q:
        return 1;
    case KIRV_STATUS:
        // A STATUS counts only when it comes from "yav" and its text is exactly "IDLE"; strcmp
        // needs the data to be NUL-terminated, as length is tested only for being positive.
        return source != nullptr && std::strcmp(source, "yav") == 0 && length > 0 && data != nullptr &&
               std::strcmp(data, "IDLE") == 0;
    default:
        return 0;
    }
}

// Signal mode is never turned on by the library: there is nothing to give.
int kirv_queue_get_signal_msg(char **source, char **destination, char **data, int *category, int *length) {
    // The results are cleared so that the caller finds no message in them, although the return
    // value is 1.
    if (source) *source = nullptr;
    if (destination) *destination = nullptr;
    if (data) *data = nullptr;
    if (category) *category = 0;
    if (length) *length = 0;
    return 1;
}

int kirv_queue_free_processed_msg(void) {
    KirvQueueMsg *before = nullptr;
    for (KirvQueueMsg *m = g_head; m != nullptr; before = m, m = m->next) {
        if (!m->processed) continue;
        unlink(before, m);
        free_record(m);
        kirv_queueMsgCount(-1);
        return 1;
    }
    return 0;
}

int kirv_queue_flush_queue(void) {
    free_handed_out();
    int freed = 0;
    while (g_head != nullptr) {
        KirvQueueMsg *m = g_head;
        g_head = m->next;
        free_record(m);
        ++freed;
    }
    g_tail = nullptr;
    g_queued_bytes = 0;
    if (freed) kirv_queueMsgCount(-freed);
    return 1;
}

// After this, kirv_queue_init must run again before categories can be stored, since
// kirv_queue_set_outband skips the copy when there is no list.
int kirv_queue_deinit(void) {
    kirv_queue_flush_queue();
    sup_mem_free(g_outband_list);
    g_outband_list = nullptr;
    g_outband = -1;
    return 1;
}

}  // extern "C"
