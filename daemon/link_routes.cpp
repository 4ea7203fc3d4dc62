// link_routes.cpp -- packets that cross a link: what the other side may
// send, who talked to whom across it (the ground for reporting ends once),
// invocations forwarded to another host and their answers, and the
// processes started over there that our process lists show.
#include <cstdlib>
#include <cstring>

#include "link_state.h"

namespace kirv::yav {

namespace {

// The other side's program names are remembered for the children it asks
// for; a peer that floods names cannot grow the table past this.
constexpr std::size_t kMaxPrograms = 100000;
// Host names learned from the sources of one link's packets, at most.
constexpr std::size_t kMaxLearnedNames = 1000;

std::string text_of(const packet::Split &split) {
    if (!split.data) return {};
    return std::string(split.data, strnlen(split.data, static_cast<std::size_t>(split.data_length)));
}

void control(Daemon &d, Process *link, int category, const packet::Split &split) {
    LinkState &st = *link->link;
    const std::string text = text_of(split);
    if (category == KIRV_PING) {
        if (st.heard_hello || text.empty()) return;
        st.heard_hello = true;
        if (text == d.host) {
            YAV_ERROR("the link to %s reached this host itself; closing it", st.host.c_str());
            link_lost(d, link, "it loops back to this host");
            return;
        }
        if (st.host.empty()) st.host = text;
        if (!st.names.count(text)) {
            auto it = d.links.find(text);
            if (it == d.links.end()) {
                st.names.insert(text);
                d.links[text] = link;
            }
        }
        YAV_INFO("linked to %s (%s)", st.host.c_str(), text.c_str());
        return;
    }
    if (category == KIRV_NOTIFY && text.rfind("program ", 0) == 0) {
        auto words = blank_words(text);
        if (words.size() != 3) return;
        if (st.programs.size() >= kMaxPrograms) st.programs.clear();
        st.programs[std::string(words[1])] = std::string(words[2]);
        return;
    }
    YAV_DEBUG("ignored %s from the daemon over the link to %s", split.category_name, st.host.c_str());
}

bool is_request(int category) {
    switch (category) {
    case KIRV_INVOKE: case KIRV_INVOKE_EX: case KIRV_INVOKER: case KIRV_INVOKERE: case KIRV_INVOKERN:
    case KIRV_QUERY_Q: case KIRV_QUERYP_Q: case KIRV_CMD:
        return true;
    default:
        return false;
    }
}

bool is_address(std::string_view text) { return !host_of(text).empty(); }

void erase_talk(LinkState &st, const std::string &remote, const std::string &local) {
    auto it = st.talked.find(remote);
    if (it == st.talked.end()) return;
    it->second.erase(local);
    if (it->second.empty()) st.talked.erase(it);
}

}  // namespace

void link_announce(Daemon &d, Process *link, const Process *local) {
    LinkState &st = *link->link;
    if (local->program.empty() || !st.announced.insert(local->address).second) return;
    send_packet(d, link, packet::frame_to_string("yav", "yav", KIRV_NOTIFY, "program " + local->address + " " + local->program, true),
                nullptr);
}

bool link_accepts(Daemon &d, Process *link, int category, const packet::Split &split) {
    LinkState &st = *link->link;
    if (st.lost) return false;
    const bool to_daemon = std::strcmp(split.destination, "yav") == 0;
    if (to_daemon && std::strcmp(split.source, "yav") == 0) {
        control(d, link, category, split);
        return false;
    }
    // The other side speaks for its own processes only: an address of this
    // host from there would take over one of ours.
    const std::string_view source_host = host_of(split.source);
    if (source_host == d.host || source_host == "localhost" || !*split.source) {
        YAV_ERROR("the link to %s sent %s under the address \"%s\" of this host; dropped", st.host.c_str(),
                  split.category_name, printable(split.source).c_str());
        return false;
    }
    // A process over there may carry a host name of its own (an attached
    // one names any host): its packets came this way, so do the answers.
    if (!source_host.empty() && st.names.size() < kMaxLearnedNames && !d.links.count(std::string(source_host))) {
        st.names.insert(std::string(source_host));
        d.links[std::string(source_host)] = link;
        YAV_DEBUG("%s is reached over the link to %s", std::string(source_host).c_str(), st.host.c_str());
    }
    if (to_daemon) {
        if (is_request(category) && is_address(split.source)) return true;
        YAV_DEBUG("ignored %s from %s over the link to %s", split.category_name, split.source, st.host.c_str());
        return false;
    }
    const std::string_view destination_host = host_of(split.destination);
    if (destination_host != d.host && !find_member(d, split.destination)) {
        // No transit: each pair of hosts that talk has a link of its own.
        YAV_INFO("the link to %s sent %s for %s, which is not of this host; answered", st.host.c_str(),
                 split.category_name, printable(split.destination).c_str());
        if (category != KIRV_SRVR_ERR)
            reply(d, link, split.source, split.destination, KIRV_SRVR_ERR);
        return false;
    }
    if (category == KIRV_ACCEPT || category == KIRV_REJECT) {
        for (auto it = st.pending.begin(); it != st.pending.end(); ++it) {
            if (it->requester != split.destination || it->answer_source != split.source) continue;
            const std::string child = text_of(split);
            if (category == KIRV_ACCEPT && is_address(child)) {
                st.started[child] = RemoteChild{it->program, it->requester, it->speaks_packets};
                st.talked[child].insert(it->requester);
                if (Process *requester = find_member(d, it->requester)) requester->peers.insert(child);
            }
            st.pending.erase(it);
            break;
        }
    }
    return true;
}

void link_relate(Daemon &d, Process *from, Process *to, int category, const packet::Split &split) {
    if (from->kind == Kind::kLink && to->kind == Kind::kLink) return;
    Process *link = from->kind == Kind::kLink ? from : to;
    Process *local = from->kind == Kind::kLink ? to : from;
    LinkState &st = *link->link;
    const std::string remote = from->kind == Kind::kLink ? split.source : split.destination;
    if (!is_address(remote)) return;
    if (from->kind == Kind::kLink && category == KIRV_SRVR_ERR) {
        // The remote process's end (or farewell) reached ours: it is not told again.
        erase_talk(st, remote, local->address);
        local->peers.erase(remote);
        st.started.erase(remote);
        st.last_from.clear();
        return;
    }
    if (st.last_from == split.source && st.last_to == split.destination) return;
    st.last_from = split.source;
    st.last_to = split.destination;
    if (to == link) link_announce(d, link, local);
    st.talked[remote].insert(local->address);
    local->peers.insert(remote);
}

bool link_forward_invoke(Daemon &d, Process *from, int category, const packet::Split &split, const std::string &asked,
                         const std::string &answer_source) {
    const std::size_t colon = asked.find(':');
    if (colon == std::string::npos) return false;
    const std::string host = asked.substr(0, colon);
    if (host == d.host || host == "localhost") return false;
    auto refuse = [&](const std::string &reason) {
        YAV_INFO("refused to start \"%s\" for %s: %s", printable(asked).c_str(), split.source, reason.c_str());
        reply(d, from, split.source, answer_source, KIRV_REJECT, reason, true);
        return true;
    };
    if (from->kind == Kind::kLink) return refuse("this host links no further for another host: " + printable(host));
    std::string reason;
    Process *link = link_toward(d, "0@" + host, true, &reason);
    if (!link) return refuse(reason);
    link_announce(d, link, from);
    std::string bytes = packet::frame_to_string("yav", split.source, category, text_of(split), true);
    if (bytes.empty()) return refuse("the request is too long");
    send_packet(d, link, std::move(bytes), from);
    const bool speaks = category == KIRV_INVOKE || category == KIRV_INVOKE_EX;
    link->link->pending.push_back(PendingInvoke{split.source, answer_source, asked.substr(colon + 1), speaks});
    YAV_INFO("asked %s to start \"%s\" for %s", host.c_str(), printable(asked.substr(colon + 1)).c_str(), split.source);
    return true;
}

std::string link_program_of(const Process *link, const std::string &address) {
    auto it = link->link->programs.find(address);
    return it == link->link->programs.end() ? std::string("unknown") : it->second;
}

void link_started(Daemon &, Process *link, Process *child) {
    link->link->talked[child->parent].insert(child->address);
    child->peers.insert(child->parent);
}

void link_forget(Daemon &d, Process *p) {
    std::set<std::string> remote = p->peers;
    if (!p->parent.empty()) remote.insert(p->parent);
    for (const auto &address : remote) {
        auto it = d.links.find(std::string(host_of(address)));
        if (it == d.links.end()) continue;
        LinkState &st = *it->second->link;
        erase_talk(st, address, p->address);
        st.announced.erase(p->address);
        if (st.last_from == p->address || st.last_to == p->address) st.last_from.clear();
    }
}

void link_process_list(Daemon &d, const std::string &name, const std::string &address, int mode, std::string *list) {
    const bool first_only = mode == 0 || mode == 2;
    const bool library_only = mode == 2 || mode == 3;
    std::set<Process *> seen;
    for (const auto &[host, link] : d.links) {
        if (!seen.insert(link).second) continue;
        for (const auto &[child, info] : link->link->started) {
            if (first_only && !list->empty()) return;
            if (library_only && !info.speaks_packets) continue;
            if (!name.empty() && info.program != name) continue;
            if (!address.empty() && child != address) continue;
            if (!list->empty()) *list += ' ';
            *list += info.program + " " + child + " IDLE " + std::to_string(std::strtol(info.parent.c_str(), nullptr, 10));
        }
    }
}

}  // namespace kirv::yav
