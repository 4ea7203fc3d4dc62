// link_state.h -- what one link to another host's daemon remembers: the
// names it is known under, the heartbeat, who on each side talked to whom
// (so every end is reported once, also when the link is lost), and the
// invocations it carries that are not answered yet.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>

#include "yav.h"

namespace kirv::yav {

// A forwarded invocation: who asked, and the source its answer comes from.
struct PendingInvoke {
    std::string requester;
    std::string answer_source;
    std::string program;
    bool speaks_packets = true;
};

// A process started on the other host for one of ours, for process lists.
struct RemoteChild {
    std::string program;
    std::string parent;
    bool speaks_packets = true;
};

struct LinkState {
    std::string host;                 // the name it was opened for, or the other side's own name
    std::set<std::string> names;      // every name it is registered under in Daemon::links
    bool upstream = false;            // our own stdin/stdout: the daemon that started us
    bool lost = false;
    bool heard_hello = false;
    uv_timer_t heartbeat{};
    bool heartbeat_open = false;
    uint64_t last_heard = 0;          // loop time of the last bytes read
    bool suspect = false;             // silent past the time-out at the last heartbeat
    // remote address -> local addresses that exchanged packets with it
    std::map<std::string, std::set<std::string>> talked;
    std::string last_from, last_to;   // the pair noted last (a stream notes it once)
    std::set<std::string> announced;  // local addresses whose program name the other side has
    std::map<std::string, std::string> programs;  // remote address -> program name it told us
    std::deque<PendingInvoke> pending;
    std::map<std::string, RemoteChild> started;
};

// host_of is the part of an address after its '@'; empty without one.
inline std::string_view host_of(std::string_view address) {
    std::size_t at = address.find('@');
    return at == std::string_view::npos ? std::string_view() : address.substr(at + 1);
}

// link_announce tells the other side the program name of a local process
// before its first packet crosses, so a child started there gets it as its
// parent's name.
void link_announce(Daemon &d, Process *link, const Process *local);

}  // namespace kirv::yav
