// clients_nwa_test.cpp -- the network-analyzer client on the wire: the test
// plays the daemon and "radir" for clients_nwa and pins each request, the
// status question before it, and what the client keeps to itself.
#include <gtest/gtest.h>

#include <string>

#include "clients_wire_peer.h"

namespace {

using namespace kirv::test;

const std::string kServer = "7001@testhost";

// answer_status expects the status question and answers it with reply.
void answer_status(WirePeer &peer, const std::string &server, const std::string &reply) {
    ASSERT_TRUE(peer.expect(server, peer.own(), KIRV_STATUS_Q));
    peer.send_from(server, KIRV_STATUS, reply);
}

// command expects STATUS? (answered IDLE), then the CMD text, acknowledged.
void command(WirePeer &peer, const std::string &text) {
    answer_status(peer, kServer, "IDLE");
    peer.ack_text(kServer, KIRV_CMD, text);
}

TEST(NwaClientWire, RequestsAskTheStatusFirstAndCarryExactTexts) {
    WirePeer peer;
    ASSERT_TRUE(peer.start("clients_nwa", "requests"));
    // Nothing went out before the start: the directory was only remembered.
    ASSERT_TRUE(peer.expect_marker("before invoke"));
    peer.accept_invoke("radir", kServer);
    ASSERT_TRUE(peer.expect_text(kServer, peer.own(), KIRV_DATA, "NWA_CHDIR /data/a"));
    answer_status(peer, kServer, "IDLE");  // the second invoke only asks
    command(peer, "NWA_S1P f.s1p");
    peer.send_from(kServer, KIRV_DONE, "f.s1p");
    command(peer, "NWA_S2P g.s2p");
    peer.send_from(kServer, KIRV_ERROR, "cannot write g.s2p");
    command(peer, "TITLE");
    peer.send_from(kServer, KIRV_DONE, "radir 1.0");
    answer_status(peer, kServer, "IDLE");
    ASSERT_TRUE(peer.expect_text(kServer, peer.own(), KIRV_DATA, "NWA_CHDIR /data/b"));
    answer_status(peer, kServer, "BUSY working");
    answer_status(peer, kServer, "IDLE");
    ASSERT_TRUE(peer.expect(kServer, peer.own(), KIRV_KILL));
    peer.send_from(kServer, KIRV_SRVR_ERR);
    ASSERT_TRUE(peer.expect_marker("done"));
    peer.finish();
}

TEST(NwaClientWire, UnknownStatusGoesOnAndAnEndedServerIsReportedWithoutAsking) {
    WirePeer peer;
    ASSERT_TRUE(peer.start("clients_nwa", "answers"));
    peer.accept_invoke("radir", kServer);
    answer_status(peer, kServer, "WAIT");
    peer.ack_text(kServer, KIRV_CMD, "NWA_S1P f.s1p");
    peer.send_from(kServer, KIRV_DONE);
    command(peer, "NWA_S2P g.s2p");
    peer.send_from(kServer, KIRV_SRVR_ERR);
    // The dead entry answers DEAD itself: no STATUS? to the ended address.
    ASSERT_TRUE(peer.expect_marker("nothing asked"));
    peer.finish();
}

TEST(NwaClientWire, RestartsReleaseTheDeadEntryAndResendTheDirectory) {
    WirePeer peer;
    ASSERT_TRUE(peer.start("clients_nwa", "restarts"));
    // More restarts than the 40 entries of the table.
    for (int i = 0; i < 45; ++i) {
        SCOPED_TRACE(i);
        std::string server = std::to_string(7100 + i) + "@testhost";
        peer.accept_invoke("radir", server);
        ASSERT_TRUE(peer.expect_text(server, peer.own(), KIRV_DATA, "NWA_CHDIR /data/c"));
        ASSERT_TRUE(peer.expect_marker("up"));
        peer.send_from(server, KIRV_SRVR_ERR);
    }
    ASSERT_TRUE(peer.expect_marker("done"));
    peer.finish();
}

}  // namespace
