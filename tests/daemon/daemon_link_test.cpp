// daemon_link_test.cpp -- "yav --link" driven byte by byte over its stdin
// and stdout, as the daemon of another host would: the greeting, requests
// from far processes, what a link may not send, and the end of the link.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "packet/packet.h"
#include "support/packet_stream.h"
#include "support/yav_fixture.h"

namespace kirv::test {
namespace {

const std::string kFar = "5@farhost";

class LinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ChildOptions options;
        options.argv = {yav_path(), "--link", "--path", default_search_path(), "--log-level", "debug",
                        "--kill-grace", "300", "--link-timeout", "1000", "--link-command", ""};
        ASSERT_TRUE(yav_.start(options)) << yav_.error();
        link_.use(yav_.stdout_fd(), -1);  // read here; written with write_stdin
        Packet hello;
        ASSERT_TRUE(link_.receive(&hello));
        ASSERT_EQ(hello.raw, packet::frame_to_string("yav", "yav", KIRV_PING, host_name(), true));
        ASSERT_TRUE(send("yav", "yav", "PING", "farhost"));
        ASSERT_TRUE(send("yav", "yav", "NOTIFY", "program " + kFar + " farprogram"));
    }
    void TearDown() override {
        if (HasFailure()) std::fprintf(stderr, "---- yav log ----\n%s\n", yav_.stderr_text().c_str());
    }

    bool send(const std::string &to, const std::string &from, const std::string &category,
              const std::string &data = {}) {
        return yav_.write_stdin(packet::frame_to_string(to, from, packet::category_code(category), data, !data.empty()));
    }
    // next is the next packet on the link that is no word between the
    // daemons (heartbeats, the names of programs that talk across).
    Packet next(Deadline deadline = deadline_in(kDefaultWait)) {
        Packet p;
        while (link_.receive(&p, deadline))
            if (p.destination != "yav" || p.source != "yav") return p;
        ADD_FAILURE() << "no packet on the link";
        return {};
    }
    std::string start_child() {
        EXPECT_TRUE(send("yav", kFar, "INVOKE", "/tmp daemon_peer"));
        Packet accept = next();
        EXPECT_EQ(accept.destination, kFar);
        EXPECT_EQ(accept.source, "yav");
        EXPECT_EQ(accept.category, "ACCEPT") << accept.raw;
        Packet up = next();
        EXPECT_EQ(up.raw, packet::frame_to_string(kFar, accept.text(), KIRV_DATA, "up farprogram", true));
        return accept.text();
    }

    ChildProcess yav_;
    PacketStream link_;
};

TEST_F(LinkTest, AFarProcessStartsAProgramHereAndTalksWithIt) {
    const std::string child = start_child();
    EXPECT_EQ(child.substr(child.find('@') + 1), host_name());
    ASSERT_TRUE(send(child, kFar, "DATA", "over the link"));
    EXPECT_EQ(next().raw, packet::frame_to_string(kFar, child, KIRV_DATA, "over the link", true));
    // Its end goes back over the link once.
    ASSERT_TRUE(send(child, kFar, "CMD", "exit 0"));
    EXPECT_EQ(next().raw, packet::frame_to_string(kFar, child, KIRV_SRVR_ERR, {}, false));
    ASSERT_TRUE(send("9@" + host_name(), kFar, "DATA", "x"));
    EXPECT_EQ(next().raw, packet::frame_to_string(kFar, "9@" + host_name(), KIRV_SRVR_ERR, {}, false));
}

TEST_F(LinkTest, TheLinkSpeaksNeitherForThisHostNorForAThirdOne) {
    const std::string child = start_child();
    // A source of this host from over the link is dropped, not delivered.
    ASSERT_TRUE(send(child, "1@" + host_name(), "DATA", "forged"));
    // A destination of a third host is not passed on: its end is the answer.
    ASSERT_TRUE(send("9@thirdhost", kFar, "DATA", "onward"));
    EXPECT_EQ(next().raw, packet::frame_to_string(kFar, "9@thirdhost", KIRV_SRVR_ERR, {}, false));
    // Requests of the daemon's own to this one are not taken from a link.
    ASSERT_TRUE(send("yav", kFar, "ATTACH", "farprogram"));
    ASSERT_TRUE(send(child, kFar, "DATA", "next"));
    EXPECT_EQ(next().raw, packet::frame_to_string(kFar, child, KIRV_DATA, "next", true));
    const std::string log = yav_.stderr_text();
    EXPECT_NE(log.find("sent DATA under the address \"1@" + host_name() + "\" of this host; dropped"), std::string::npos)
        << log;
    EXPECT_NE(log.find("ignored ATTACH from 5@farhost over the link"), std::string::npos) << log;
}

// The link ends by EOF or by silence: the far processes end for the
// programs here, which are killed after the kill grace, and the daemon exits.
class LinkEndTest : public LinkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LinkEndTest, TheDaemonEndsItsProgramsAndExits) {
    start_child();
    if (GetParam()) yav_.close_stdin();
    EXPECT_EQ(yav_.exit_code(deadline_in(kDefaultWait)), 0);
    const std::string log = yav_.stderr_text();
    EXPECT_NE(log.find("link to farhost lost: "), std::string::npos) << log;
    EXPECT_NE(log.find("1 ends reported"), std::string::npos) << log;
    EXPECT_NE(log.find("was started from farhost: killing it after the kill grace"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Ends, LinkEndTest, ::testing::Values(true, false),
                         [](const auto &info) { return std::string(info.param ? "EndOfFile" : "Silence"); });

TEST(LinkOptionsTest, BadTemplatesAndMisusesAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--no-tcp", "--link-command", "ssh {hots} yav --link"}, "unknown placeholder"},
        {{"--no-tcp", "--link-command", "ssh 'x {host}"}, "unbalanced quote"},
        {{"--link", "daemon_peer"}, "--link serves a link and starts no first program"},
        {{"--link-timeout", "5"}, "--link-timeout wants milliseconds"},
    };
    for (const auto &c : cases) {
        ChildOptions options;
        options.argv = {yav_path()};
        options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
        options.pipe_stdin = options.pipe_stdout = false;
        ChildProcess yav(options);
        EXPECT_NE(yav.exit_code(), 0) << c.message;
        EXPECT_NE(yav.stderr_text().find(c.message), std::string::npos) << yav.stderr_text();
    }
}

}  // namespace
}  // namespace kirv::test
