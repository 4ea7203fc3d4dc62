// engine_socket_test.cpp -- the send path on a socket channel, where the
// process's stderr goes to the daemon as STDERR packets through the
// forwarder thread: a program that writes a lot to stderr while it waits
// for an answer must not block on its own forwarder.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>

#include "wire/engine_peer_fixture.h"

namespace {

using kirv::test::ChildOptions;
using kirv::test::ChildProcess;
using kirv::test::Packet;

// SocketDaemon plays the daemon on the other end of the child's channel
// socket, keeping the STDERR lines apart from the other packets.
class SocketDaemon {
  public:
    ~SocketDaemon() {
        if (fd_ >= 0) ::close(fd_);
    }

    // start runs engine_peer with its channel on a socket whose other end
    // the test holds, and waits until the peer is ready.
    void start(const std::map<std::string, std::string> &environment = {}) {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        // The child's end must survive its exec.
        ::fcntl(ends[1], F_SETFD, 0);
        ChildOptions options;
        options.argv = {kirv::test::program_path("engine_peer"), "-yav_sockfd", std::to_string(ends[1])};
        options.environment = environment;
        bool started = child_.start(options);
        ::close(ends[1]);
        fd_ = ends[0];
        stream_.use(fd_, fd_);
        ASSERT_TRUE(started) << child_.error();
        own_ = kirv::test::address_of(child_.pid());
        ASSERT_TRUE(wait_stderr("ready -1")) << child_.running() << " " << child_.stderr_text();
    }
    const std::string &own() const { return own_; }

    void send(const std::string &bytes) { ASSERT_TRUE(stream_.send_raw(bytes)); }

    // next returns the next packet that is not a STDERR line; an empty one
    // when the channel ends or times out.
    Packet next() {
        Packet p;
        while (stream_.receive(&p)) {
            if (p.code != KIRV_STDERR) return p;
            keep_line(p);
        }
        return {};
    }

    // next_stderr returns the data of the next STDERR packet, skipping
    // every other packet; false when the channel ends or times out.
    bool next_stderr(std::string *line) {
        Packet p;
        while (stream_.receive(&p)) {
            if (p.code != KIRV_STDERR) continue;
            *line = p.text();
            return true;
        }
        return false;
    }

    // wait_stderr reads until a STDERR line holds text.
    bool wait_stderr(const std::string &text) {
        Packet p;
        while (stderr_.find(text) == std::string::npos) {
            if (!stream_.receive(&p)) return false;
            if (p.code == KIRV_STDERR) keep_line(p);
        }
        return true;
    }

  private:
    void keep_line(const Packet &p) {
        if (p.has_data) stderr_ += p.text() + "\n";
    }
    ChildProcess child_;
    std::string own_;
    int fd_ = -1;
    kirv::test::PacketStream stream_;
    std::string stderr_;
};

TEST(SocketChannel, StderrWrittenDuringAWaitDoesNotBlockTheProgram) {
    SocketDaemon daemon;
    // The IPC trace writes a line to stderr for every packet the wait reads.
    ASSERT_NO_FATAL_FAILURE(daemon.start({{"VANTIX_DEBUG_MODE", "ipc"}}));
    const std::string own = daemon.own();
    const std::string peer = "77@peer";

    // A command from a peer the child does not know yet: it asks its
    // daemon who that is, acknowledges, and sends a CMD of its own.
    daemon.send(kirv::packet::frame_to_string(own, peer, KIRV_CMD, "send 7 hello"));
    Packet got = daemon.next();
    ASSERT_EQ(got.category, "QUERYP?");
    daemon.send(kirv::packet::frame_to_string(own, "yav", KIRV_QUERYP, "tester 77@peer IDLE 0"));
    got = daemon.next();
    ASSERT_EQ(got.category, "ACK");
    got = daemon.next();
    ASSERT_EQ(got.category, "CMD");

    // While it waits for the ACK, hundreds of packets are queued and traced:
    // far more stderr than the forwarder's pipe holds.
    std::string burst;
    for (int i = 0; i < 1000; ++i) burst += kirv::packet::frame_to_string(own, peer, KIRV_DATA, "q");
    burst += kirv::packet::frame_to_string(own, peer, KIRV_ACK);
    daemon.send(burst);
    EXPECT_TRUE(daemon.wait_stderr("result send 1 0"));
}

TEST(SocketChannel, LongStderrLinesArriveInPacketsOf511Characters) {
    SocketDaemon daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.start());
    const std::string own = daemon.own();

    // Each line is written with a carriage return in its middle, which is
    // dropped; a line ends at its line feed or at 511 characters.
    struct Case {
        int characters;
        std::vector<std::string> packets;
    };
    const Case cases[] = {
        {600, {std::string(300, 'a') + std::string(211, 'b'), std::string(89, 'b')}},
        {510, {std::string(255, 'a') + std::string(255, 'b')}},
        {1100, {std::string(511, 'a'), std::string(39, 'a') + std::string(472, 'b'), std::string(78, 'b')}},
    };
    const std::string peer = "77@peer";
    bool first = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.characters);
        // The instruction runs in the child's callback; its ACK is skipped
        // by next_stderr.
        daemon.send(kirv::packet::frame_to_string(own, peer, KIRV_CMD, "longline " + std::to_string(c.characters)));
        if (first) {
            // The peer is new to the child: it asks its daemon who that is.
            ASSERT_EQ(daemon.next().category, "QUERYP?");
            daemon.send(kirv::packet::frame_to_string(own, "yav", KIRV_QUERYP, "tester 77@peer IDLE 0"));
            first = false;
        }
        for (const std::string &expected : c.packets) {
            std::string line;
            ASSERT_TRUE(daemon.next_stderr(&line));
            // Callback reports ("cb ...") come on stderr too; skip them.
            while (line.rfind("cb ", 0) == 0) ASSERT_TRUE(daemon.next_stderr(&line));
            EXPECT_EQ(line.size(), expected.size());
            EXPECT_EQ(line, expected);
        }
    }
}

}  // namespace
