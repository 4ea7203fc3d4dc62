// link.cpp -- links to the daemons of other hosts: started on demand by the
// link template (a remote shell running "yav --link"), or served on our own
// stdin/stdout; kept alive by PING both ways; and, when lost, every process
// of the other side that talked to one of ours is reported ended once.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "link_state.h"
#include "support/support.h"

namespace kirv::yav {

namespace {

constexpr const char *kDefaultTemplate = "ssh -o BatchMode=yes -- {host} yav --link";

Daemon &daemon_of(uv_handle_t *handle) { return *static_cast<Daemon *>(handle->loop->data); }

// A host name goes into a command's words: only the characters of host
// names, and never a leading '-' that a remote shell would take as an option.
bool valid_host(std::string_view host) {
    if (host.empty() || host.size() > 253 || !std::isalnum(static_cast<unsigned char>(host[0]))) return false;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
    return true;
}

// substitute replaces the placeholders of one word; false on an unknown one.
bool substitute(const std::string &word, const std::string &host, std::string *out) {
    out->clear();
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word.compare(i, 2, "{{") == 0 || word.compare(i, 2, "}}") == 0) {
            out->push_back(word[i++]);
        } else if (word.compare(i, 6, "{host}") == 0) {
            *out += host;
            i += 5;
        } else if (word[i] == '{' || word[i] == '}') {
            return false;
        } else {
            out->push_back(word[i]);
        }
    }
    return true;
}

std::string suite_template() {
    std::string found;
    if (sup_env_init()) {
        char value[SUP_ENV_VALUE_SIZE] = {};
        if (sup_env_get_suite("YAV_LINK_COMMAND", value, 0, sizeof value, 0) == 0) found = value;
        sup_env_deinit(0);
    }
    return found;
}

// A remote shell may take a while to connect and start the daemon over
// there (a loaded host, a slow key exchange): until the first PING comes
// back, the link has this long.
constexpr uint64_t kStartTimeoutMs = 20000;

uint64_t interval_ms(const Daemon &d) { return static_cast<uint64_t>(std::max(d.options.link_timeout_ms / 4, 20)); }

void send_ping(Daemon &d, Process *link) {
    send_packet(d, link, packet::frame_to_string("yav", "yav", KIRV_PING, d.host, true), nullptr);
}

void on_heartbeat(uv_timer_t *timer) {
    Process *p = static_cast<Process *>(timer->data);
    Daemon &d = daemon_of(reinterpret_cast<uv_handle_t *>(timer));
    LinkState &st = *p->link;
    // While we do not read the link ourselves (a destination over its cap),
    // its silence is ours, not the other side's.
    if (!p->waiting_on.empty()) st.last_heard = uv_now(d.loop);
    const uint64_t silent = uv_now(d.loop) - st.last_heard;
    const uint64_t limit = std::max<uint64_t>(static_cast<uint64_t>(d.options.link_timeout_ms),
                                              st.heard_hello ? 0 : kStartTimeoutMs);
    // A loop kept busy past the time-out (a burst of starts) sees silence
    // before it has read what came meanwhile: the link is lost only when it
    // is still silent one heartbeat later, after the loop has polled it.
    if (silent > limit && st.suspect) {
        link_lost(d, p, "nothing heard for " + std::to_string(silent) + " ms");
        return;
    }
    st.suspect = silent > limit;
    send_ping(d, p);
}

// make_link gives a new link process its state and heartbeat and registers it.
void make_link(Daemon &d, Process *p, const std::string &host, bool upstream) {
    p->link.reset(new LinkState);
    LinkState &st = *p->link;
    st.host = host;
    st.upstream = upstream;
    if (!host.empty()) {
        st.names.insert(host);
        d.links[host] = p;
    }
    uv_timer_init(d.loop, &st.heartbeat);
    st.heartbeat.data = p;
    st.heartbeat_open = true;
    ++p->open_handles;
    st.last_heard = uv_now(d.loop);
    uv_timer_start(&st.heartbeat, on_heartbeat, interval_ms(d), interval_ms(d));
    // The first PING names this host: the other side learns who we are.
    send_ping(d, p);
}

Process *start_link(Daemon &d, const std::string &host, std::string *reason) {
    if (!valid_host(host)) {
        *reason = "not a host name: " + printable(host);
        return nullptr;
    }
    if (d.shutting_down) {
        *reason = "the daemon is shutting down";
        return nullptr;
    }
    if (auto failed = d.failed_links.find(host); failed != d.failed_links.end()) {
        if (uv_now(d.loop) - failed->second < static_cast<uint64_t>(d.options.link_timeout_ms)) {
            *reason = "the link to " + host + " failed just now";
            return nullptr;
        }
        d.failed_links.erase(failed);
    }
    if (d.link_template.empty()) {
        *reason = "no link to " + host + ": the link command is empty";
        return nullptr;
    }
    StartRequest request;
    request.kind = Kind::kLink;
    request.work_dir = "/";
    request.parent = "yav";
    request.parent_program = "yav";
    request.address = "link " + host;
    for (const auto &word : d.link_template) {
        std::string out;
        substitute(word, host, &out);
        request.argv.push_back(out);
    }
    // The link command is the user's own, found as a shell would: on PATH.
    const char *path = std::getenv("PATH");
    std::string why;
    request.requested = resolve_in(path && *path ? path : "/usr/local/bin:/usr/bin:/bin", request.argv[0], "/", &why);
    if (request.requested.empty()) {
        *reason = "cannot link to " + host + ": " + why;
        return nullptr;
    }
    Process *p = start_program(d, request, &why);
    if (!p) {
        *reason = "cannot link to " + host + ": " + why;
        return nullptr;
    }
    make_link(d, p, host, false);
    YAV_INFO("linking to %s", host.c_str());
    return p;
}

}  // namespace

void LinkStateDeleter::operator()(LinkState *state) const { delete state; }

bool link_init(Daemon &d) {
    std::string text = d.options.link_command_given ? d.options.link_command : suite_template();
    if (!d.options.link_command_given && text.empty()) text = kDefaultTemplate;
    d.link_template.clear();
    if (!split_words(text, &d.link_template)) {
        YAV_ERROR("the link template \"%s\" has an unbalanced quote", printable(text).c_str());
        return false;
    }
    std::string out;
    for (const auto &word : d.link_template) {
        if (!substitute(word, "h", &out)) {
            YAV_ERROR("the link template \"%s\" has an unknown placeholder in \"%s\" (known: {host}, {{, }})",
                      printable(text).c_str(), printable(word).c_str());
            return false;
        }
    }
    return true;
}

bool link_serve_stdio(Daemon &d) {
    Process *p = new_process(d, Kind::kLink);
    p->address = "link upstream";
    p->program = "yav";
    for (uv_pipe_t *pipe : {&p->from_child, &p->to_child}) {
        uv_pipe_init(d.loop, pipe, 0);
        pipe->data = p;
        ++p->open_handles;
    }
    if (uv_pipe_open(&p->from_child, 0) != 0 || uv_pipe_open(&p->to_child, 1) != 0) {
        YAV_ERROR("--link: standard input and output cannot carry the link");
        close_process(d, p);
        return false;
    }
    p->reader = reinterpret_cast<uv_stream_t *>(&p->from_child);
    p->writer = reinterpret_cast<uv_stream_t *>(&p->to_child);
    p->writer_open = true;
    // The other side's name comes with its first PING.
    make_link(d, p, {}, true);
    connection_start_reading(d, p);
    return true;
}

Process *link_toward(Daemon &d, std::string_view address, bool start, std::string *reason) {
    const std::string host(host_of(address));
    if (host.empty() || host == d.host || host == "localhost") return nullptr;
    auto it = d.links.find(host);
    if (it != d.links.end()) return it->second;
    if (!start) {
        *reason = "no link to " + host;
        return nullptr;
    }
    return start_link(d, host, reason);
}

Process *next_hop(Daemon &d, std::string_view address) {
    if (Process *p = find_member(d, address)) return p;
    auto it = d.links.find(std::string(host_of(address)));
    return it == d.links.end() ? nullptr : it->second;
}

void link_heard(Daemon &d, Process *link) {
    if (!link->link) return;
    link->link->last_heard = uv_now(d.loop);
    link->link->suspect = false;
}

void link_lost(Daemon &d, Process *p, const std::string &why) {
    LinkState &st = *p->link;
    if (st.lost) return;
    st.lost = true;
    if (!st.heard_hello && !st.host.empty()) d.failed_links[st.host] = uv_now(d.loop);
    YAV_INFO("link to %s lost: %s", st.host.empty() ? "the daemon that started this one" : st.host.c_str(),
             why.c_str());
    // Every process over there that talked to one of ours has ended, as far
    // as ours can know: each hears it once, from that process's address.
    std::size_t told = 0;
    for (const auto &[remote, locals] : st.talked) {
        for (const auto &local : locals) {
            Process *q = find_member(d, local);
            if (!q) continue;
            q->peers.erase(remote);
            if (speaks_packets(*q)) {
                reply(d, q, q->address, remote, KIRV_SRVR_ERR);
                ++told;
            }
        }
    }
    st.talked.clear();
    for (const auto &pending : st.pending) {
        if (Process *q = find_member(d, pending.requester))
            reply(d, q, pending.requester, pending.answer_source, KIRV_REJECT, "the link to " + st.host + " was lost",
                  true);
    }
    st.pending.clear();
    YAV_INFO("%zu ends reported for the processes over the link to %s", told, st.host.c_str());
    // What the other host's processes started here loses its invoker.
    std::vector<Process *> orphans;
    for (const auto &q : d.processes) {
        const bool child = q->kind == Kind::kLibraryChild || q->kind == Kind::kForeignChild;
        if (child && q->member && !q->exited && st.names.count(std::string(host_of(q->parent))))
            orphans.push_back(q.get());
    }
    for (Process *q : orphans) {
        if (q->kind == Kind::kForeignChild) finish_writing(d, q);
        if (d.options.keep_remote_children) continue;
        YAV_INFO("%s was started from %s: killing it after the kill grace", q->address.c_str(), st.host.c_str());
        start_kill_grace(d, q);
    }
    if (p->pid > 0) signal_process(p, SIGTERM);
    const bool upstream = st.upstream;
    close_process(d, p);
    if (!upstream) return;
    if (d.options.keep_remote_children) {
        d.exit_when_idle = true;
        if (running_children(d) == 0) begin_shutdown(d, "the link is gone and no child runs");
    } else {
        begin_shutdown(d, "the link to the daemon that started this one is gone");
    }
}

void link_close_handles(Daemon &d, Process *p) {
    LinkState &st = *p->link;
    st.lost = true;
    // Nothing may reach a closed link by a host name.
    for (const auto &name : st.names) {
        auto it = d.links.find(name);
        if (it != d.links.end() && it->second == p) d.links.erase(it);
    }
    if (st.heartbeat_open) {
        st.heartbeat_open = false;
        uv_close(reinterpret_cast<uv_handle_t *>(&st.heartbeat), handle_closed);
    }
}

}  // namespace kirv::yav
