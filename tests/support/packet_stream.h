// packet_stream.h -- packets as a test sees them on a descriptor: the one
// Packet type of every fixture, read whole through the library's stream
// decoder, and a PacketStream that sends, receives and compares them, every
// wait with a deadline that fails the test instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packet/packet.h"
#include "support/child_process.h"

namespace kirv::test {

// Packet is one packet as read from the wire.  data holds the bytes after
// the category with the padding NULs; text() is the data up to its first NUL.
struct Packet {
    std::string raw;  // the whole packet, length field included
    std::string destination, source;
    std::string category;  // the category word as it came
    int code = 0;          // the category's number; 0 for a word that names none
    std::string data;
    bool has_data = false;
    std::string text() const { return data.substr(0, data.find('\0')); }
};

// items splits the data of a gathered DATA packet into its items ("%06d"
// count, then the bytes); the padding after the last item is ignored.
std::vector<std::string> items(const std::string &data);

// parse_packet splits whole packet bytes into a Packet; false when malformed.
bool parse_packet(const std::string &raw, Packet *packet);

// PacketStream speaks packets over a pair of descriptors it does not own
// (one socket twice, or the two pipes of a child's channel).  Bytes read
// past one packet wait for the next receive.
class PacketStream {
  public:
    PacketStream() = default;
    PacketStream(int read_fd, int write_fd) { use(read_fd, write_fd); }
    // use starts over on new descriptors; what was read ahead is dropped.
    void use(int read_fd, int write_fd);
    void forget() { use(-1, -1); }

    bool send_raw(const std::string &bytes);
    // send frames one packet; data given means data present.
    bool send(const std::string &destination, const std::string &source, int category);
    bool send(const std::string &destination, const std::string &source, int category, const std::string &data);
    // receive reads one whole packet; false at the end, at the deadline or
    // on a length field out of step.
    bool receive(Packet *packet, Deadline deadline = deadline_in(kDefaultWait));
    // expect reads one packet and compares its bytes with the framing of
    // the given parts, padding included.
    ::testing::AssertionResult expect(const std::string &destination, const std::string &source, int category,
                                      const std::string &data = {}, bool has_data = false,
                                      Deadline deadline = deadline_in(kDefaultWait));
    ::testing::AssertionResult expect_raw(const std::string &raw, Deadline deadline = deadline_in(kDefaultWait));
    // wait_closed is true once the other end closes.
    bool wait_closed(Deadline deadline = deadline_in(kDefaultWait));
    // nothing_more is true when no further byte is there right now.
    bool nothing_more();

  private:
    // fill waits for more bytes; false at the end or the deadline.
    bool fill(Deadline deadline);
    int in_ = -1, out_ = -1;
    packet::StreamDecoder decoder_;
};

}  // namespace kirv::test
