// clients_help_test.cpp -- the help client on the wire: the test plays the
// daemon and "vantixhelp" for clients_help and pins the request texts, the
// status question before each request, the busy viewer's message from the
// configuration, and what is not sent to a released or ended server.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "clients_wire_peer.h"

namespace {

using namespace kirv::test;

const std::string kServer = "7004@testhost";
const char kSep = 0x0f;

// HelpPeer runs clients_help with a configuration directory of its own
// that says what to show while the viewer is busy.
struct HelpPeer : WirePeer {
    ::testing::AssertionResult start_help(const std::string &scenario) {
        config_ = real_path(temp_dir("kirv-help-config"));
        std::ofstream(config_ + "/vantixhelp.ini") << "VIEWER_BUSY = The viewer is busy, try again\n";
        return start("clients_help", scenario, {}, {{"KIRV_CONFIG_DIR", config_}});
    }
    ~HelpPeer() {
        if (!config_.empty()) remove_tree(config_);
    }
    // request expects STATUS? (answered status) and then, when the status
    // lets it go, the request as DATA with its exact length.
    void request(const std::string &server, const std::string &text) {
        answer_status(server, "IDLE");
        ASSERT_TRUE(expect_text(server, own(), KIRV_DATA, text));
    }
    void answer_status(const std::string &server, const std::string &status) {
        ASSERT_TRUE(expect(server, own(), KIRV_STATUS_Q));
        send_from(server, KIRV_STATUS, status);
    }
    std::string config_;
};

TEST(HelpClientWire, RequestsAnswersAndCommands) {
    HelpPeer peer;
    ASSERT_TRUE(peer.start_help("requests"));
    ASSERT_TRUE(peer.expect_marker("nothing yet"));
    peer.accept_invoke("vantixhelp", kServer);
    ASSERT_TRUE(peer.expect_text(kServer, peer.own(), KIRV_DATA, "Invoke"));
    peer.request(kServer, "B!NULL!1");
    peer.send_from(kServer, KIRV_DONE);
    peer.request(kServer, "B!T!2");
    peer.send_from(kServer, KIRV_DATA, "see page 3");
    peer.request(kServer, "B!Manuals!2");
    peer.send_from(kServer, KIRV_ERROR, "no manual %s");
    peer.answer_status(kServer, "BUSY viewing");  // nothing is sent then
    peer.ack_text(kServer, KIRV_CMD, "OPEN_URL https://help.example/a b");
    peer.ack_text(kServer, KIRV_CMD, std::string("WEBLINKED_ERROR VYM") + kSep + "2006A" + kSep + "E42 bad");
    peer.ack_text(kServer, KIRV_CMD, "TITLE");
    peer.request(kServer, "B!NULL!1");
    peer.send_from(kServer, KIRV_SRVR_ERR);
    ASSERT_TRUE(peer.expect_marker("server ended"));
    // The dead entry is not asked; the server is started again, told
    // "Invoke", asked once more, and then gets the request.
    const std::string second = "7005@testhost";
    peer.accept_invoke("vantixhelp", second);
    ASSERT_TRUE(peer.expect_text("yav", peer.own(), KIRV_NOTIFY, "reinvoke " + kServer + " " + second));
    ASSERT_TRUE(peer.expect_text("yav", peer.own(), KIRV_ASYNC_DISABLE, second));
    peer.answer_status(second, "IDLE");
    ASSERT_TRUE(peer.expect_text(second, peer.own(), KIRV_DATA, "Invoke"));
    peer.request(second, "B!NULL!1");
    peer.send_from(second, KIRV_DONE);
    ASSERT_TRUE(peer.expect_text(second, peer.own(), KIRV_DATA, "end_vantixhelp"));
    ASSERT_TRUE(peer.expect(second, peer.own(), KIRV_KILL));
    peer.send_from(second, KIRV_SRVR_ERR);
    ASSERT_TRUE(peer.expect_marker("done"));
    peer.finish();
}

TEST(HelpClientWire, MessageTableAndFormattedMessages) {
    HelpPeer peer;
    ASSERT_TRUE(peer.start_help("texts"));
    ASSERT_TRUE(peer.expect_marker("texts done"));
    peer.finish();
}

TEST(HelpClientWire, AReleasedEntryInAReusedSlotIsLeftAlone) {
    HelpPeer peer;
    ASSERT_TRUE(peer.start_help("stale"));
    peer.accept_invoke("vantixhelp", kServer);
    ASSERT_TRUE(peer.expect_text(kServer, peer.own(), KIRV_DATA, "Invoke"));
    ASSERT_TRUE(peer.expect(kServer, peer.own(), KIRV_KILL));
    peer.send_from(kServer, KIRV_SRVR_ERR);
    peer.accept_invoke("other", "8888@testhost");
    ASSERT_TRUE(peer.expect_marker("nothing sent"));
    peer.finish();
}

TEST(HelpClientWire, AnEndedServerIsReleasedWithoutBeingStartedAgain) {
    HelpPeer peer;
    ASSERT_TRUE(peer.start_help("dead_kill"));
    peer.accept_invoke("vantixhelp", kServer);
    ASSERT_TRUE(peer.expect_text(kServer, peer.own(), KIRV_DATA, "Invoke"));
    ASSERT_TRUE(peer.expect_marker("running"));
    peer.send_from(kServer, KIRV_SRVR_ERR);
    ASSERT_TRUE(peer.expect_marker("released"));
    peer.finish();
}

TEST(HelpClientWire, AServerThatCannotBeStartedIsTriedOncePerRequest) {
    HelpPeer peer;
    ASSERT_TRUE(peer.start_help("cannot_start"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(peer.expect_text("yav", peer.own(), KIRV_INVOKE, peer.dir() + " vantixhelp"));
        peer.send_from("yav", KIRV_REJECT, "vantixhelp: not found");
    }
    ASSERT_TRUE(peer.expect_marker("gave up"));
    peer.finish();
}

}  // namespace
