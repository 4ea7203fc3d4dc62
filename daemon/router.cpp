// router.cpp -- one packet from a member or connection: checked, then handed
// to the daemon's services or delivered unchanged to its destination.
#include <cstring>

#include "yav.h"

namespace kirv::yav {

namespace {

// Splitting needs a writable copy; routing needs only the three words, so a
// large packet to a member costs a copy of its head, not of its data.
constexpr std::size_t kHeadCopy = 1024;

const char *who(const Process *p) { return p->address.empty() ? "a connection" : p->address.c_str(); }

// The address alphabet: printable ASCII without the blank, at most 255 bytes.
bool in_address_alphabet(const char *address, bool any_length) {
    std::size_t length = 0;
    for (const char *c = address; *c; ++c, ++length)
        if (static_cast<unsigned char>(*c) <= 0x20 || static_cast<unsigned char>(*c) >= 0x7f) return false;
    return any_length || length <= 255;
}

}  // namespace

void route_packet(Daemon &d, Process *from, std::string raw) {
    const std::size_t body_length = raw.size() - packet::kLengthDigits;
    std::string work = raw.substr(0, packet::kLengthDigits + std::min(body_length, kHeadCopy));
    packet::Split split;
    if (packet::split(work.data() + packet::kLengthDigits, work.size() - packet::kLengthDigits, &split) !=
        packet::SplitResult::kOk) {
        YAV_ERROR("%s sent a packet without a category word: %s", who(from), printable(raw).c_str());
        return;
    }
    if (std::strcmp(split.destination, "yav") == 0 && work.size() < raw.size()) {
        work = raw;
        packet::split(work.data() + packet::kLengthDigits, body_length, &split);
    }
    // Addresses end up in log lines, process lists and the answers to
    // others: only the address alphabet gets that far.  A source that is
    // merely too long still reaches the daemon's services, so that ATTACH
    // can say why it is refused.
    const bool to_daemon = std::strcmp(split.destination, "yav") == 0;
    for (const char *address : {split.source, split.destination}) {
        if (!in_address_alphabet(address, to_daemon && address == split.source)) {
            YAV_ERROR("%s sent a packet with the %s \"%s\" (bytes outside the address alphabet, or longer than "
                      "255); dropped",
                      who(from), address == split.source ? "source" : "destination", printable(address).c_str());
            return;
        }
    }
    const int category = packet::category_code(split.category_name);
    if (category == 0) {
        YAV_ERROR("%s sent an unknown category \"%s\"; dropped", who(from), printable(split.category_name).c_str());
        return;
    }
    if (from->ended && from->kind != Kind::kConnection) {
        YAV_DEBUG("%s has ended; dropped its %s", who(from), split.category_name);
        return;
    }
    // A member speaks only under its own address: a forged source would take
    // over another process's identity, its replies and its end reports.
    if (from->member && from->address != split.source) {
        YAV_ERROR("%s sent %s under the address \"%s\"; dropped", who(from), split.category_name,
                  printable(split.source).c_str());
        return;
    }
    const bool from_link = from->kind == Kind::kLink;
    if (from_link && !link_accepts(d, from, category, split)) return;
    if (std::strcmp(split.destination, "yav") == 0) {
        daemon_request(d, from, category, split);
        return;
    }
    Process *to = find_member(d, split.destination);
    if (!from->member && !from_link) {
        YAV_INFO("%s is not attached; dropped its %s to %s", who(from), split.category_name,
                 printable(split.destination).c_str());
        if (category != KIRV_SRVR_ERR) reply(d, from, split.source, split.destination, KIRV_SRVR_ERR);
        return;
    }
    // Another host's address goes over the link to it, started when needed.
    std::string no_link;
    if (!to && !from_link) to = link_toward(d, split.destination, true, &no_link);
    if (!to) {
        YAV_DEBUG("%s sent %s to %s, which is not there%s%s", who(from), split.category_name,
                  printable(split.destination).c_str(), no_link.empty() ? "" : ": ", no_link.c_str());
        if (category != KIRV_SRVR_ERR) reply(d, from, split.source, split.destination, KIRV_SRVR_ERR);
        return;
    }
    YAV_DEBUG("route %s -> %s %s, %zu bytes", split.source, to->address.c_str(), split.category_name, raw.size());
    if (from_link || to->kind == Kind::kLink) {
        link_relate(d, from, to, category, split);
    } else {
        relate(from, to);
    }
    if (!d.monitors.empty())
        monitor_packet(d, from, to, split.category_name,
                       split.data ? std::string_view(raw).substr(static_cast<std::size_t>(split.data - work.data()))
                                  : std::string_view());
    if (category == KIRV_SRVR_ERR) from->told.insert(to->address);
    if (to->kind == Kind::kForeignChild) {
        if (work.size() < raw.size()) {
            work = raw;
            packet::split(work.data() + packet::kLengthDigits, body_length, &split);
        }
        foreign_deliver(d, from, to, category, split);
        return;
    }
    if (category == KIRV_KILL && to->kind != Kind::kLink) start_kill_grace(d, to);
    send_packet(d, to, std::move(raw), from);
}

}  // namespace kirv::yav
