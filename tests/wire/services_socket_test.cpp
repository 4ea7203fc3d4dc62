// services_socket_test.cpp -- the daemon requests that use a TCP connection
// of their own, the test listening on loopback and playing the daemon byte
// by byte: the request texts, the answers that succeed and the ones that
// fail (each with its error number, none cutting the process off from its
// own daemon), refusals before any connection, and attach: only AACK makes
// the socket the channel, anything else closes it and changes nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kirv/kirv.h"
#include "packet/packet.h"
#include "support/services_probe_fixture.h"

namespace {

using kirv::packet::frame_to_string;
using kirv::test::deadline_in;
using kirv::test::Packet;
using kirv::test::Probe;
using kirv::test::TcpListener;

const std::string kParent = "4242@testhost";
const std::vector<std::string> kPipes = {"-yav_parentid", kParent, "-yav_parentname", "tester"};
const std::string kTwoRecords = "sim 12@hosta x 0 plot 13@hosta y 5";

class ServicesSocket : public ::testing::Test {
  public:
    void start(const std::vector<std::string> &steps, const std::vector<std::string> &options = {"-yav_nochan"}) {
        probe_ = std::make_unique<Probe>();
        ASSERT_TRUE(probe_->start(options, steps));
        own_ = probe_->address();
    }
    // daemon is the address of the listening "daemon", with its port.
    std::string daemon() const { return "1@127.0.0.1#" + std::to_string(listener_.port()); }
    std::string from_yav(int category, const std::string &data = {}) const {
        return frame_to_string(own_, "yav", category, data, !data.empty());
    }
    // expect_request accepts the probe's connection and reads its request.
    ::testing::AssertionResult expect_request(int category, const std::string &text) {
        if (!listener_.accept()) return ::testing::AssertionFailure() << "no connection; " << probe_->child().stderr_text();
        return listener_.expect("yav", own_, category, text, true);
    }

    TcpListener listener_;
    std::unique_ptr<Probe> probe_;
    std::string own_;
};

TEST_F(ServicesSocket, QueryTextsAndTheirLists) {
    struct Case {
        std::vector<std::string> step;
        std::string text;  // after the daemon address
    } cases[] = {
        {{"byname", "", "(null)", "1"}, "NULL NULL AllProcess ByName"},
        {{"byname", "", "", "2"}, "NULL NULL FirstPkirv ByName"},
        {{"byname", "", "sim", "0"}, "sim NULL FirstProcess ByName"},
        {{"byaddr", "", "12@hosta", "0"}, "NULL 12@hosta FirstProcess ByAddr"},
        {{"byaddr", "", "12@hosta", "3"}, "NULL 12@hosta AllPkirv ByAddr"},
    };
    std::vector<std::string> steps;
    for (Case &each : cases) {
        each.step[1] = daemon();
        steps.insert(steps.end(), each.step.begin(), each.step.end());
    }
    start(steps);
    int step = 0;
    for (const Case &each : cases) {
        SCOPED_TRACE(each.step[0] + " " + each.step[2]);
        ++step;
        // The request names the daemon without its port.
        ASSERT_TRUE(expect_request(KIRV_QUERYP_Q, "1@127.0.0.1 " + each.text));
        ASSERT_TRUE(listener_.send(from_yav(KIRV_QUERYP, kTwoRecords)));
        auto result = probe_->result(step);
        EXPECT_EQ(result.num("rc"), 1) << result.line;
        EXPECT_EQ(result.num("err"), 0);
        EXPECT_EQ(result.num("records"), 2);
        EXPECT_EQ(result.get("list"), kTwoRecords);
        EXPECT_TRUE(listener_.wait_closed()) << "the query's connection is closed after the answer";
    }
}

TEST_F(ServicesSocket, FailedAnswersEndOnlyTheirQuery) {
    struct Case {
        const char *name;
        std::string bytes;  // what the daemon sends before closing; "" closes at once
        bool close;
        int rc, error;
        std::string list;
    };
    std::vector<Case> cases = {
        // A remote daemon's SRVR_ERR answers this query; it says nothing
        // about this process's own daemon.
        {"SRVR_ERR from yav", "srvr", false, 0, 63, "(null)"},
        {"closed before the answer", "", true, 0, 63, "(null)"},
        {"closed inside the length", "0000", true, 0, 63, "(null)"},
        {"closed inside the body", "", true, 0, 63, "(null)"},
        {"length that is not digits", "00x012345678901234567", true, 0, 63, "(null)"},
        {"other packets first", "other", false, 1, 0, kTwoRecords},
        // No records: a null list, whatever padding the packet had.
        {"answer without data", "empty", false, 1, 0, "(null)"},
        {"answer of NULs only", "nuls", false, 1, 0, "(null)"},
    };
    std::vector<std::string> steps;
    for (std::size_t i = 0; i < cases.size(); ++i) steps.insert(steps.end(), {"byname", daemon(), "(null)", "1"});
    steps.insert(steps.end(), {"cmd", "list"});
    // The probe has a daemon of its own on its pipes.
    start(steps, kPipes);
    cases[3].bytes = from_yav(KIRV_QUERYP, kTwoRecords).substr(0, 20);
    int step = 0;
    for (const Case &each : cases) {
        SCOPED_TRACE(each.name);
        ++step;
        ASSERT_TRUE(expect_request(KIRV_QUERYP_Q, "1@127.0.0.1 NULL NULL AllProcess ByName"));
        std::string bytes = each.bytes;
        if (bytes == "srvr") bytes = from_yav(KIRV_SRVR_ERR);
        if (bytes == "empty") bytes = from_yav(KIRV_QUERYP);
        if (bytes == "nuls") bytes = frame_to_string(own_, "yav", KIRV_QUERYP, std::string(5, '\0'), true);
        if (bytes == "other")
            bytes = frame_to_string(own_, "9@hostb", KIRV_DATA, "not for the query", true) + from_yav(KIRV_QUERYP, kTwoRecords);
        if (!bytes.empty()) {
            ASSERT_TRUE(listener_.send(bytes));
        }
        if (each.close) listener_.close_connection();
        auto result = probe_->result(step);
        EXPECT_EQ(result.num("rc"), each.rc) << result.line;
        EXPECT_EQ(result.num("err"), each.error);
        EXPECT_EQ(result.get("list"), each.list);
    }
    // The process's own channel still works.
    ASSERT_TRUE(probe_->expect("yav", own_, KIRV_CMD, "list", true));
    ASSERT_TRUE(probe_->send(from_yav(KIRV_EDONE)));
    auto command = probe_->result(step + 1);
    EXPECT_EQ(command.num("rc"), 1) << command.line;
    EXPECT_EQ(command.num("err"), 0);
}

TEST_F(ServicesSocket, ABadRequestIsRefusedBeforeAnyConnection) {
    TcpListener closed;
    std::string refused = "1@127.0.0.1#" + std::to_string(closed.port());
    closed.close_listener();
    const std::string long_address = std::string(300, 'a') + "@hosta";
    struct Case {
        std::vector<std::string> step;
        int error;
    } cases[] = {
        {{"byname", "12hosta", "(null)", "1"}, 62},
        {{"byname", "1@", "(null)", "1"}, 62},
        {{"byname", "1@127.0.0.1#0", "(null)", "1"}, 61},
        {{"byname", "1@127.0.0.1#70000", "(null)", "1"}, 61},
        {{"byname", "1@127.0.0.1#12ab", "(null)", "1"}, 62},
        {{"byname", std::string(600, '7') + "@127.0.0.1", "(null)", "1"}, 62},
        {{"byname", "daemon", "two words", "1"}, 63},
        {{"byname", "daemon", "(null)", "4"}, 63},
        {{"byname", "daemon", "(null)", "-1"}, 63},
        {{"byaddr", "daemon", "12@host a", "0"}, 62},
        {{"byaddr", "daemon", long_address, "0"}, 62},
        {{"byaddr", "daemon", "(null)", "0"}, 62},
        {{"attach", "two words", "(null)", "1@127.0.0.1", "port"}, 66},
        {{"attach", "svcprobe", "(null)", "127.0.0.1", "port"}, 62},
        // These try to connect, and fail there.
        {{"byname", "1@no-such-host.invalid#1600", "(null)", "1"}, 60},
        {{"byname", refused, "(null)", "1"}, 61},
        {{"attach", "svcprobe", "(null)", "1@127.0.0.1", std::to_string(std::stoi(refused.substr(12)))}, 61},
    };
    std::vector<std::string> steps;
    for (Case &each : cases) {
        for (std::string &word : each.step) {
            if (word == "daemon") word = daemon();
            if (word == "port") word = std::to_string(listener_.port());
        }
        steps.insert(steps.end(), each.step.begin(), each.step.end());
    }
    start(steps);
    int step = 0;
    for (const Case &each : cases) {
        SCOPED_TRACE(each.step[0] + " " + each.step[1].substr(0, 40) + " " + each.step[2].substr(0, 40));
        auto result = probe_->result(++step);
        EXPECT_EQ(result.num("rc"), 0) << result.line;
        EXPECT_EQ(result.num("err"), each.error) << result.line;
    }
    // Every step has reported, so a connection made by any of them would
    // already wait in the listener's queue.
    EXPECT_FALSE(listener_.accept(deadline_in(std::chrono::milliseconds(0))));
    EXPECT_EQ(probe_->child().exit_code(), 0);
}

TEST_F(ServicesSocket, AQueryThatIsNeverAnsweredEndsAtTheTimeOut) {
    start({"byname", daemon(), "(null)", "1"});
    ASSERT_TRUE(expect_request(KIRV_QUERYP_Q, "1@127.0.0.1 NULL NULL AllProcess ByName"));
    // The library's bound on a reply is 10 seconds; nothing is sent.
    auto result = probe_->result(1, deadline_in(std::chrono::seconds(30)));
    EXPECT_EQ(result.num("rc"), 0) << result.line;
    EXPECT_EQ(result.num("err"), 63);
    EXPECT_TRUE(listener_.wait_closed());
}

TEST_F(ServicesSocket, OnlyAackAttachesAndAnythingElseLeavesTheProcessAsItWas) {
    struct Case {
        const char *name;
        std::string bytes;
        bool close;
    } refusals[] = {
        {"ANAK with a reason", "anak", false},
        // From the daemon it tries to join, SRVR_ERR is a refusal, not the
        // end of a daemon this process never had.
        {"SRVR_ERR from yav", "srvr", false},
        {"closed without an answer", "", true},
    };
    const std::string port = std::to_string(listener_.port());
    std::vector<std::string> steps;
    for (std::size_t i = 0; i < std::size(refusals); ++i)
        steps.insert(steps.end(), {"attach", "svcprobe", "first try", "1@127.0.0.1", port});
    steps.insert(steps.end(), {"attach", "svcprobe", "(null)", "1@127.0.0.1", port, "own"});
    start(steps);
    int step = 0;
    for (const Case &each : refusals) {
        SCOPED_TRACE(each.name);
        ++step;
        ASSERT_TRUE(expect_request(KIRV_ATTACH, "svcprobe first try"));
        std::string bytes = each.bytes;
        if (bytes == "anak") bytes = from_yav(KIRV_ANAK, "address in use: " + own_);
        if (bytes == "srvr") bytes = from_yav(KIRV_SRVR_ERR);
        if (!bytes.empty()) {
            ASSERT_TRUE(listener_.send(bytes));
        }
        if (each.close) listener_.close_connection();
        auto result = probe_->result(step);
        EXPECT_EQ(result.num("rc"), 0) << result.line;
        EXPECT_EQ(result.num("err"), 66);
        EXPECT_EQ(result.num("chan"), KIRV_CHAN_NONE);
        if (!each.close) {
            EXPECT_TRUE(listener_.wait_closed()) << "a refused attach closes its socket";
        }
    }
    ++step;
    ASSERT_TRUE(expect_request(KIRV_ATTACH, "svcprobe "));
    ASSERT_TRUE(listener_.send(from_yav(KIRV_AACK)));
    auto attached = probe_->result(step);
    EXPECT_EQ(attached.num("rc"), 1) << attached.line;
    EXPECT_EQ(attached.num("chan"), KIRV_CHAN_SOCKET);
}

// serve_peer_command sends a command from an unknown peer over the attach
// socket and expects its ACK and the probe's DONE; a lookup of the peer's
// name that the library makes meanwhile is answered.
void serve_peer_command(TcpListener &daemon, const std::string &own, const std::string &peer, const std::string &text) {
    ASSERT_TRUE(daemon.send(frame_to_string(own, peer, KIRV_CMD, text, true)));
    bool acked = false, done = false;
    for (int packets = 0; packets < 6 && !done; ++packets) {
        Packet p;
        ASSERT_TRUE(daemon.receive(&p));
        if (p.category == "QUERYP?") {
            ASSERT_TRUE(daemon.send(frame_to_string(own, "yav", KIRV_QUERYP, "peer " + peer + " IDLE 0", true)));
        } else if (p.category == "ACK") {
            EXPECT_EQ(p.destination, peer);
            acked = true;
        } else {
            ASSERT_EQ(p.category, "DONE") << p.raw;
            EXPECT_EQ(p.destination, peer);
            EXPECT_EQ(p.text(), text);
            done = true;
        }
    }
    EXPECT_TRUE(acked);
    EXPECT_TRUE(done);
}

TEST_F(ServicesSocket, AttachedTheSocketIsTheChannelUntilDetach) {
    struct Mode {
        const char *name;
        std::vector<std::string> options;
    } modes[] = {
        // A console reader is blocked on the terminal when the attach comes;
        // it must move to the socket without that read ending.
        {"from the console", {}},
        {"from no channel", {"-yav_nochan"}},
        // Debug mode reads console lines; after the attach the socket's packets.
        {"from debug mode", {"-yav_debug"}},
    };
    for (const Mode &mode : modes) {
        SCOPED_TRACE(mode.name);
        start({"attach", "svcprobe", "extra words", "1@127.0.0.1", std::to_string(listener_.port()), "stderr",
               "a line for the daemon", "serve", "1", "detach", "cmd", "list", "stderr", "after detach"},
              mode.options);
        ASSERT_TRUE(expect_request(KIRV_ATTACH, "svcprobe extra words"));
        ASSERT_TRUE(listener_.send(from_yav(KIRV_AACK)));
        auto attached = probe_->result(1);
        EXPECT_EQ(attached.num("rc"), 1) << attached.line;
        EXPECT_EQ(attached.num("chan"), KIRV_CHAN_SOCKET);
        // What the program writes to stderr goes to the daemon, line by line.
        ASSERT_TRUE(listener_.expect("yav", own_, KIRV_STDERR, "a line for the daemon", true));
        serve_peer_command(listener_, own_, "9@hostb", "ping me");
        EXPECT_EQ(probe_->result(3).num("rc"), 1);

        Packet detach;
        ASSERT_TRUE(listener_.receive(&detach));
        EXPECT_EQ(detach.category, "DETACH");
        ASSERT_TRUE(listener_.send(from_yav(KIRV_DACK)));
        auto detached = probe_->result(4);
        EXPECT_EQ(detached.num("rc"), 1) << detached.line;
        EXPECT_EQ(detached.num("chan"), KIRV_CHAN_NONE);
        EXPECT_TRUE(listener_.wait_closed());
        EXPECT_EQ(probe_->result(5).num("err"), 65);
        // Standalone again, its stderr is its own once more.
        EXPECT_TRUE(probe_->child().wait_stderr_contains("after detach\n", deadline_in(kirv::test::kDefaultWait)));
        EXPECT_EQ(probe_->child().exit_code(), 0);
    }
}

}  // namespace
