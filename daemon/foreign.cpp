// foreign.cpp -- programs that do not speak packets: DATA for them becomes
// their stdin, their output comes back to the invoker as DATA (I/O modes 0,
// 1 and 3), INTR and KILL become signals.
#include <signal.h>

#include "yav.h"

namespace kirv::yav {

namespace {

// Output read from a program goes through forward to its invoker, and reading stops once
// send_packet has made the program wait for that invoker; foreign_resume starts it again when
// nothing is left to wait for. In the other direction foreign_deliver turns a routed packet into
// plain stdin bytes or a signal. The process is closed only by foreign_outputs_changed, which
// needs its exit and the end of both outputs, in whatever order these come.
Daemon &daemon_of(uv_handle_t *handle) { return *static_cast<Daemon *>(handle->loop->data); }

// Shared by all the streams read here, so a callback must be done with the bytes, or have copied
// them, before it returns; forward copies them into a packet.
char g_output_buffer[1 << 16];

void allocate(uv_handle_t *, std::size_t, uv_buf_t *buffer) {
    buffer->base = g_output_buffer;
    buffer->len = sizeof g_output_buffer;
}

// forward hands output bytes to the invoker as one DATA packet.  An invoker
// that does not read makes the program wait, as any sender would.
void forward(Daemon &d, Process *p, uv_stream_t *stream, const char *bytes, std::size_t count) {
    Process *invoker = next_hop(d, p->invoker);
    if (!invoker || (!speaks_packets(*invoker) && invoker->kind != Kind::kLink)) {
        YAV_DEBUG("%s: %zu bytes of output dropped, its invoker is gone", p->address.c_str(), count);
        return;
    }
    send_packet(d, invoker, packet::frame_to_string(p->invoker, p->address, KIRV_DATA,
                                                    std::string_view(bytes, count), true),
                p);
    if (!p->waiting_on.empty()) {
        uv_read_stop(reinterpret_cast<uv_stream_t *>(&p->from_child));
        if (p->io_mode == 1) uv_read_stop(reinterpret_cast<uv_stream_t *>(&p->child_stderr));
        p->reading = false;
    }
    (void)stream;
}

void on_stdout(uv_stream_t *stream, ssize_t count, const uv_buf_t *buffer) {
    Process *p = static_cast<Process *>(stream->data);
    Daemon &d = daemon_of(reinterpret_cast<uv_handle_t *>(stream));
    // Any negative count ends the stream, a read error as well as end of file. The flag must be
    // set before foreign_outputs_changed, which tests it.
    if (count < 0) {
        if (p->io_mode == 3) log_child_lines(p, &p->stdout_partial, nullptr, 0, true);
        p->stdout_eof = true;
        uv_close(reinterpret_cast<uv_handle_t *>(stream), handle_closed);
        foreign_outputs_changed(d, p);
        return;
    }
    // In libuv a count of 0 means that nothing can be read just now, not the end of the stream.
    if (count == 0) return;
    if (p->io_mode == 3) {
        log_child_lines(p, &p->stdout_partial, buffer->base, static_cast<std::size_t>(count), false);
        return;
    }
    forward(d, p, stream, buffer->base, static_cast<std::size_t>(count));
}

void on_stderr_data(uv_stream_t *stream, ssize_t count, const uv_buf_t *buffer) {
    Process *p = static_cast<Process *>(stream->data);
    Daemon &d = daemon_of(reinterpret_cast<uv_handle_t *>(stream));
    if (count < 0) {
        p->stderr_eof = true;
        uv_close(reinterpret_cast<uv_handle_t *>(stream), handle_closed);
        foreign_outputs_changed(d, p);
        return;
    }
    if (count > 0) forward(d, p, stream, buffer->base, static_cast<std::size_t>(count));
}

// Checks each pipe by itself, because on a resume one of them may have ended while the other still
// has output.
void start_output(Process *p) {
    if (!p->stdout_eof && !uv_is_closing(reinterpret_cast<uv_handle_t *>(&p->from_child)))
        uv_read_start(reinterpret_cast<uv_stream_t *>(&p->from_child), allocate, on_stdout);
    if (p->io_mode == 1 && !p->stderr_eof && !uv_is_closing(reinterpret_cast<uv_handle_t *>(&p->child_stderr)))
        uv_read_start(reinterpret_cast<uv_stream_t *>(&p->child_stderr), allocate, on_stderr_data);
    p->reading = true;
}

}  // namespace

void foreign_start(Daemon &, Process *p) {
    // The stream side reads nothing: foreign output is not packets.
    p->reader = nullptr;
    if (p->io_mode != 1) read_child_stderr_to_log(p);
    start_output(p);
}

void foreign_resume(Process *p) {
    if (!p->closing && p->waiting_on.empty()) start_output(p);
}

void foreign_outputs_changed(Daemon &d, Process *p) {
    // Exit alone is not enough: output written just before it may still be in the pipes and has to
    // reach the invoker before the end is reported. A descendant that holds a pipe open delays the
    // end in the same way.
    if (!p->exited || !p->stdout_eof || !p->stderr_eof) return;
    std::string why = p->term_signal ? "killed by signal " + std::to_string(p->term_signal)
                                     : "exited with status " + std::to_string(p->exit_status);
    end_member(d, p, why);
    close_process(d, p);
}

void foreign_deliver(Daemon &d, Process *from, Process *to, int category, const packet::Split &split) {
    switch (category) {
    case KIRV_DATA: {
        // The data length found by splitting includes the packet's padding;
        // those (at most 3) NULs are not the program's input.
        std::size_t length = split.data ? static_cast<std::size_t>(split.data_length) : 0;
        for (int i = 0; i < 3 && length > 0 && split.data[length - 1] == '\0'; ++i) --length;
        if (length > 0) send_packet(d, to, std::string(split.data, length), from);
        return;
    }
    case KIRV_INTR:
        YAV_INFO("INTR for foreign %s: SIGINT", to->address.c_str());
        signal_process(to, SIGINT);
        return;
    case KIRV_KILL:
        YAV_INFO("KILL for foreign %s: SIGTERM", to->address.c_str());
        signal_process(to, SIGTERM);
        start_kill_grace(d, to);
        to->kill_stage = 2;
        return;
    default:
        YAV_INFO("%s sent %s to foreign %s; a foreign program takes only DATA, INTR and KILL", from->address.c_str(),
                 split.category_name, to->address.c_str());
    }
}

}  // namespace kirv::yav
