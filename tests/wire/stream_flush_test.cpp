// stream_flush_test.cpp -- gathered stream items are never stranded: a
// sender that stops calling the library after its items still delivers
// them, through the stream flush timer or through kirv_flush.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/utsname.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "packet/packet.h"
#include "support/child_process.h"
#include "support/yav_fixture.h"

namespace {

using kirv::test::ChildProcess;
using kirv::test::deadline_in;
using kirv::test::kDefaultWait;
using kirv::test::Packet;

const std::string kParent = "4242@testhost";

// items cuts DATA packet data into its "%06d"-framed items (padding dropped).
std::vector<std::string> items(const std::string &data) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at + 6 <= data.size() && data[at] != '\0') {
        std::size_t n = std::stoul(data.substr(at, 6));
        out.push_back(data.substr(at + 6, n));
        at += 6 + n;
    }
    return out;
}

// Sender is stream_pause as a child of the test, the test playing both its
// daemon and its parent.
struct Sender {
    explicit Sender(const std::map<std::string, std::string> &environment, std::vector<std::string> args = {}) {
        kirv::test::ChildOptions options;
        options.argv = {kirv::test::program_path("stream_pause")};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.argv.insert(options.argv.end(), {"-yav_parentid", kParent, "-yav_parentname", "tester"});
        options.environment = environment;
        started = child.start(options);
        utsname u;
        uname(&u);
        own = std::to_string(child.pid()) + "@" + u.nodename;
    }
    ~Sender() {
        if (started) ::kill(child.pid(), SIGKILL);
    }
    bool next(Packet *p) { return kirv::test::read_packet(child.stdout_fd(), &pending, p, deadline_in(kDefaultWait)); }
    // stream_items opens the stream (its BEGIN acknowledged) and collects
    // DATA items until want of them arrived.
    std::vector<std::string> stream_items(std::size_t want) {
        Packet p;
        std::vector<std::string> got;
        if (!next(&p) || p.category != "BEGIN") return got;
        child.write_stdin(kirv::packet::frame_to_string(own, kParent, KIRV_ACK));
        while (got.size() < want && next(&p)) {
            EXPECT_EQ(p.category, "DATA");
            for (auto &item : items(p.data)) got.push_back(item);
        }
        return got;
    }
    ChildProcess child;
    bool started = false;
    std::string own, pending;
};

TEST(StreamFlush, ItemsOfASenderThatStopsCallingTheLibraryArriveByTheTimer) {
    for (const char *ms : {"", "2", "5"}) {
        SCOPED_TRACE(std::string("KIRV_STREAM_FLUSH_MS=") + ms);
        Sender sender(std::map<std::string, std::string>{{"KIRV_STREAM_FLUSH_MS", ms}});
        ASSERT_TRUE(sender.started) << sender.child.error();
        EXPECT_EQ(sender.stream_items(2), (std::vector<std::string>{"one", "two"})) << sender.child.stderr_text();
    }
}

TEST(StreamFlush, KirvFlushWritesTheGatheredItemsAtOnce) {
    // The timer is off: only kirv_flush can have written them, in one packet.
    Sender sender(std::map<std::string, std::string>{{"KIRV_STREAM_FLUSH_MS", "0"}}, {"flush"});
    ASSERT_TRUE(sender.started) << sender.child.error();
    Packet p;
    ASSERT_TRUE(sender.next(&p));
    ASSERT_EQ(p.category, "BEGIN");
    sender.child.write_stdin(kirv::packet::frame_to_string(sender.own, kParent, KIRV_ACK));
    ASSERT_TRUE(sender.next(&p)) << sender.child.stderr_text();
    EXPECT_EQ(p.category, "DATA");
    EXPECT_EQ(items(p.data), (std::vector<std::string>{"one", "two"}));
}

}  // namespace
