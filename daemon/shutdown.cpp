// shutdown.cpp -- ending the daemon cleanly: on SIGTERM, SIGINT or the end of
// the first program every process is told SRVR_ERR from "yav" and loses its
// input; what has not ended after the grace period gets SIGTERM, then SIGKILL.
#include <signal.h>

#include <vector>

#include "yav.h"

namespace kirv::yav {

namespace {

// 1 while processes may end by themselves, 2 after SIGTERM, 3 after SIGKILL.
int g_stage = 0;

Daemon &daemon_of(uv_handle_t *handle) { return *static_cast<Daemon *>(handle->loop->data); }

void signal_children(Daemon &d, int signal_number) {
    for (const auto &p : d.processes)
        if ((p->kind == Kind::kLibraryChild || p->kind == Kind::kForeignChild) && !p->exited)
            signal_process(p.get(), signal_number);
    signal_groups_left(d, signal_number);
}

void on_shutdown_timer(uv_timer_t *timer) {
    Daemon &d = daemon_of(reinterpret_cast<uv_handle_t *>(timer));
    if (g_stage == 1) {
        YAV_INFO("%d children still run %d ms into shutdown; sending SIGTERM", running_children(d),
                 d.options.kill_grace_ms);
        // Connections that did not take their last bytes are not waited for.
        std::vector<Process *> connections;
        for (const auto &p : d.processes)
            if (p->kind == Kind::kConnection || p->kind == Kind::kAttached) connections.push_back(p.get());
        for (Process *p : connections)
            if (!p->closing) close_process(d, p);
        signal_children(d, SIGTERM);
        g_stage = 2;
        uv_timer_start(timer, on_shutdown_timer, static_cast<uint64_t>(d.options.kill_grace_ms), 0);
    } else if (g_stage == 2) {
        YAV_INFO("%d children still run after SIGTERM; sending SIGKILL", running_children(d));
        signal_children(d, SIGKILL);
        g_stage = 3;
    }
}

void on_signal(uv_signal_t *handle, int signal_number) {
    Daemon &d = daemon_of(reinterpret_cast<uv_handle_t *>(handle));
    if (d.shutting_down) {
        // A second signal means "now": nothing more is waited for.
        YAV_INFO("signal %d during shutdown; killing what remains", signal_number);
        g_stage = 2;
        on_shutdown_timer(&d.shutdown_timer);
        return;
    }
    begin_shutdown(d, signal_number == SIGTERM ? "SIGTERM" : "SIGINT");
}

}  // namespace

void shutdown_install(Daemon &d) {
    for (auto [handle, number] : {std::pair{&d.sigterm, SIGTERM}, std::pair{&d.sigint, SIGINT}}) {
        uv_signal_init(d.loop, handle);
        uv_signal_start(handle, on_signal, number);
    }
}

void begin_shutdown(Daemon &d, const char *why) {
    if (d.shutting_down) return;
    d.shutting_down = true;
    g_stage = 1;
    YAV_INFO("shutting down (%s): telling %zu processes", why, d.members.size());
    tcp_stop(d);
    // Telling and closing may free processes only from close callbacks, which
    // run later on the loop, so the pointers stay valid for this walk.
    std::vector<Process *> all;
    for (const auto &p : d.processes) all.push_back(p.get());
    for (Process *p : all) {
        if (p->closing) continue;
        if (speaks_packets(*p)) reply(d, p, p->address, "yav", KIRV_SRVR_ERR);
        finish_writing(d, p);
    }
    // What exited children left running has no one else to tell it.
    signal_groups_left(d, SIGTERM);
    uv_timer_init(d.loop, &d.shutdown_timer);
    d.shutdown_timer_open = true;
    uv_timer_start(&d.shutdown_timer, on_shutdown_timer, static_cast<uint64_t>(d.options.kill_grace_ms), 0);
    maybe_finish(d);
}

}  // namespace kirv::yav
