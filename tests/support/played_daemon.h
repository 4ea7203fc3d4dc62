// played_daemon.h -- a program under test started as a child with its
// channel on pipes, the test playing its daemon and its parent byte by byte:
// packets written to the child's stdin, the child's packets read whole from
// its stdout, its report lines read from its stderr, every wait with a
// deadline that fails the test instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/packet_stream.h"

namespace kirv::test {

// kParent is the address the test speaks from as the program's parent; its
// host is no real host, so it never collides with a child's address.
inline const std::string kParent = "4242@testhost";

// PlayedProgram says how to start the program under test.  Its arguments
// stand before the channel options, the trailing ones after them.
struct PlayedProgram {
    std::string program;  // a program of tests/programs
    std::vector<std::string> arguments;
    std::vector<std::string> trailing;
    std::map<std::string, std::string> environment;
    std::vector<std::string> unset_environment;
    std::string work_dir;                 // empty: the test's
    std::string parent_name = "tester";   // the program name the child is told its parent has
    bool channel = true;                  // false: no channel options, the program's stdout is still read
    bool stdin_ended = false;             // stdin is /dev/null, at its end from the start
};

class PlayedDaemon {
  public:
    PlayedDaemon() = default;
    virtual ~PlayedDaemon();
    PlayedDaemon(const PlayedDaemon &) = delete;
    PlayedDaemon &operator=(const PlayedDaemon &) = delete;

    // start runs the program; a later start ends the earlier child first.
    ::testing::AssertionResult start(const PlayedProgram &program);
    bool started() const { return child_ != nullptr; }
    // own is the child's address, "pid@host".
    const std::string &own() const { return own_; }
    ChildProcess &child() { return *child_; }
    PacketStream &channel() { return channel_; }

    // send writes a packet to the child from source, data present when not empty.
    void send(int category, const std::string &data = {}, const std::string &source = kParent);
    // send_from writes a packet from source; data given means data present.
    void send_from(const std::string &source, int category);
    void send_from(const std::string &source, int category, const std::string &data);
    void send_raw(const std::string &bytes);

    // next reads the child's next packet whole.
    ::testing::AssertionResult next(Packet *packet, Deadline deadline = deadline_in(kDefaultWait));
    // expect reads the next packet and compares it byte for byte with the
    // framing of the given parts, padding included.
    ::testing::AssertionResult expect(const std::string &destination, const std::string &source, int category,
                                      const std::string &data = {}, bool has_data = false);
    // expect_to_parent: the usual packet, from the child to its parent.
    ::testing::AssertionResult expect_to_parent(int category, const std::string &data = {}, bool has_data = false) {
        return expect(kParent, own_, category, data, has_data);
    }

    // expect_line waits for text on the child's stderr after what earlier
    // lines consumed, and consumes up to the end of its line; last_line is
    // what followed text on that line.
    ::testing::AssertionResult expect_line(const std::string &text);
    const std::string &last_line() const { return last_line_; }
    // expect_report waits for the whole line anywhere in the child's stderr.
    ::testing::AssertionResult expect_report(const std::string &line);
    // rest_of_stderr reads stderr until the child's end and returns what no
    // line consumed yet.
    std::string rest_of_stderr();
    // stderr_read is the child's stderr as far as it has been read; cursor
    // is where the next expect_line starts.
    const std::string &stderr_read() const { return child_->stderr_read(); }
    std::size_t cursor() const { return cursor_; }

    // finish lets the program end: its input ends, its packets are read to
    // the end, and its exit code says whether every check it made held.
    void finish();

  private:
    std::unique_ptr<ChildProcess> child_;
    std::string own_;
    PacketStream channel_;
    std::size_t cursor_ = 0;
    std::string last_line_;
};

}  // namespace kirv::test
