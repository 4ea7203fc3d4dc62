// attach.cpp -- moving this process onto a daemon's socket (attach) and off
// its channel again (detach), with the reader thread told of each change.
#include <cstdio>
#include <cstring>

#include "api/api.h"

extern "C" {

int kirv_attach_process_to_yav(const char *program, const char *text, const char *daemon_address, int port) {
    if (kirv::daemon_gone()) return 0;
    kirv::store(KirvErrorNo, 0);
    int old_type = kirv::load(KirvChanType);
    if (old_type == KIRV_CHAN_SOCKET || old_type == KIRV_CHAN_PIPE) return kirv::error(KIRV_E_NOT_STANDALONE);

    if (daemon_address == nullptr || std::strlen(daemon_address) >= KIRV_REQUEST_AREA) return kirv::error(KIRV_E_ADDRESS_FORMAT);
    const char *at = std::strchr(daemon_address, '@');
    if (at == nullptr || at[1] == '\0') return kirv::error(KIRV_E_ADDRESS_FORMAT);
    // The program is the member's name in the daemon's lists: one word.
    if (!kirv::valid_word(program)) return kirv::error(KIRV_E_ATTACH);
    char request[KIRV_REQUEST_AREA];
    int written = std::snprintf(request, sizeof request, "%s %s", program, text != nullptr ? text : "");
    if (written < 0 || static_cast<std::size_t>(written) >= sizeof request) return kirv::error(KIRV_E_ATTACH);

    int sock = -1;
    if (!kirv_sock_create(&sock)) return 0;
    if (!kirv_sock_connect(sock, at + 1, port)) {
        kirv_sock_close(sock);
        return 0;
    }
    if (!kirv::begin_daemon_request()) {
        kirv_sock_close(sock);
        return kirv::error(KIRV_E_ATTACH);
    }
    bool sent = false;
    int reply = kirv::socket_request(sock, KIRV_ATTACH, request, {KIRV_AACK, KIRV_ANAK, KIRV_SRVR_ERR}, &sent);
    kirv::end_daemon_request(1);
    // Only an AACK makes this process a member; on anything else the socket
    // goes and the channel stays as it was.
    if (reply != KIRV_AACK) {
        kirv_sock_close(sock);
        return kirv::error(KIRV_E_ATTACH);
    }

    // The socket is in place before the type says so: the reader thread
    // picks its input by the type and must find the socket there.
    kirv::store(kirv::g_channel_socket, sock);
    kirv::store(KirvChanType, KIRV_CHAN_SOCKET);
    kirv_debug_init(0);
    // The debug console is left for good: the stderr forwarder starts only
    // outside it, and the reader's line reader gives way to the packet reader.
    kirv::clear_debug_console();
    kirv_add_sock_input(sock, old_type);
    if (!kirv::start_stderr_forwarder())
        kirv::say("kirv_attach_process_to_yav: stderr is not forwarded to the daemon\n");
    return 1;
}

int kirv_detach_process_from_yav(void) {
    if (kirv::daemon_gone()) return 0;
    kirv::store(KirvErrorNo, 0);
    int type = kirv::load(KirvChanType);
    if (type != KIRV_CHAN_SOCKET && type != KIRV_CHAN_PIPE) return kirv::error(KIRV_E_STANDALONE);

    if (!kirv::begin_daemon_request()) return kirv::error(KIRV_E_DETACH);
    // While IfDetachProtocol is set the receive path makes no entries for
    // unknown sources, and the reader thread parks after the daemon's DACK
    // instead of reading a channel that is about to close.  It is set before
    // the DETACH goes out: a DACK that the reader takes before it was set
    // would leave the reader on the channel that this call then closes.
    kirv::store(IfDetachProtocol, 1);
    if (!kirv_send_packet("yav", kirv::g_own_address, KIRV_DETACH, "", 0)) {
        kirv::store(IfDetachProtocol, 0);
        kirv::end_daemon_request(1);
        return kirv::error(KIRV_E_DETACH);
    }
    int reply = kirv::wait_channel_reply({KIRV_DACK, KIRV_DNAK, KIRV_SRVR_ERR}, true);
    kirv::store(IfDetachProtocol, 0);
    kirv::end_daemon_request(1);
    if (reply != KIRV_DACK) {
        // A wait that ended with the daemon gone keeps its error 43.
        if (reply != 0 || kirv::load(KirvErrorNo) == 0) kirv::error(KIRV_E_DETACH);
        return 0;
    }

    // stderr goes back to the process before the channel it was forwarded on closes.
    kirv::stop_stderr_forwarder();
    kirvP_close_chan();
    kirv::store(kirv::g_channel_socket, -1);
    for (int handle = 0; handle < kirv::table_size(); ++handle)
        if (kirv::entry(handle).state == KIRV_ACTIVE) kirvP_disconnect_process(handle);
    kirv::store(KirvChanType, KIRV_CHAN_NONE);
    kirv_debug_init(1);
    kirv_remove_input();
    return 1;
}

}  // extern "C"
