// clients_launchers_test.cpp -- the launchers on the wire: the test plays
// the daemon and the servers for clients_launchers and pins when a known
// handle is asked and reused, when a server is started and with which
// program, and the data display's window commands byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "clients_wire_peer.h"

namespace {

using namespace kirv::test;

void answer_status(WirePeer &peer, const std::string &server, const std::string &status) {
    ASSERT_TRUE(peer.expect(server, peer.own(), KIRV_STATUS_Q));
    peer.send_from(server, KIRV_STATUS, status);
}

TEST(LaunchersWire, DataDisplayIsReusedWhileRunningAndStartedAgainAfterItsEnd) {
    WirePeer peer;
    ASSERT_TRUE(peer.start("clients_launchers", "dds"));
    const std::string first = "7010@testhost", second = "7011@testhost";
    peer.accept_invoke("vantixdds", first);
    answer_status(peer, first, "IDLE");
    peer.ack_text(first, KIRV_CMD, std::string("new_win\0", 8));
    peer.ack_text(first, KIRV_CMD, "open_file f.dat");
    peer.ack_text(first, KIRV_CMD, std::string("close_win\0\0", 11));
    ASSERT_TRUE(peer.expect_marker("windows done"));
    peer.send_from(first, KIRV_SRVR_ERR);
    // The dead entry is released without a word, then a new server starts.
    peer.accept_invoke("vantixdds", second);
    answer_status(peer, second, "BUSY drawing");
    ASSERT_TRUE(peer.expect_marker("started again"));
    peer.finish();
}

TEST(LaunchersWire, AnActiveDataDisplayEntryIsAdopted) {
    WirePeer peer;
    // Must be set before start, which hands it to the program as its parent's name. The parent
    // then already is a known vantixdds entry, and the marker arrives as the first packet, without
    // INVOKE or STATUS?.
    peer.parent_name = "vantixdds";
    ASSERT_TRUE(peer.start("clients_launchers", "adopt"));
    ASSERT_TRUE(peer.expect_marker("adopted"));
    peer.finish();
}

// Each case runs a new process with a configuration directory of its own, so no decision carries
// over. The program reports its decision before it starts a server, and the INVOKE must then name
// the matching program: "7" gives "separate" and vantixdss, "0" gives "merged" and vantixdds.
TEST(LaunchersWire, DatasetServerFollowsTheEnvironmentOnce) {
    struct Case {
        const char *value;  // nullptr: no environment file
        const char *decision, *program;
    };
    const Case cases[] = {
        {"yes", "separate", "vantixdss"}, {"Y", "separate", "vantixdss"}, {"7", "separate", "vantixdss"},
        {"no", "merged", "vantixdds"},    {"0", "merged", "vantixdds"},   {nullptr, "merged", "vantixdds"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        std::string config = real_path(temp_dir("kirv-launch-config"));
        mkdir((config + "/environments").c_str(), 0700);
        // Written before the program starts. For nullptr the environments directory exists but
        // holds no file, which must give the same result as "no".
        if (c.value) std::ofstream(config + "/environments/vantix.ini") << "USE_DATASET_SERVER = " << c.value << "\n";
        WirePeer peer;
        ASSERT_TRUE(peer.start("clients_launchers", "dataset", {}, {{"KIRV_CONFIG_DIR", config}}));
        ASSERT_TRUE(peer.expect_marker(c.decision));
        const std::string server = "7012@testhost";
        peer.accept_invoke(c.program, server);
        answer_status(peer, server, "IDLE");
        ASSERT_TRUE(peer.expect_marker("dataset done"));
        peer.finish();
        remove_tree(config);
    }
}

TEST(LaunchersWire, ToolAndInstrumentStartsReuseAndRefusals) {
    WirePeer peer;
    ASSERT_TRUE(peer.start("clients_launchers", "tools"));
    const std::string tool = "7020@testhost", tool2 = "7021@testhost", instrument = "7022@testhost";
    peer.accept_invoke("corveldftool", tool);
    answer_status(peer, tool, "IDLE");
    ASSERT_TRUE(peer.expect_marker("tool up"));
    peer.send_from(tool, KIRV_SRVR_ERR);
    peer.accept_invoke("corveldftool", tool2);
    ASSERT_TRUE(peer.expect_text("yav", peer.own(), KIRV_INVOKE, peer.dir() + " vantixinstrio"));
    peer.send_from("yav", KIRV_REJECT, "vantixinstrio: not found");
    peer.accept_invoke("vantixinstrio", instrument);
    answer_status(peer, instrument, "IDLE");
    answer_status(peer, instrument, "BUSY");
    ASSERT_TRUE(peer.expect_marker("tools done"));
    peer.finish();
}

TEST(LaunchersWire, KeptHandlesInReusedSlotsAreNotHandedOut) {
    std::string config = real_path(temp_dir("kirv-launch-config"));
    mkdir((config + "/environments").c_str(), 0700);
    std::ofstream(config + "/environments/vantix.ini") << "USE_DATASET_SERVER = yes\n";
    WirePeer peer;
    ASSERT_TRUE(peer.start("clients_launchers", "stale", {}, {{"KIRV_CONFIG_DIR", config}}));
    const std::string instrument = "7030@testhost", dataset = "7031@testhost";
    peer.accept_invoke("vantixinstrio", instrument);
    peer.accept_invoke("vantixdss", dataset);
    for (const std::string &server : {instrument, dataset}) {
        ASSERT_TRUE(peer.expect(server, peer.own(), KIRV_KILL));
        peer.send_from(server, KIRV_SRVR_ERR);
    }
    peer.accept_invoke("other", "8801@testhost");
    peer.accept_invoke("other", "8802@testhost");
    ASSERT_TRUE(peer.expect_marker("slots reused"));
    // No status question to the newcomers: new servers are started.
    peer.accept_invoke("vantixinstrio", "7032@testhost");
    peer.accept_invoke("vantixdss", "7033@testhost");
    ASSERT_TRUE(peer.expect_marker("own servers"));
    peer.finish();
    remove_tree(config);
}

}  // namespace
