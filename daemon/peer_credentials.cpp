// peer_credentials.cpp -- who is at the other end of a local TCP connection:
// the kernel's socket tables (/proc/net/tcp and tcp6) list every socket with
// its addresses, its owner's uid and its inode, and the peer's socket is the
// one whose local and remote addresses are ours swapped; a process holds it
// when one of its descriptors names that inode.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <unistd.h>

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
    if (!in) return false;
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

}  // namespace

PeerSocket peer_socket(const sockaddr_storage &local, const sockaddr_storage &remote) {
    // The peer's socket has our remote end as its local one.
    const Endpoint peer_local = endpoint_of(remote), peer_remote = endpoint_of(local);
    PeerSocket found;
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
