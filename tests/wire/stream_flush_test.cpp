// stream_flush_test.cpp -- gathered stream items are never stranded: a
// sender that stops calling the library after its items still delivers
// them, through the stream flush timer or through kirv_flush.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kirv/kirv.h"
#include "support/played_daemon.h"

namespace {

using kirv::test::items;
using kirv::test::Packet;

// Sender is stream_pause as a child of the test, the test playing both its
// daemon and its parent.
struct Sender : kirv::test::PlayedDaemon {
    explicit Sender(const std::map<std::string, std::string> &environment, std::vector<std::string> args = {}) {
        kirv::test::PlayedProgram program;
        program.program = "stream_pause";
        program.arguments = std::move(args);
        program.environment = environment;
        started = static_cast<bool>(start(program));
    }
    bool next(Packet *p) { return static_cast<bool>(PlayedDaemon::next(p)); }
    // stream_items opens the stream (its BEGIN acknowledged) and collects
    // DATA items until want of them arrived.
    std::vector<std::string> stream_items(std::size_t want) {
        Packet p;
        std::vector<std::string> got;
        if (!next(&p) || p.category != "BEGIN") return got;
        send(KIRV_ACK);
        while (got.size() < want && next(&p)) {
            EXPECT_EQ(p.category, "DATA");
            for (auto &item : items(p.data)) got.push_back(item);
        }
        return got;
    }
    bool started = false;
};

TEST(StreamFlush, ItemsOfASenderThatStopsCallingTheLibraryArriveByTheTimer) {
    for (const char *ms : {"", "2", "5"}) {
        SCOPED_TRACE(std::string("KIRV_STREAM_FLUSH_MS=") + ms);
        Sender sender(std::map<std::string, std::string>{{"KIRV_STREAM_FLUSH_MS", ms}});
        ASSERT_TRUE(sender.started) << sender.child().error();
        EXPECT_EQ(sender.stream_items(2), (std::vector<std::string>{"one", "two"})) << sender.child().stderr_text();
    }
}

TEST(StreamFlush, KirvFlushWritesTheGatheredItemsAtOnce) {
    // The timer is off: only kirv_flush can have written them, in one packet.
    Sender sender(std::map<std::string, std::string>{{"KIRV_STREAM_FLUSH_MS", "0"}}, {"flush"});
    ASSERT_TRUE(sender.started) << sender.child().error();
    Packet p;
    ASSERT_TRUE(sender.next(&p));
    ASSERT_EQ(p.category, "BEGIN");
    sender.send(KIRV_ACK);
    ASSERT_TRUE(sender.next(&p)) << sender.child().stderr_text();
    EXPECT_EQ(p.category, "DATA");
    EXPECT_EQ(items(p.data), (std::vector<std::string>{"one", "two"}));
}

}  // namespace
