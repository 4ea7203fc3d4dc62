// tcp_listener.cpp -- the TCP side of the daemon: the listener, and the check
// of each new connection (on loopback only the daemon's own user, elsewhere
// only the peers of the allow-list) before a byte of it is read.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "yav.h"

namespace kirv::yav {

namespace {

// Room for a burst of connections: beyond it the kernel drops SYNs, and
// their clients wait a second to try again.
constexpr int kBacklog = 1024;

// The cast is unchecked, so the loop's data pointer must hold the Daemon before a callback runs. A
// handle's own data stays free for its Process, which on_connection stores there.
Daemon &daemon_of(uv_handle_t *handle) { return *static_cast<Daemon *>(handle->loop->data); }

// False when either lookup fails, for instance because the peer has already gone.
bool local_and_remote(uv_tcp_t *tcp, sockaddr_storage *local, sockaddr_storage *remote) {
    int length = sizeof *local;
    if (uv_tcp_getsockname(tcp, reinterpret_cast<sockaddr *>(local), &length) != 0) return false;
    // The first call overwrote length with the size it filled in, so the full capacity is set
    // again.
    length = sizeof *remote;
    return uv_tcp_getpeername(tcp, reinterpret_cast<sockaddr *>(remote), &length) == 0;
}

// admitted decides on a new connection; the requests carry no login, so the
// socket's owner is the only identity there is.
bool admitted(const Daemon &d, const sockaddr_storage &local, const sockaddr_storage &remote, Process *p,
              std::string *why) {
    const std::string peer = address_text(remote);
    if (is_loopback(remote)) {
        const PeerSocket socket = peer_socket(local, remote);
        if (socket.uid == static_cast<long>(::geteuid())) {
            p->peer_inode = socket.inode;
            p->own_user = true;
            return true;
        }
        *why = socket.uid < 0 ? std::string("the owner of the peer socket is unknown") +
                                    (socket.error ? std::string(": ") + std::strerror(socket.error) : "")
                              : "the peer socket belongs to uid " + std::to_string(socket.uid);
        return false;
    }
    if (std::find(d.options.allow.begin(), d.options.allow.end(), peer) != d.options.allow.end()) return true;
    *why = "not on the allow-list";
    return false;
}

void on_idle_timer(uv_timer_t *timer) {
    Process *p = static_cast<Process *>(timer->data);
    Daemon &d = daemon_of(reinterpret_cast<uv_handle_t *>(timer));
    if (p->closing) return;
    const uint64_t now = uv_now(d.loop), timeout = static_cast<uint64_t>(d.options.idle_timeout_ms);
    // Held back by the daemon itself: its silence is not its own.
    if (!p->waiting_on.empty()) p->active_ms = now;
    // A member between packets may be silent as long as it likes; the
    // timer starts again with its next bytes.
    if (p->kind == Kind::kAttached && p->decoder.buffered() == 0) return;
    if (now - p->active_ms < timeout) {
        uv_timer_start(timer, on_idle_timer, timeout - (now - p->active_ms), 0);
        return;
    }
    YAV_INFO("closed %s: %s for %d ms", p->address.empty() ? "a connection" : p->address.c_str(),
             p->decoder.buffered() ? "a packet unfinished" : "silent before attaching", d.options.idle_timeout_ms);
    close_stream(d, p);
}

void on_connection(uv_stream_t *server, int status) {
    Daemon &d = daemon_of(reinterpret_cast<uv_handle_t *>(server));
    if (status < 0) {
        YAV_ERROR("accepting a connection failed: %s", uv_strerror(status));
        return;
    }
    // The connection is a process from the start (not a member): a refused
    // one is closed through the same path as any other.
    Process *p = new_process(d, Kind::kConnection);
    uv_tcp_init(d.loop, &p->tcp);
    p->tcp.data = p;
    ++p->open_handles;
    ++d.connections;
    p->program = "(connection)";
    if (uv_accept(server, reinterpret_cast<uv_stream_t *>(&p->tcp)) != 0) {
        close_process(d, p);
        return;
    }
    sockaddr_storage local{}, remote{};
    std::string why = "its addresses are unknown";
    if (d.shutting_down) why = "the daemon is shutting down";
    const bool too_many = d.connections > d.options.max_connections;
    if (too_many) why = std::to_string(d.options.max_connections) + " connections are open already";
    const bool known = local_and_remote(&p->tcp, &local, &remote);
    if (d.shutting_down || too_many || !known || !admitted(d, local, remote, p, &why)) {
        YAV_INFO("refused a connection from %s: %s", address_text(remote).c_str(), why.c_str());
        close_process(d, p);
        return;
    }
    uv_tcp_nodelay(&p->tcp, 1);
    p->reader = p->writer = reinterpret_cast<uv_stream_t *>(&p->tcp);
    p->writer_open = true;
    uv_timer_init(d.loop, &p->idle_timer);
    p->idle_timer.data = p;
    p->idle_timer_open = true;
    ++p->open_handles;
    p->active_ms = uv_now(d.loop);
    uv_timer_start(&p->idle_timer, on_idle_timer, static_cast<uint64_t>(d.options.idle_timeout_ms), 0);
    YAV_DEBUG("connection from %s", address_text(remote).c_str());
    connection_start_reading(d, p);
}

// Takes the first address found and ignores the rest. The port goes in as decimal text, so it is
// already in the result.
bool resolve(const std::string &host, int port, sockaddr_storage *out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) return false;
    std::memcpy(out, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    return true;
}

}  // namespace

bool is_loopback(const sockaddr_storage &address) {
    if (address.ss_family == AF_INET) {
        const auto &in = reinterpret_cast<const sockaddr_in &>(address);
        return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
    }
    if (address.ss_family == AF_INET6) {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(address);
        if (IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr)) return true;
        return IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr) && in6.sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// Gives the address without its port; a family other than v4 or v6 yields "?".
std::string address_text(const sockaddr_storage &address) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(address).sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(address);
        // A v4 peer on a dual-stack socket is written (and allow-listed) as v4.
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr))
            ::inet_ntop(AF_INET, &in6.sin6_addr.s6_addr[12], text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    }
    return text;
}

bool tcp_listen(Daemon &d) {
    sockaddr_storage address{};
    if (!resolve(d.options.listen_host, d.options.port, &address)) {
        YAV_ERROR("cannot resolve the listen address \"%s\"", d.options.listen_host.c_str());
        return false;
    }
    peer_lookup_open();
    uv_tcp_init(d.loop, &d.listener);
    d.listening = true;
    int r = uv_tcp_bind(&d.listener, reinterpret_cast<const sockaddr *>(&address), 0);
    if (r == 0) r = uv_listen(reinterpret_cast<uv_stream_t *>(&d.listener), kBacklog, on_connection);
    if (r != 0) {
        YAV_ERROR("cannot listen on %s port %d: %s", d.options.listen_host.c_str(), d.options.port, uv_strerror(r));
        tcp_stop(d);
        return false;
    }
    sockaddr_storage bound{};
    int length = sizeof bound;
    uv_tcp_getsockname(&d.listener, reinterpret_cast<sockaddr *>(&bound), &length);
    const int port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 &>(bound).sin6_port
                                                       : reinterpret_cast<sockaddr_in &>(bound).sin_port);
    d.options.port = port;
    if (!is_loopback(bound) && d.options.allow.empty())
        YAV_INFO("listening on %s with an empty allow-list: only the own user on loopback is accepted",
                 address_text(bound).c_str());
    YAV_INFO("listening on %s port %d", address_text(bound).c_str(), port);
    if (!d.options.port_file.empty()) {
        // Written whole under a temporary name, then renamed: a reader never
        // sees a half-written number.
        const std::string temporary = d.options.port_file + ".tmp";
        FILE *out = std::fopen(temporary.c_str(), "we");
        if (!out || std::fprintf(out, "%d\n", port) < 0 || std::fclose(out) != 0 ||
            std::rename(temporary.c_str(), d.options.port_file.c_str()) != 0) {
            YAV_ERROR("cannot write the port file %s: %s", d.options.port_file.c_str(), std::strerror(errno));
            return false;
        }
    }
    return true;
}

void idle_watch(Daemon &d, Process *p) {
    if (p->idle_timer_open && !uv_is_active(reinterpret_cast<uv_handle_t *>(&p->idle_timer)) && !p->closing)
        uv_timer_start(&p->idle_timer, on_idle_timer, static_cast<uint64_t>(d.options.idle_timeout_ms), 0);
}

void tcp_stop(Daemon &d) {
    if (!d.listening) return;
    // Cleared first, so a second call returns early instead of closing the handle twice. uv_close
    // finishes in a later loop turn, and the Daemon that embeds the listener must outlive it.
    d.listening = false;
    uv_close(reinterpret_cast<uv_handle_t *>(&d.listener), nullptr);
}

}  // namespace kirv::yav
