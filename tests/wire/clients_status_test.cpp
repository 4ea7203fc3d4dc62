// clients_status_test.cpp -- the status client on the wire: the test plays
// the daemon and "vantixsess" for clients_status and pins how the server is
// found or started, every message text with its separators, SYNC, the
// session numbers and the limits of the session table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients_wire_peer.h"

namespace {

using namespace kirv::test;

const std::string kServer = "7002@testhost";
const std::string kProcessQuery = "NULL@NULL NULL NULL AllProcess ByName";
const char kSep = 0x0f;

// answer_process_list expects the daemon query and answers with list
// (no data when list is empty).
void answer_process_list(WirePeer &peer, const std::string &list) {
    ASSERT_TRUE(peer.expect_text("yav", peer.own(), KIRV_QUERYP_Q, kProcessQuery));
    if (list.empty())
        peer.send_from("yav", KIRV_QUERYP);
    else
        peer.send_from("yav", KIRV_QUERYP, list);
}

// session_number reads "SS_NEW_STATUS_HANDLE n" to destination.
int session_number(WirePeer &peer, const std::string &destination) {
    // The program picks the number, so it is read from the packet instead of pinned:
    // "SS_NEW_STATUS_HANDLE 12" gives 12. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    Packet p;
    EXPECT_TRUE(peer.next(&p));
    EXPECT_EQ(p.destination, destination);
    EXPECT_EQ(p.category, "DATA");
    const std::string prefix = "SS_NEW_STATUS_HANDLE ";
    EXPECT_EQ(p.text().substr(0, prefix.size()), prefix) << p.raw;
    return std::stoi(p.text().substr(prefix.size()));
}

TEST(StatusClientWire, AListedServerWithoutAnEntryIsNotUsedAndEveryMessageIsExact) {
    WirePeer peer;
    ASSERT_TRUE(peer.start("clients_status", "messages"));
    answer_process_list(peer, "radir 5@elsewhere IDLE 0 vantixsess 999@elsewhere IDLE 0");
    peer.accept_invoke("vantixsess", kServer);
    int first = session_number(peer, kServer);
    int second = session_number(peer, kServer);
    const std::string a = std::to_string(first), b = std::to_string(second);
    std::vector<std::string> texts = {
        "DISPLAY_WARNING__DE " + a + kSep + "w" + kSep + kSep + "c",
        "DISPLAY_PROGRESS_DE " + a + kSep + "50" + kSep + "%" + kSep,
        "DISPLAY_INFO_DE " + b + kSep + kSep + kSep,
        "CLEAR " + a,
        "SS_SHOW_SESSION " + b,
        "SS_CLOSE_SESSION " + a,
        "MAP_WIN",
        "UNMAP_WIN",
        "MAP_TO_FRONT_ON",
        "MAP_TO_FRONT_OFF",
    };
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(peer.expect_text(kServer, peer.own(), KIRV_DATA, text));
    }
    peer.ack_text(kServer, KIRV_CMD, "SYNC");
    peer.send_from(kServer, KIRV_DONE);
    peer.ack_text(kServer, KIRV_CMD, "SYNC");
    peer.send_from(kServer, KIRV_ERROR, "not shown");
    ASSERT_TRUE(peer.expect_marker("sessions " + a + " " + b));
    peer.finish();
}

TEST(StatusClientWire, AKnownServerIsUsedWithoutAskingAndTheTableHolds200Sessions) {
    WirePeer peer;
    peer.parent_name = "vantixsess";
    ASSERT_TRUE(peer.start("clients_status", "known"));
    int previous = session_number(peer, kParent);
    for (int i = 1; i < 200; ++i) {
        int number = session_number(peer, kParent);
        ASSERT_EQ(number, previous + 1 == 0 ? 1 : previous + 1);
        previous = number;
    }
    // The 201st session sent nothing.
    ASSERT_TRUE(peer.expect_marker("full"));
    peer.finish();
}

TEST(StatusClientWire, AServerNamedByTheDaemonIsUsedAsItIs) {
    WirePeer peer;
    ASSERT_TRUE(peer.start("clients_status", "enabled"));
    const std::string enabled = "9000@testhost";
    peer.send_from("yav", KIRV_ENABLE, "vantixsess " + enabled);
    int session = session_number(peer, enabled);
    ASSERT_TRUE(peer.expect_text(enabled, peer.own(), KIRV_DATA, "CLEAR " + std::to_string(session)));
    ASSERT_TRUE(peer.expect_marker("used"));
    peer.finish();
}

TEST(StatusClientWire, AReleasedEntryInAReusedSlotIsNotUsed) {
    WirePeer peer;
    ASSERT_TRUE(peer.start("clients_status", "stale"));
    answer_process_list(peer, "tester 4242@testhost IDLE 0");
    peer.accept_invoke("vantixsess", kServer);
    session_number(peer, kServer);
    ASSERT_TRUE(peer.expect(kServer, peer.own(), KIRV_KILL));
    peer.send_from(kServer, KIRV_SRVR_ERR);
    peer.accept_invoke("other", "8888@testhost");
    ASSERT_TRUE(peer.expect_marker("nothing sent"));
    answer_process_list(peer, "other 8888@testhost IDLE 0");
    peer.accept_invoke("vantixsess", "7003@testhost");
    ASSERT_TRUE(peer.expect_marker("found again"));
    peer.finish();
}

TEST(StatusClientWire, WithNoServerTheTextGoesToStderr) {
    WirePeer peer;
    ASSERT_TRUE(peer.start("clients_status", "no_server"));
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        answer_process_list(peer, "");
        ASSERT_TRUE(peer.expect_text("yav", peer.own(), KIRV_INVOKE, peer.dir() + " vantixsess"));
        peer.send_from("yav", KIRV_REJECT, "vantixsess: not found");
    }
    ASSERT_TRUE(peer.expect_marker("gave up"));
    peer.finish();
    std::string err = peer.child().stderr_text();
    EXPECT_NE(err.find("kirv_invoke() failed. 11\n"), std::string::npos) << err;
    EXPECT_NE(err.find("hello user\n"), std::string::npos) << err;
}

}  // namespace
