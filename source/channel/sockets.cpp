// sockets.cpp -- the TCP sockets of the daemon requests: creating, connecting
// with a bounded wait, closing, buffer sizes, and the daemon's port.
//
// Ports cross this interface in network byte order, as the callers expect.
// Every socket is close-on-exec so that no child inherits a daemon
// connection; sends use MSG_NOSIGNAL in the channel layer, so a peer that
// goes away never raises SIGPIPE.
#include "channel/channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "support/support.h"

namespace kirv {

int g_socket_timeout_ms = kSocketTimeoutMs;

namespace {

// poll_bounded polls sock for events for at most ms milliseconds in all: a
// signal that interrupts the poll does not restart the wait from the
// beginning.  It returns what poll returned, with the events that came.
int poll_bounded(int sock, short events, int ms, short *revents) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left < 0) left = 0;
        pollfd entry{sock, events, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        *revents = entry.revents;
        return ready;
    }
}

}  // namespace

bool socket_wait_readable(int sock, int ms) {
    if (sock < 0) return false;
    short revents = 0;
    return poll_bounded(sock, POLLIN, ms, &revents) > 0 && (revents & POLLNVAL) == 0;
}

bool port_from_decimal(const char *text, int *port) {
    if (text == nullptr || *text == '\0') return false;
    long value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > 65535) return false;
    }
    if (value < 1) return false;
    *port = htons(static_cast<uint16_t>(value));
    return true;
}

}  // namespace kirv

namespace {

// connect_bounded connects sock to one address, waiting at most ms
// milliseconds: the socket is made non-blocking for the connect only, so a
// host that drops the SYN cannot hold the caller for the kernel's minutes.
bool connect_bounded(int sock, const sockaddr_in &address, int ms) {
    int flags = ::fcntl(sock, F_GETFL);
    if (flags < 0 || ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    bool connected = false;
    if (::connect(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        connected = true;
    } else if (errno == EINPROGRESS || errno == EINTR) {
        short revents = 0;
        if (kirv::poll_bounded(sock, POLLOUT, ms, &revents) > 0) {
            int failure = 0;
            socklen_t size = sizeof failure;
            connected = ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &failure, &size) == 0 && failure == 0;
        }
    }
    if (::fcntl(sock, F_SETFL, flags) < 0) return false;
    return connected;
}

// fresh_socket puts a new, unconnected TCP socket under the number sock, so
// that the next address of a host can be tried after a failed or timed-out
// connect left the old one in an unusable state.
bool fresh_socket(int sock) {
    int replacement = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (replacement < 0) return false;
    bool moved = ::dup3(replacement, sock, O_CLOEXEC) >= 0;
    ::close(replacement);
    return moved;
}

bool buffer_sizes(int sock, bool set) {
    int size = 8192;
    socklen_t length = sizeof size;
    bool send_ok = set ? ::setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, length) == 0
                       : ::getsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, &length) == 0;
    length = sizeof size;
    bool receive_ok = set ? ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, length) == 0
                          : ::getsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0;
    return send_ok && receive_ok;
}

// suite_port is DODUZIDI_SOCKET from the suite environment, variables
// expanded; false when it is absent or no port in 1..65535.
bool suite_port(int *port) {
    if (sup_env_init() == 0) return false;
    char value[256] = "";
    char expanded[256] = "";
    bool found = sup_env_get_suite("DODUZIDI_SOCKET", value, 0, sizeof value, 0) == 0 &&
                 sup_env_expand_str(value, expanded, sizeof expanded, 0) == 0;
    sup_env_deinit(0);
    return found && kirv::port_from_decimal(expanded, port);
}

// service_port is the TCP service "doduzidi" of the services database.  Its
// port arrives in network byte order in an int; only the low 16 bits carry it.
bool service_port(int *port) {
    servent entry{};
    servent *result = nullptr;
    char scratch[1024];
    if (::getservbyname_r("doduzidi", "tcp", &entry, scratch, sizeof scratch, &result) != 0 ||
        result == nullptr)
        return false;
    auto network = static_cast<uint16_t>(result->s_port);
    if (ntohs(network) == 0) return false;
    *port = network;
    return true;
}

}  // namespace

extern "C" {

int kirv_sock_create(int *socket) {
    if (socket == nullptr) return kirv::error(KIRV_E_SOCKET);
    // SO_OPENTYPE has no counterpart here: a BSD socket is a descriptor already.
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    *socket = sock;
    if (sock < 0) return kirv::error(KIRV_E_SOCKET);
    return 1;
}

int kirv_sock_connect(int socket, const char *host, int port) {
    if (socket < 0) return kirv::error(KIRV_E_CONNECT);
    if (host == nullptr || *host == '\0' || std::strlen(host) > KIRV_ADDRESS_MAX)
        return kirv::error(KIRV_E_HOST);
    if (port < 1 || port > 65535 || ntohs(static_cast<uint16_t>(port)) == 0) return kirv::error(KIRV_E_CONNECT);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    int status;
    do {
        status = ::getaddrinfo(host, nullptr, &hints, &found);
    } while (status == EAI_SYSTEM && errno == EINTR);
    if (status != 0 || found == nullptr) return kirv::error(KIRV_E_HOST);

    // The addresses are tried in the resolver's order until one connects.
    bool connected = false;
    bool first = true;
    for (addrinfo *each = found; each != nullptr && !connected; each = each->ai_next) {
        if (each->ai_family != AF_INET || each->ai_addrlen < sizeof(sockaddr_in)) continue;
        if (!first && !fresh_socket(socket)) break;
        first = false;
        sockaddr_in address;
        std::memcpy(&address, each->ai_addr, sizeof address);
        address.sin_port = static_cast<uint16_t>(port);
        connected = connect_bounded(socket, address, kirv::g_socket_timeout_ms);
    }
    ::freeaddrinfo(found);
    return connected ? 1 : kirv::error(KIRV_E_CONNECT);
}

int kirv_sock_close(int socket) {
    if (socket >= 0) ::close(socket);
    return 1;
}

int kirv_sock_set_buf(int socket) { return buffer_sizes(socket, true) ? 1 : 0; }

int kirv_sock_get_buf(int socket) { return buffer_sizes(socket, false) ? 1 : 0; }

int kirv_sock_pmyav_port(void) {
    int port = 0;
    if (suite_port(&port) || service_port(&port)) return port;
    return htons(1537);
}

}  // extern "C"
