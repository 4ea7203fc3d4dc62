// peer_credentials.cpp -- who is at the other end of a local TCP connection:
// the kernel's socket diagnostics (NETLINK_SOCK_DIAG) look up one socket by
// its addresses and name its owner's uid and its inode; the peer's socket is
// the one whose local and remote addresses are ours swapped.  One lookup is
// a hash probe in the kernel, whatever the number of sockets, on a netlink
// socket opened once (so it needs no descriptor when they run out).  Where
// the kernel has no socket diagnostics the socket tables in /proc/net are
// read instead.  A process holds the socket when one of its descriptors
// names that inode.
#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "yav.h"

namespace kirv::yav {

namespace {

// Endpoint is an address as 16 bytes (IPv4 as v4-mapped IPv6) and a port,
// so that a v4 peer on a dual-stack socket matches either table.
struct Endpoint {
    std::array<unsigned char, 16> address{};
    unsigned port = 0;
    bool operator==(const Endpoint &) const = default;
};

Endpoint mapped_v4(uint32_t network_order, unsigned port) {
    Endpoint e;
    e.address[10] = e.address[11] = 0xff;
    std::memcpy(&e.address[12], &network_order, 4);
    e.port = port;
    return e;
}

Endpoint endpoint_of(const sockaddr_storage &s) {
    if (s.ss_family == AF_INET) {
        const auto &in = reinterpret_cast<const sockaddr_in &>(s);
        return mapped_v4(in.sin_addr.s_addr, ntohs(in.sin_port));
    }
    Endpoint e;
    const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(s);
    std::memcpy(e.address.data(), &in6.sin6_addr, 16);
    e.port = ntohs(in6.sin6_port);
    return e;
}

// parse_endpoint reads "ADDRHEX:PORTHEX" as the kernel writes it: the address
// as 32-bit words in the machine's byte order, the port in hex.
bool parse_endpoint(const char *text, bool v6, Endpoint *out) {
    const char *colon = std::strchr(text, ':');
    const std::size_t digits = v6 ? 32 : 8;
    if (!colon || static_cast<std::size_t>(colon - text) != digits) return false;
    uint32_t words[4] = {};
    for (std::size_t w = 0; w < digits / 8; ++w) {
        char word[9] = {};
        std::memcpy(word, text + 8 * w, 8);
        char *end = nullptr;
        words[w] = static_cast<uint32_t>(std::strtoul(word, &end, 16));
        if (*end) return false;
    }
    char *end = nullptr;
    unsigned long port = std::strtoul(colon + 1, &end, 16);
    if (end == colon + 1 || port > 0xffff) return false;
    if (v6) {
        std::memcpy(out->address.data(), words, 16);
        out->port = static_cast<unsigned>(port);
    } else {
        *out = mapped_v4(words[0], static_cast<unsigned>(port));
    }
    return true;
}

bool find_owner(const char *table, bool v6, const Endpoint &want_local, const Endpoint &want_remote,
                PeerSocket *found) {
    FILE *in = std::fopen(table, "re");
    if (!in) {
        found->error = errno;
        return false;
    }
    char line[512];
    bool matched = false;
    std::fgets(line, sizeof line, in);  // the column titles
    while (!matched && std::fgets(line, sizeof line, in)) {
        char local[64], remote[64];
        long owner = -1;
        unsigned long inode = 0;
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        if (std::sscanf(line, " %*s %63s %63s %*s %*s %*s %*s %ld %*s %lu", local, remote, &owner, &inode) != 4)
            continue;
        Endpoint l, r;
        if (!parse_endpoint(local, v6, &l) || !parse_endpoint(remote, v6, &r)) continue;
        if (l == want_local && r == want_remote) {
            matched = true;
            found->uid = owner;
            found->inode = inode;
        }
    }
    std::fclose(in);
    return matched;
}

int g_diag = -1;          // the netlink socket, opened once
bool g_diag_tried = false;
uint32_t g_sequence = 0;

bool is_v4_mapped(const Endpoint &e) {
    static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(e.address.data(), prefix, sizeof prefix) == 0;
}

// diag_lookup asks the kernel for the TCP socket of family with these two
// ends: 1 found, 0 no such socket, -1 the kernel could not be asked.
int diag_lookup(int family, const Endpoint &source, const Endpoint &destination, PeerSocket *found) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;  // one socket by its ends, not a dump
    message.header.nlmsg_seq = ++g_sequence;
    message.request.sdiag_family = static_cast<uint8_t>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    inet_diag_sockid &id = message.request.id;
    id.idiag_sport = htons(static_cast<uint16_t>(source.port));
    id.idiag_dport = htons(static_cast<uint16_t>(destination.port));
    const std::size_t offset = family == AF_INET ? 12 : 0, length = family == AF_INET ? 4 : 16;
    std::memcpy(id.idiag_src, source.address.data() + offset, length);
    std::memcpy(id.idiag_dst, destination.address.data() + offset, length);
    id.idiag_if = 0;
    id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(g_diag, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0)
        return -1;
    // The kernel answers within the send; the read does not wait.
    alignas(nlmsghdr) char answer[1024];
    for (;;) {
        ssize_t n = ::recv(g_diag, answer, sizeof answer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        for (auto *h = reinterpret_cast<nlmsghdr *>(answer); NLMSG_OK(h, static_cast<unsigned>(n));
             h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_seq != g_sequence) continue;  // a late answer to an earlier question
            if (h->nlmsg_type == NLMSG_ERROR) {
                const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(h));
                return error->error == -ENOENT ? 0 : -1;
            }
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return -1;
            const auto *socket = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
            found->uid = socket->idiag_uid;
            found->inode = socket->idiag_inode;
            return 1;
        }
    }
}

// diag_peer finds the peer socket by its ends; a v4 peer may be in either
// family's table (a v6 socket talking to a v4-mapped address).  False when
// the kernel could not be asked.
bool diag_peer(const Endpoint &peer_local, const Endpoint &peer_remote, PeerSocket *found) {
    if (g_diag < 0) return false;
    const bool v4 = is_v4_mapped(peer_local) && is_v4_mapped(peer_remote);
    int r = diag_lookup(v4 ? AF_INET : AF_INET6, peer_local, peer_remote, found);
    if (r == 0 && v4) r = diag_lookup(AF_INET6, peer_local, peer_remote, found);
    return r >= 0;
}

}  // namespace

void peer_lookup_open() {
    if (g_diag_tried) return;
    g_diag_tried = true;
    g_diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (g_diag < 0) YAV_INFO("no socket diagnostics (%s): peer owners are read from /proc/net", std::strerror(errno));
}

PeerSocket peer_socket(const sockaddr_storage &local, const sockaddr_storage &remote) {
    // The peer's socket has our remote end as its local one.
    const Endpoint peer_local = endpoint_of(remote), peer_remote = endpoint_of(local);
    PeerSocket found;
    peer_lookup_open();
    if (diag_peer(peer_local, peer_remote, &found)) return found;
    if (!find_owner("/proc/net/tcp", false, peer_local, peer_remote, &found))
        find_owner("/proc/net/tcp6", true, peer_local, peer_remote, &found);
    return found;
}

bool process_holds_socket(long pid, unsigned long inode) {
    if (pid <= 0 || inode == 0) return false;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *fds = ::opendir(dir.c_str());
    if (!fds) return false;
    const std::string want = "socket:[" + std::to_string(inode) + "]";
    bool holds = false;
    while (dirent *entry = ::readdir(fds)) {
        if (entry->d_name[0] == '.') continue;
        char target[64];
        ssize_t n = ::readlink((dir + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == want) {
            holds = true;
            break;
        }
    }
    ::closedir(fds);
    return holds;
}

}  // namespace kirv::yav
