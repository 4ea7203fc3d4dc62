// connection.cpp -- the byte streams of members: reading whole packets off
// pipes and sockets, per-destination output queues, and backpressure (a sender
// waits while a destination it wrote to holds more than the cap).
#include <algorithm>

#include "yav.h"

namespace kirv::yav {

namespace {

// One read buffer serves every stream: libuv hands it to read_cb before the
// next allocation, and the decoder copies what it keeps.
char g_read_buffer[1 << 16];

struct WriteRequest {
    uv_write_t request;
    std::string bytes;
};

Daemon &daemon_of(uv_handle_t *handle) { return *static_cast<Daemon *>(handle->loop->data); }

const char *who(const Process *p) { return p->address.empty() ? "a connection" : p->address.c_str(); }

void allocate(uv_handle_t *, std::size_t, uv_buf_t *buffer) {
    buffer->base = g_read_buffer;
    buffer->len = sizeof g_read_buffer;
}

// A batch larger than this is written at once instead of at the loop turn's end.
constexpr std::size_t kFlushAt = 1 << 18;

void flush(Daemon &d, Process *p, bool direct);

void stop_reading(Process *p) {
    if (p->reading) uv_read_stop(p->reader);
    p->reading = false;
}

// take_packets routes what the decoder holds until the sender must wait.
void take_packets(Daemon &d, Process *p) {
    std::string raw;
    while (!p->closing && p->waiting_on.empty()) {
        auto status = p->decoder.next(&raw);
        if (status == packet::StreamDecoder::Status::kNeedMore) return;
        if (status == packet::StreamDecoder::Status::kBadLength) {
            YAV_ERROR("%s sent a bad length field; its stream is out of step, closing it",
                      p->address.empty() ? "a connection" : p->address.c_str());
            close_stream(d, p);
            return;
        }
        p->active_ms = uv_now(d.loop);
        route_packet(d, p, std::move(raw));
    }
}

void on_read(uv_stream_t *stream, ssize_t count, const uv_buf_t *buffer) {
    Process *p = static_cast<Process *>(stream->data);
    Daemon &d = daemon_of(reinterpret_cast<uv_handle_t *>(stream));
    if (count < 0) {
        if (count != UV_EOF)
            YAV_INFO("read from %s failed: %s", p->address.empty() ? "a connection" : p->address.c_str(),
                     uv_strerror(static_cast<int>(count)));
        p->stdout_eof = true;
        close_stream(d, p);
        return;
    }
    if (count == 0) return;
    if (p->kind == Kind::kLink) link_heard(d, p);
    // A packet begun now has the idle time-out to be finished.
    if (p->decoder.buffered() == 0) p->active_ms = uv_now(d.loop);
    p->decoder.feed(buffer->base, static_cast<std::size_t>(count));
    idle_watch(d, p);
    take_packets(d, p);
    if (!p->waiting_on.empty()) stop_reading(p);
}

void close_writer_when_flushed(Process *p) {
    if (!p->shutdown_after_flush || !p->writer_open || queued_bytes(p) != 0) return;
    // Our own stdin/stdout as a link is a connection too: done once written.
    if (p->kind == Kind::kConnection || p->kind == Kind::kAttached || (p->kind == Kind::kLink && p->pid <= 0)) {
        close_process(*static_cast<Daemon *>(p->writer->loop->data), p);
        return;
    }
    p->writer_open = false;
    uv_close(reinterpret_cast<uv_handle_t *>(&p->to_child), handle_closed);
}

// written follows every completed write: senders waiting on p go on once
// its queue is half drained, and a closing input is closed when empty.
void written(Daemon &d, Process *p) {
    if (!p->stalled.empty() && queued_bytes(p) < d.options.queue_cap / 2) release_waiters(d, p);
    if (p->monitor) monitor_drained(d, p);
    close_writer_when_flushed(p);
}

void on_written(uv_write_t *request, int status) {
    auto *write = reinterpret_cast<WriteRequest *>(request);
    uv_stream_t *stream = request->handle;
    Process *p = static_cast<Process *>(stream->data);
    Daemon &d = daemon_of(reinterpret_cast<uv_handle_t *>(stream));
    delete write;
    if (status == UV_ECANCELED) return;
    if (status < 0) {
        YAV_INFO("write to %s failed: %s", p->address.empty() ? "a connection" : p->address.c_str(),
                 uv_strerror(status));
        if (!p->closing) stream_broken(d, p);
        return;
    }
    written(d, p);
}

// flush writes p's outbox.  At the end of a loop turn (direct) it first
// writes straight into the kernel, which takes the whole batch in the
// usual case without a request or a change to the poll set.
void flush(Daemon &d, Process *p, bool direct) {
    if (p->outbox.empty()) return;
    if (!p->writer_open || p->closing) {
        p->outbox.clear();
        return;
    }
    if (direct && uv_stream_get_write_queue_size(p->writer) == 0) {
        uv_buf_t all = uv_buf_init(p->outbox.data(), static_cast<unsigned>(p->outbox.size()));
        int n = uv_try_write(p->writer, &all, 1);
        if (n == static_cast<int>(p->outbox.size())) {
            p->outbox.clear();
            written(d, p);
            return;
        }
        if (n > 0) {
            p->outbox.erase(0, static_cast<std::size_t>(n));
        } else if (n != UV_EAGAIN) {
            YAV_INFO("write to %s failed: %s", p->address.empty() ? "a connection" : p->address.c_str(),
                     uv_strerror(n));
            p->outbox.clear();
            stream_broken(d, p);
            return;
        }
    }
    auto *write = new WriteRequest;
    write->bytes.swap(p->outbox);
    uv_buf_t buffer = uv_buf_init(write->bytes.data(), static_cast<unsigned>(write->bytes.size()));
    int r = uv_write(&write->request, p->writer, &buffer, 1, on_written);
    if (r != 0) {
        delete write;
        YAV_INFO("write to %s failed: %s", p->address.c_str(), uv_strerror(r));
        stream_broken(d, p);
    }
}

void on_prepare(uv_prepare_t *handle) {
    Daemon &d = *static_cast<Daemon *>(handle->loop->data);
    // Writing may end processes, whose ends add packets: take turns until none.
    while (!d.dirty.empty()) {
        std::vector<Process *> batch;
        batch.swap(d.dirty);
        for (Process *p : batch) flush(d, p, true);
    }
}

}  // namespace

std::size_t queued_bytes(const Process *p) {
    return p->writer_open ? uv_stream_get_write_queue_size(p->writer) + p->outbox.size() : 0;
}

void connection_init(Daemon &d) {
    uv_prepare_init(d.loop, &d.flusher);
    uv_prepare_start(&d.flusher, on_prepare);
    // It runs only when the loop turns anyway; it keeps nothing alive.
    uv_unref(reinterpret_cast<uv_handle_t *>(&d.flusher));
}

void connection_forget(Daemon &d, Process *p) {
    d.dirty.erase(std::remove(d.dirty.begin(), d.dirty.end(), p), d.dirty.end());
    p->outbox.clear();
}

void connection_start_reading(Daemon &, Process *p) {
    if (p->kind == Kind::kForeignChild) {
        foreign_resume(p);
        return;
    }
    if (p->reading || p->closing || !p->reader) return;
    if (uv_read_start(p->reader, allocate, on_read) == 0) p->reading = true;
}

void send_packet(Daemon &d, Process *to, std::string bytes, Process *cause) {
    if (!to->writer_open || to->closing) {
        YAV_DEBUG("dropped %zu bytes for %s: its input is closed", bytes.size(), to->address.c_str());
        return;
    }
    if (to->outbox.empty()) {
        d.dirty.push_back(to);
        to->outbox = std::move(bytes);  // the common case, one packet per turn: no copy
    } else {
        to->outbox += bytes;
    }
    if (to->outbox.size() >= kFlushAt) flush(d, to, false);
    if (cause && !cause->closing && queued_bytes(to) > d.options.queue_cap) {
        if (cause->waiting_on.insert(to).second) {
            to->stalled.insert(cause);
            YAV_DEBUG("%s waits: %zu bytes queued for %s", who(cause), queued_bytes(to), who(to));
        }
    }
}

void reply(Daemon &d, Process *to, std::string_view destination, std::string_view source, int category,
           std::string_view data, bool has_data) {
    std::string bytes = packet::frame_to_string(destination, source, category, data, has_data && !data.empty());
    if (bytes.empty()) {
        YAV_ERROR("reply %s to %s would be too long; not sent", packet::category_name(category),
                  std::string(destination).c_str());
        return;
    }
    // A requester that asks faster than it reads waits for its own queue
    // like any other sender: yav's answers are bounded by the same cap.
    send_packet(d, to, std::move(bytes), to);
}

void release_waiters(Daemon &d, Process *p) {
    std::set<Process *> senders;
    senders.swap(p->stalled);
    for (Process *sender : senders) {
        sender->waiting_on.erase(p);
        if (!sender->waiting_on.empty() || sender->closing) continue;
        YAV_DEBUG("%s goes on", sender->address.c_str());
        take_packets(d, sender);
        if (sender->waiting_on.empty()) connection_start_reading(d, sender);
    }
}

void close_stream(Daemon &d, Process *p) {
    if (p->kind == Kind::kLink) {
        link_lost(d, p, "its stream ended");
        return;
    }
    stop_reading(p);
    for (Process *destination : p->waiting_on) destination->stalled.erase(p);
    p->waiting_on.clear();
    if (p->kind == Kind::kConnection || p->kind == Kind::kAttached) {
        if (p->member) end_member(d, p, "connection closed");
        close_process(d, p);
        return;
    }
    // A child: its packet stream is over, the process itself may still run.
    if (p->member) {
        std::string why = "closed its output";
        if (p->exited)
            why = p->term_signal ? "killed by signal " + std::to_string(p->term_signal)
                                 : "exited with status " + std::to_string(p->exit_status);
        end_member(d, p, why);
    }
    release_waiters(d, p);
    if (!uv_is_closing(reinterpret_cast<uv_handle_t *>(&p->from_child)))
        uv_close(reinterpret_cast<uv_handle_t *>(&p->from_child), handle_closed);
    if (p->writer_open) {
        p->writer_open = false;
        uv_close(reinterpret_cast<uv_handle_t *>(&p->to_child), handle_closed);
    }
}

void stream_broken(Daemon &d, Process *p) {
    // A foreign program that closed its stdin may still produce output.
    if (p->kind == Kind::kForeignChild) {
        if (p->writer_open) {
            p->writer_open = false;
            uv_close(reinterpret_cast<uv_handle_t *>(&p->to_child), handle_closed);
        }
        release_waiters(d, p);
        return;
    }
    close_stream(d, p);
}

void finish_writing(Daemon &, Process *p) {
    p->shutdown_after_flush = true;
    close_writer_when_flushed(p);
}

}  // namespace kirv::yav
