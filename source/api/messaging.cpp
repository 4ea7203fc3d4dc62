// messaging.cpp -- the public calls that send messages to peers (also under
// another source address), read incoming data streams, fetch the last
// message from a peer, install callbacks, keep this process's status, and
// put messages into the queue.
#include "api/api.h"

#include <climits>
#include <cstring>

#include "support/support.h"

namespace kirv {

namespace {

bool begin(int handle) {
    if (daemon_gone()) return false;
    store(KirvErrorNo, 0);
    if (!handle_valid(handle)) return error(KIRV_E_HANDLE) != 0;
    return true;
}

bool is_control_category(int category) {
    return category == KIRV_KILL || category == KIRV_INTR || category == KIRV_SRVR_ERR;
}

// read_data takes the next stream item into size bytes of buffer (-1: the
// buffer is taken to be large enough).
int read_data(int handle, int *category, char *buffer, int size, unsigned *length) {
    if (!begin(handle)) return 0;
    if (program_disabled(handle)) return error(KIRV_E_DISABLED);
    if (entry(handle).recv_state == 2) return kirv_recv_read_data(handle, category, buffer, size, length);
    // A console stream past its END has nothing more: the next console line
    // is no item of it.
    if (kirv_debug_true() && debug_stream_over(handle)) return error(KIRV_E_NOT_IN_STREAM);
    return read_kept_stream(handle, category, buffer, size, length);
}

}  // namespace
}  // namespace kirv

using namespace kirv;

extern "C" {

int kirv_send_msg(int handle, int category, const char *data, int length) {
    if (!begin(handle)) return 0;
    if (program_disabled(handle)) return 1;
    KirvEntry &e = entry(handle);
    if (e.state == KIRV_DEADPEER) {
        if (category == KIRV_KILL) {
            e.send_state = 0;
            e.recv_state = 0;
            e.state = KIRV_FREE;
            return 1;
        }
        if (!kirvP_reinvoke_process(handle)) return 0;
    }
    if (e.foreign && category != KIRV_DATA && category != KIRV_KILL && category != KIRV_INTR) return error(KIRV_E_FOREIGN);
    if (e.state != KIRV_ACTIVE) return error(KIRV_E_HANDLE);
    std::lock_guard<platform::RecursiveLock> hold(send_lock());
    return kirv_send_send_msg(handle, category, data, length);
}

int kirv_send_msg_as(const char *source, int handle, int category, const char *data, int length) {
    if (!handle_valid(handle)) return 0;
    if (source == nullptr) return kirv_send_msg(handle, category, data, length);
    KirvEntry &e = entry(handle);
    // The entry's own address is set aside while the source stands in for
    // it; a message recorded meanwhile replaces the stand-in, not the kept one.
    char *kept = e.own_address;
    e.own_address = nullptr;
    if (!kirv_util_strcpy(&e.own_address, source)) {
        e.own_address = kept;
        return 0;
    }
    const int result = kirv_send_msg(handle, category, data, length);
    kirv_util_strcpy(&e.own_address, nullptr);
    e.own_address = kept;
    return result;
}

int kirv_read_data(int handle, int *category, char *buffer, unsigned *length) {
    return read_data(handle, category, buffer, -1, length);
}

int kirv_read_data_n(int handle, int *category, char *buffer, size_t capacity, unsigned *length) {
    const int size = capacity > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(capacity);
    return read_data(handle, category, buffer, buffer != nullptr ? size : -1, length);
}

int kirv_recv_data(int handle, int *category, char *buffer, int size, unsigned *length) {
    if (!begin(handle)) return 0;
    return kirv_recv_read_data(handle, category, buffer, size, length);
}

int kirv_recv_msg(int handle, int *category, char *buffer) {
    return kirv_recv_msg_n(handle, category, buffer, buffer != nullptr ? KIRV_MAX_PACKET : 0);
}

int kirv_recv_msg_n(int handle, int *category, char *buffer, size_t capacity) {
    if (load(KirvErrorNo) != 0) return 0;
    if (!handle_valid(handle)) return error(KIRV_E_HANDLE);
    if (program_disabled(handle)) return error(KIRV_E_DISABLED);
    const KirvEntry &e = entry(handle);
    if (category != nullptr) *category = e.last_category;
    if (buffer == nullptr) return 1;
    const char *data = nullptr;
    std::size_t n = e.last_length > 0 ? static_cast<std::size_t>(e.last_length) : 0;
    if (n > 0 && is_control_category(e.last_category)) {
        if (n < sizeof g_control_buffer) data = g_control_buffer;
    } else if (n > 0) {
        data = e.last_data;
    }
    if (data == nullptr) n = 0;
    if (n >= capacity) return capacity == 0 && n == 0 ? 1 : error(KIRV_E_TOO_LONG);
    if (data != nullptr) std::memcpy(buffer, data, n);
    buffer[n] = '\0';
    return 1;
}

int kirv_set_callback(KirvCallback callback) {
    store(KirvErrorNo, 0);
    if (!g_initialized) return error(KIRV_E_NOT_INIT);
    kirvP_set_callback(callback);
    return 1;
}

int kirv_set_local_callback(int handle, KirvCallback callback, int exclusive) {
    if (!handle_valid(handle)) return error(KIRV_E_HANDLE);
    KirvEntry &e = entry(handle);
    e.local_callback = callback;
    e.exclusive_callback = exclusive;
    return 1;
}

int kirv_put_msg_in_queue(int handle, int category, const char *data, int length) {
    if (!handle_valid(handle)) return error(KIRV_E_HANDLE);
    const KirvEntry &e = entry(handle);
    // A length of 0 means a text here as in every sending call; the queue
    // itself takes the length as given.
    if (length == 0 && data != nullptr) length = static_cast<int>(std::strlen(data));
    return kirv_queue_put_msg(e.address, e.own_address, data, category, length);
}

int kirv_flush_queue(void) { return kirv_queue_flush_queue(); }

// A window program that registers this way also tells the daemon it is
// ready: its status is IDLE.
int QOvtMainLoopEx(KirvWindowHandle window) {
    int registered = QOvtMainLoop(window);
    kirv_send_packet("yav", g_own_address, KIRV_STATUS, "IDLE", 0);
    return registered;
}

}  // extern "C"
