// monitor.cpp -- the traffic monitor: a member of the daemon's own user
// subscribes with the command "monitor" and then gets, for every packet
// routed from one member to another, one DATA line from "yav" with the
// packet's head and the first bytes of its data.  The copies never make a
// sender wait: past a bound on what is queued for the subscriber they are
// counted instead, and the subscriber is told the count once it caught up.
#include <sys/time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "yav.h"

namespace kirv::yav {

namespace {

// Bytes queued for one subscriber before copies are counted as missed.
constexpr std::size_t kMonitorQueueCap = 256 * 1024;
// Bytes of a packet's data a copy shows.
constexpr std::size_t kMonitorPrefix = 64;

void send_line(Daemon &d, Process *to, const std::string &line) {
    // No cause: a subscriber's full queue never holds up the sender.
    send_packet(d, to, packet::frame_to_string(to->address, "yav", KIRV_DATA, line, true), nullptr);
}

// tell_missed reports the copies a subscriber missed once its queue has room again.
void tell_missed(Daemon &d, Process *to) {
    Subscription &s = *to->monitor;
    if (s.missed == 0 || queued_bytes(to) >= kMonitorQueueCap / 2) return;
    send_line(d, to, "missed " + std::to_string(s.missed));
    s.missed = 0;
}

bool matches(const std::string &want, const Process *p) {
    return want.empty() || want == p->address || want == p->program;
}

}  // namespace

std::string monitor_subscribe(Daemon &d, Process *p, const std::vector<std::string_view> &words) {
    if (!p->own_user) return "only the daemon's own user may watch the traffic";
    Subscription wanted;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string_view word = words[i];
        const std::size_t equals = word.find('=');
        const std::string_view key = word.substr(0, equals);
        const std::string value(equals == std::string_view::npos ? std::string_view() : word.substr(equals + 1));
        if (equals == std::string_view::npos || value.empty())
            return "monitor wants from=X, to=Y or category=NAME, not " + printable(word);
        if (key == "from") wanted.from = value;
        else if (key == "to") wanted.to = value;
        else if (key == "category") {
            wanted.category = packet::category_code(value.c_str());
            if (wanted.category == 0) return "unknown category: " + printable(value);
        } else {
            return "monitor wants from=X, to=Y or category=NAME, not " + printable(word);
        }
    }
    if (!p->monitor) d.monitors.push_back(p);
    p->monitor = std::make_unique<Subscription>(std::move(wanted));
    YAV_INFO("%s watches the traffic", p->address.c_str());
    return {};
}

void monitor_forget(Daemon &d, Process *p) {
    if (!p->monitor) return;
    p->monitor.reset();
    d.monitors.erase(std::remove(d.monitors.begin(), d.monitors.end(), p), d.monitors.end());
}

void monitor_packet(Daemon &d, const Process *from, const Process *to, const char *category_name,
                    std::string_view data) {
    // The data's length without the (at most 3) padding NULs.
    std::size_t length = data.size();
    for (int i = 0; i < 3 && length > 0 && data[length - 1] == '\0'; ++i) --length;
    const int category = packet::category_code(category_name);
    std::string line;
    for (Process *watcher : d.monitors) {
        const Subscription &s = *watcher->monitor;
        if (!matches(s.from, from) || !matches(s.to, to) || (s.category && s.category != category)) continue;
        if (queued_bytes(watcher) >= kMonitorQueueCap) {
            ++watcher->monitor->missed;
            continue;
        }
        tell_missed(d, watcher);
        if (line.empty()) {
            timeval now{};
            ::gettimeofday(&now, nullptr);
            char head[64];
            std::snprintf(head, sizeof head, "packet %ld.%06ld ", static_cast<long>(now.tv_sec),
                          static_cast<long>(now.tv_usec));
            line = head + from->address + " " + to->address + " " + category_name + " " + std::to_string(length) +
                   " " + printable(data.substr(0, std::min(length, kMonitorPrefix)), kMonitorPrefix) +
                   (length > kMonitorPrefix ? "..." : "");
        }
        send_line(d, watcher, line);
    }
}

void monitor_drained(Daemon &d, Process *p) {
    if (p->monitor && !p->closing) tell_missed(d, p);
}

}  // namespace kirv::yav
