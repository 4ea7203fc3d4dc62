// service_signals.cpp -- the signals an operator sends a running daemon:
// SIGHUP reopens the log (after it was rotated), SIGUSR1 logs the process
// list, SIGUSR2 is logged and ignored.  SIGTERM and SIGINT belong to shutdown.
#include <signal.h>

#include "yav.h"

namespace kirv::yav {

namespace {

Daemon &daemon_of(uv_handle_t *handle) { return *static_cast<Daemon *>(handle->loop->data); }

void on_signal(uv_signal_t *handle, int signal_number) {
    Daemon &d = daemon_of(reinterpret_cast<uv_handle_t *>(handle));
    switch (signal_number) {
    case SIGHUP: log_reopen(); return;
    case SIGUSR1: {
        YAV_INFO("SIGUSR1: %zu members, %d children running", d.members.size(), running_children(d));
        for (const auto &p : d.processes)
            if (p->member)
                YAV_INFO("  %s %s %s parent %s", p->program.c_str(), p->address.c_str(), p->status.c_str(),
                         p->parent.empty() ? "-" : p->parent.c_str());
        return;
    }
    default: YAV_WARNING("signal %d ignored", signal_number); return;
    }
}

}  // namespace

void service_signals_install(Daemon &d) {
    for (auto [handle, number] : {std::pair{&d.sighup, SIGHUP}, std::pair{&d.sigusr1, SIGUSR1},
                                  std::pair{&d.sigusr2, SIGUSR2}}) {
        uv_signal_init(d.loop, handle);
        uv_signal_start(handle, on_signal, number);
        // A signal that may come never keeps the loop alive.
        uv_unref(reinterpret_cast<uv_handle_t *>(handle));
    }
}

}  // namespace kirv::yav
