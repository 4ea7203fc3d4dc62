// packet_stream.cpp -- reading, writing and comparing whole packets on a descriptor.
#include "support/packet_stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kirv::test {

std::vector<std::string> items(const std::string &data) {
    constexpr std::size_t kDigits = packet::kItemDigits;
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at + kDigits <= data.size() && data[at] != '\0') {
        std::size_t n = std::stoul(data.substr(at, kDigits));
        if (at + kDigits + n > data.size()) break;
        out.push_back(data.substr(at + kDigits, n));
        at += kDigits + n;
    }
    return out;
}

bool parse_packet(const std::string &raw, Packet *packet) {
    if (raw.size() < static_cast<std::size_t>(packet::kLengthDigits)) return false;
    const std::size_t n = raw.size() - packet::kLengthDigits;
    // split wants a NUL at body[n]; the slack is what every reader allocates.
    std::string body = raw.substr(packet::kLengthDigits);
    body.append(packet::kReadSlack, '\0');
    packet::Split split;
    if (packet::split(body.data(), n, &split) != packet::SplitResult::kOk) return false;
    packet->raw = raw;
    packet->destination = split.destination;
    packet->source = split.source;
    packet->category = split.category_name;
    packet->code = packet::category_code(split.category_name);
    packet->has_data = split.data != nullptr;
    packet->data = split.data ? std::string(split.data, static_cast<std::size_t>(split.data_length)) : std::string();
    return true;
}

void PacketStream::use(int read_fd, int write_fd) {
    in_ = read_fd;
    out_ = write_fd;
    decoder_ = packet::StreamDecoder();
}

bool PacketStream::send_raw(const std::string &bytes) {
    if (out_ < 0) return false;
    std::size_t done = 0;
    bool socket = true;
    while (done < bytes.size()) {
        // A socket whose peer is gone must fail the send, not raise SIGPIPE.
        ssize_t n = socket ? ::send(out_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                           : ::write(out_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == ENOTSOCK && socket) {
            socket = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool PacketStream::send(const std::string &destination, const std::string &source, int category) {
    return send_raw(packet::frame_to_string(destination, source, category));
}

bool PacketStream::send(const std::string &destination, const std::string &source, int category,
                        const std::string &data) {
    return send_raw(packet::frame_to_string(destination, source, category, data, true));
}

bool PacketStream::fill(Deadline deadline) {
    if (in_ < 0 || !wait_readable(in_, deadline)) return false;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(in_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        decoder_.feed(buffer, static_cast<std::size_t>(got));
        return true;
    }
}

bool PacketStream::receive(Packet *packet, Deadline deadline) {
    for (;;) {
        std::string raw;
        switch (decoder_.next(&raw)) {
        case packet::StreamDecoder::Status::kPacket:
            return parse_packet(raw, packet);
        case packet::StreamDecoder::Status::kBadLength:
            return false;
        case packet::StreamDecoder::Status::kNeedMore:
            if (!fill(deadline)) return false;
        }
    }
}

::testing::AssertionResult PacketStream::expect_raw(const std::string &raw, Deadline deadline) {
    Packet got;
    if (!receive(&got, deadline)) return ::testing::AssertionFailure() << "no packet; expected [" << raw << "]";
    if (got.raw != raw)
        return ::testing::AssertionFailure() << "got [" << got.raw << "] (" << got.raw.size() << " bytes), expected ["
                                             << raw << "] (" << raw.size() << " bytes)";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult PacketStream::expect(const std::string &destination, const std::string &source,
                                                int category, const std::string &data, bool has_data,
                                                Deadline deadline) {
    return expect_raw(packet::frame_to_string(destination, source, category, data, has_data), deadline);
}

bool PacketStream::wait_closed(Deadline deadline) {
    for (;;) {
        if (in_ < 0 || !wait_readable(in_, deadline)) return false;
        if (!fill(deadline)) return true;
    }
}

bool PacketStream::nothing_more() {
    if (decoder_.buffered() != 0) return false;
    pollfd p{in_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

}  // namespace kirv::test
