// remote_file_table.cpp -- the remote-file table (30 file slots and the
// daemon-request slot) and the recording of the daemon's replies into it.
#include <cstring>
#include <deque>
#include <string>

#include "protocol/protocol.h"
#include "support/support.h"

namespace kirv {

RemoteFileSlot g_remote_files[KIRV_REMOTE_FILES + 1];

namespace {

// A reply that came while the slot still held one not yet taken: a read
// with several requests on their way, whose answers a nested wait (a
// callback, a lookup) dispatched before the read could take them.
struct LaterReply {
    int category;
    std::string data;
};
std::deque<LaterReply> g_later[KIRV_REMOTE_FILES + 1];

void free_slot(RemoteFileSlot &slot) {
    sup_mem_free(slot.name);
    sup_mem_free(slot.reply_data);
    slot = RemoteFileSlot{};
    slot.remote_handle = -1;
}

bool file_reply(int category) { return category == KIRV_FACK || category == KIRV_FNAK; }

bool daemon_reply(int category) {
    return category == KIRV_QUERYP || (category >= KIRV_AACK && category <= KIRV_EERROR);
}

// store_reply replaces the slot's reply with a copy of data; the copy is
// always NUL-terminated so that numeric replies can be read as text.  A
// reply whose copy cannot be made is recorded as FNAK without data: the
// waiter then fails instead of waiting for a reply that was consumed.
void store_reply(RemoteFileSlot &slot, int category, const char *data, int length) {
    sup_mem_free(slot.reply_data);
    slot.reply_data = nullptr;
    slot.reply_length = 0;
    if (data != nullptr && length > 0) {
        auto *copy = static_cast<char *>(sup_malloc(static_cast<std::size_t>(length) + 1));
        if (copy == nullptr) {
            store(KirvErrorNo, KIRV_E_NO_MEMORY);
            slot.reply_category = file_reply(category) ? KIRV_FNAK : category;
            return;
        }
        std::memcpy(copy, data, static_cast<std::size_t>(length));
        copy[length] = '\0';
        slot.reply_data = copy;
        slot.reply_length = length;
    }
    slot.reply_category = category;
}

}  // namespace

void reset_remote_files() {
    for (int index = 0; index < KIRV_REMOTE_FILES; ++index) free_slot(g_remote_files[index]);
}

bool record_reply(int category, const char *data, int length) {
    int index = -1;
    if (file_reply(category)) {
        // FUNLINK and FSTAT wait in the daemon-request slot, so it is searched too.
        index = kirvP_find_file_entry();
    } else if (daemon_reply(category)) {
        if (g_remote_files[KIRV_DAEMON_SLOT].state == 2) index = KIRV_DAEMON_SLOT;
    }
    if (index < 0) return false;
    RemoteFileSlot &slot = g_remote_files[index];
    if (file_reply(category) && file_reply(slot.reply_category)) {
        g_later[index].push_back({category, data != nullptr && length > 0
                                                ? std::string(data, static_cast<std::size_t>(length))
                                                : std::string()});
        return true;
    }
    store_reply(slot, category, data, length);
    return true;
}

bool take_later_reply(int index) {
    if (g_later[index].empty()) return false;
    LaterReply reply = std::move(g_later[index].front());
    g_later[index].pop_front();
    store_reply(g_remote_files[index], reply.category, reply.data.empty() ? nullptr : reply.data.data(),
                static_cast<int>(reply.data.size()));
    return true;
}

void drop_later_replies(int index) { g_later[index].clear(); }

}  // namespace kirv

extern "C" int kirvP_find_file_entry(void) {
    kirv::store(KirvErrorNo, 0);
    for (int index = 0; index <= KIRV_DAEMON_SLOT; ++index)
        if (kirv::g_remote_files[index].state == 2) return index;
    return -1;
}
