// process_table.cpp -- the members by address, who talked to whom, and the
// one place where a process's end is reported (exactly once) and its handles
// are given back.
#include <signal.h>

#include <cstdlib>

#include "yav.h"

namespace kirv::yav {

namespace {

// Keeps the life cycle of processes, from creation to the release of their memory. The daemon owns
// each Process through its process list, while the address map only points at those that are
// members. Ending and closing are separate steps: end_member frees the address and tells the
// peers, close_process closes the libuv handles, and the last close callback frees the object.
// Callbacks find their way back through the data pointers, so loop->data must hold the Daemon and
// handle->data the Process.
Daemon &daemon_of(uv_handle_t *handle) { return *static_cast<Daemon *>(handle->loop->data); }

// A handle never initialised must not reach uv_close, nor may one already closing; this test lets
// close_process run again while closes are pending.
void close_if_open(uv_handle_t *handle) {
    if (handle->type != UV_UNKNOWN_HANDLE && !uv_is_closing(handle)) uv_close(handle, handle_closed);
}

void free_process(Daemon &d, Process *p) {
    connection_forget(d, p);
    monitor_forget(d, p);
    if (p->tcp.type == UV_TCP) --d.connections;
    // Nothing may reach a freed process by its address.
    auto member = d.members.find(p->address);
    if (member != d.members.end() && member->second == p) d.members.erase(member);
    for (auto it = d.processes.begin(); it != d.processes.end(); ++it) {
        if (it->get() == p) {
            d.processes.erase(it);
            break;
        }
    }
    if (d.exit_when_idle && !d.shutting_down && running_children(d) == 0)
        begin_shutdown(d, "the link is gone and no child runs");
    maybe_finish(d);
}

// Second half of the kill sequence. With a grace of 3000 ms, a child gets SIGTERM at 3000 and
// SIGKILL at 6000; an attached process has its connection closed at 3000 instead.
void on_kill_timer(uv_timer_t *timer) {
    Process *p = static_cast<Process *>(timer->data);
    Daemon &d = daemon_of(reinterpret_cast<uv_handle_t *>(timer));
    const bool child = p->kind == Kind::kLibraryChild || p->kind == Kind::kForeignChild;
    if (child && !p->exited) {
        if (p->kill_stage == 1) {
            YAV_INFO("%s did not end %d ms after KILL; sending SIGTERM", p->address.c_str(), d.options.kill_grace_ms);
            signal_process(p, SIGTERM);
            p->kill_stage = 2;
            // The timer is one-shot (repeat 0), so the second stage needs a new start.
            uv_timer_start(timer, on_kill_timer, static_cast<uint64_t>(d.options.kill_grace_ms), 0);
        } else {
            YAV_INFO("%s did not end after SIGTERM; sending SIGKILL", p->address.c_str());
            signal_process(p, SIGKILL);
        }
        return;
    }
    if (p->kind == Kind::kAttached && p->member) {
        YAV_INFO("%s did not end %d ms after KILL; closing its connection", p->address.c_str(),
                 d.options.kill_grace_ms);
        close_stream(d, p);
    }
}

}  // namespace

Process *new_process(Daemon &d, Kind kind) {
    auto owned = std::make_unique<Process>();
    owned->kind = kind;
    owned->serial = d.next_serial++;
    Process *p = owned.get();
    // The list holds unique_ptrs, so p stays valid however the list grows.
    d.processes.push_back(std::move(owned));
    return p;
}

Process *find_member(Daemon &d, std::string_view address) {
    auto it = d.members.find(std::string(address));
    return it == d.members.end() ? nullptr : it->second;
}

// p->address must be set before this call. An existing entry for that address is replaced.
void add_member(Daemon &d, Process *p) {
    p->member = true;
    p->ended = false;
    d.members[p->address] = p;
}

// Records each address in the other's peers, which end_member later notifies. last_peer merely
// spares the set inserts while a keeps talking to the same partner.
void relate(Process *a, Process *b) {
    // Serials are never reused, so a match means the same pair as before.
    if (a == b || a->last_peer == b->serial) return;
    a->last_peer = b->serial;
    a->peers.insert(b->address);
    b->peers.insert(a->address);
}

bool speaks_packets(const Process &p) {
    return p.member && (p.kind == Kind::kLibraryChild || p.kind == Kind::kAttached);
}

// Reads the number before the '@': "4711@host" gives 4711. Parents without such a pid, "yav" among
// them, give 0.
long parent_pid(const Process &p) {
    if (p.parent.empty() || p.parent == "yav") return 0;
    char *end = nullptr;
    long pid = std::strtol(p.parent.c_str(), &end, 10);
    return (end && *end == '@' && pid > 0) ? pid : 0;
}

// Goes by exited, not by membership: a child whose end was reported but which still runs keeps its
// place in the count.
int running_children(const Daemon &d) {
    int count = 0;
    for (const auto &p : d.processes)
        if ((p->kind == Kind::kLibraryChild || p->kind == Kind::kForeignChild) && !p->exited) ++count;
    return count;
}

void end_member(Daemon &d, Process *p, const std::string &why) {
    if (!p->member || p->ended) return;
    p->ended = true;
    p->member = false;
    auto it = d.members.find(p->address);
    if (it != d.members.end() && it->second == p) d.members.erase(it);
    YAV_INFO("end of %s (%s): %s", p->address.c_str(), printable(p->program).c_str(), why.c_str());

    std::set<std::string> tell = p->peers;
    if (!p->parent.empty() && p->parent != "yav") tell.insert(p->parent);
    for (const auto &address : tell) {
        if (p->told.count(address)) continue;
        Process *q = next_hop(d, address);
        if (!q || (!speaks_packets(*q) && q->kind != Kind::kLink)) continue;
        reply(d, q, address, p->address, KIRV_SRVR_ERR);
    }
    link_forget(d, p);
    // Foreign programs it started lose their input with it.
    for (const auto &q : d.processes)
        if (q->kind == Kind::kForeignChild && q->member && q->invoker == p->address) finish_writing(d, q.get());
    if (p->kill_timer_open && p->kind == Kind::kAttached) uv_timer_stop(&p->kill_timer);
    close_files(p);
    monitor_forget(d, p);
    if (p == d.first) d.first_ended = true;
}

void start_kill_grace(Daemon &d, Process *p) {
    // A repeated request does not restart the grace period.
    if (p->kill_stage != 0) return;
    if (!p->kill_timer_open) {
        uv_timer_init(d.loop, &p->kill_timer);
        p->kill_timer.data = p;
        p->kill_timer_open = true;
        // Balanced by the decrement in handle_closed; uncounted, p would be freed while the timer
        // is still closing.
        ++p->open_handles;
    }
    p->kill_stage = 1;
    uv_timer_start(&p->kill_timer, on_kill_timer, static_cast<uint64_t>(d.options.kill_grace_ms), 0);
}

void close_process(Daemon &d, Process *p) {
    // A member closed by the daemon (a refused write, shutdown) ends as any
    // other process does: the others hear of it, and its address is free.
    if (p->member && !p->ended) end_member(d, p, "closed by the daemon");
    p->closing = true;
    for (Process *destination : p->waiting_on) destination->stalled.erase(p);
    p->waiting_on.clear();
    release_waiters(d, p);
    p->writer_open = false;
    p->reading = false;
    close_files(p);
    close_if_open(reinterpret_cast<uv_handle_t *>(&p->tcp));
    close_if_open(reinterpret_cast<uv_handle_t *>(&p->to_child));
    close_if_open(reinterpret_cast<uv_handle_t *>(&p->from_child));
    close_if_open(reinterpret_cast<uv_handle_t *>(&p->child_stderr));
    close_if_open(reinterpret_cast<uv_handle_t *>(&p->kill_timer));
    close_if_open(reinterpret_cast<uv_handle_t *>(&p->drain_timer));
    if (p->link) link_close_handles(d, p);
    close_if_open(reinterpret_cast<uv_handle_t *>(&p->idle_timer));
    // A running child keeps its process handle: closing it would leave the
    // child unreaped.  Its exit callback closes it.
    if (p->exited || p->pid <= 0) close_if_open(reinterpret_cast<uv_handle_t *>(&p->child));
    if (p->open_handles == 0) free_process(d, p);
}

void handle_closed(uv_handle_t *handle) {
    Process *p = static_cast<Process *>(handle->data);
    Daemon &d = daemon_of(handle);
    if (--p->open_handles == 0) free_process(d, p);
}

void maybe_finish(Daemon &d) {
    if (!d.shutting_down || !d.processes.empty()) return;
    // Nothing a child started outlives the daemon.
    signal_groups_left(d, SIGKILL);
    YAV_INFO("every process has ended; exiting with status %d", d.exit_code);
    for (uv_signal_t *s : {&d.sigterm, &d.sigint, &d.sighup, &d.sigusr1, &d.sigusr2})
        if (!uv_is_closing(reinterpret_cast<uv_handle_t *>(s))) uv_close(reinterpret_cast<uv_handle_t *>(s), nullptr);
    if (!uv_is_closing(reinterpret_cast<uv_handle_t *>(&d.flusher)))
        uv_close(reinterpret_cast<uv_handle_t *>(&d.flusher), nullptr);
    if (d.shutdown_timer_open && !uv_is_closing(reinterpret_cast<uv_handle_t *>(&d.shutdown_timer)))
        uv_close(reinterpret_cast<uv_handle_t *>(&d.shutdown_timer), nullptr);
    tcp_stop(d);
}

}  // namespace kirv::yav
