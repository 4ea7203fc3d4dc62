// daemon_foreign_test.cpp -- programs that do not speak packets: their output
// per I/O mode, DATA to their stdin without the packet padding, INTR as
// SIGINT, KILL as SIGTERM and then SIGKILL, and their end as SRVR_ERR.
#include "daemon_fixture.h"

namespace kirv::test {
namespace {

using ForeignTest = DaemonTest;

// output_until collects the DATA a foreign program sends until text is in it.
::testing::AssertionResult output_until(PacketClient &client, const std::string &from, const std::string &text,
                                        std::string *out) {
    // The search runs over everything gathered so far, so a text split across packets is still
    // found, and a text already in out returns at once without reading. Callers clear out first
    // when they need fresh output.
    while (out->find(text) == std::string::npos) {
        Packet p;
        if (!client.receive(&p)) return ::testing::AssertionFailure() << "no \"" << text << "\" in [" << *out << "]";
        if (p.source != from || p.category != "DATA")
            return ::testing::AssertionFailure() << "unexpected [" << p.raw << "]";
        // Output is forwarded as it comes: no padding NULs reach the text.
        out->append(p.data.substr(0, p.data.find('\0')));
    }
    return ::testing::AssertionSuccess();
}

// args is glued to the program name, so a caller with arguments supplies the leading blank, as in
// " x". The next packet must be the ACCEPT: no other output may be pending for client here.
std::string invoke_foreign(PacketClient &client, const std::string &me, const std::string &category,
                           const std::string &args) {
    EXPECT_TRUE(client.send("yav", me, category, "/tmp daemon_foreign" + args));
    Packet accept;
    EXPECT_TRUE(client.receive(&accept));
    EXPECT_EQ(accept.category, "ACCEPT") << accept.raw;
    return accept.text();
}

TEST_F(ForeignTest, EachModeSendsItsOwnStreamsToTheInvoker) {
    struct Case {
        const char *category;
        bool stdout_forwarded, stderr_forwarded;
    };
    const std::vector<Case> cases = {
        {"INVOKER", true, false},   // mode 0
        {"INVOKERE", true, true},   // mode 1
        {"INVOKERN", false, false}, // mode 3
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.category);
        const std::string child = invoke_foreign(me_, kMe, c.category, "");
        std::string out;
        ASSERT_TRUE(me_.send(child, kMe, "DATA", "line one\n"));
        if (c.stdout_forwarded) {
            ASSERT_TRUE(output_until(me_, child, "in:line one\n", &out));
        } else {
            // INVOKERN forwards nothing, so the echo has to be looked for in the log. Waiting for
            // it keeps the KILL from ending the child before it has read the line.
            ASSERT_TRUE(yav_.wait_log_contains("[" + child + "] in:line one"));
            EXPECT_TRUE(yav_.wait_log_contains("[" + child + "] ready"));
        }
        ASSERT_TRUE(me_.send(child, kMe, "KILL"));
        // Output still on its way comes before the SRVR_ERR, so this loop adds it to what
        // output_until gathered and stops at the end report.
        for (;;) {
            Packet p;
            ASSERT_TRUE(me_.receive(&p)) << out;
            if (p.category == "SRVR_ERR") {
                EXPECT_EQ(p.raw, packet::frame_to_string(kMe, child, packet::category_code("SRVR_ERR")));
                break;
            }
            out.append(p.data.substr(0, p.data.find('\0')));
        }
        if (c.stderr_forwarded) {
            // stderr is a stream of its own, so its line may land anywhere among the stdout lines.
            // Cutting out its 9 bytes leaves a text whose order is fixed.
            const std::size_t at = out.find("err-line\n");
            ASSERT_NE(at, std::string::npos) << out;
            out.erase(at, 9);
        } else {
            EXPECT_TRUE(yav_.wait_log_contains("[" + child + "] err-line"));
        }
        // Without arguments the first line is "args " and nothing more; "term" shows that KILL
        // arrived as a signal the program could handle before it exited with 0.
        EXPECT_EQ(out, c.stdout_forwarded ? "args \nready\nin:line one\nterm\n" : "");
        EXPECT_TRUE(yav_.wait_log_contains(child + " (daemon_foreign) exited with status 0"));
    }
    EXPECT_TRUE(expect_quiet());
}

TEST_F(ForeignTest, StdinGetsTheDataWithoutItsPadding) {
    const std::string child = invoke_foreign(me_, kMe, "INVOKER", "");
    std::string out;
    ASSERT_TRUE(output_until(me_, child, "ready\n", &out));
    // Lengths that need 3, 2, 1 and 0 padding bytes with this source and destination.
    std::string want;
    for (const std::string line : {"a", "ab", "abc", "abcd", "abcde"}) {
        ASSERT_TRUE(me_.send(child, kMe, "DATA", line + "\n"));
        want += "in:" + line + "\n";
    }
    // This drops the start-up lines; the echoes are read from here on. The wait cannot end early,
    // since "in:abcd\n" does not contain "in:abcde\n".
    out.clear();
    ASSERT_TRUE(output_until(me_, child, "in:abcde\n", &out));
    EXPECT_EQ(out, want);
}

TEST_F(ForeignTest, IntrIsSigintAndTheProgramGoesOn) {
    const std::string child = invoke_foreign(me_, kMe, "INVOKER", " x");
    std::string out;
    ASSERT_TRUE(output_until(me_, child, "ready\n", &out));
    ASSERT_TRUE(me_.send(child, kMe, "INTR"));
    out.clear();
    ASSERT_TRUE(output_until(me_, child, "int\n", &out));
    ASSERT_TRUE(me_.send(child, kMe, "DATA", "after\n"));
    ASSERT_TRUE(output_until(me_, child, "in:after\n", &out));
    // out was not cleared between the two waits, so the exact match also shows that one INTR gave
    // one "int" line and left stdin usable.
    EXPECT_EQ(out, "int\nin:after\n");
}

TEST_F(ForeignTest, AKillThatIsIgnoredEndsWithSigkill) {
    const std::string child = invoke_foreign(me_, kMe, "INVOKER", " ignore-term");
    std::string out;
    ASSERT_TRUE(output_until(me_, child, "ready\n", &out));
    Packet done = request("CMD", "kill " + child);
    EXPECT_EQ(done.category, "EDONE") << done.raw;
    // The argument line cannot satisfy this wait: it reads "ignore-term|", with a bar before the
    // newline. The "term" line proves that SIGTERM came first and was survived.
    ASSERT_TRUE(output_until(me_, child, "term\n", &out));
    EXPECT_TRUE(me_.expect(kMe, child, "SRVR_ERR", deadline_in(std::chrono::seconds(20))));
    EXPECT_TRUE(yav_.wait_log_contains(child + " did not end after SIGTERM; sending SIGKILL"));
    EXPECT_TRUE(yav_.wait_log_contains(child + " (daemon_foreign) was killed by signal 9"));
}

TEST_F(ForeignTest, ItsInputEndsWithItsInvoker) {
    PacketClient invoker;
    ASSERT_TRUE(invoker.connect(yav_.port()));
    ASSERT_TRUE(invoker.attach("1000003@tester", "invoker"));
    const std::string child = invoke_foreign(invoker, "1000003@tester", "INVOKER", "");
    std::string out;
    ASSERT_TRUE(output_until(invoker, child, "ready\n", &out));
    // Closing the connection ends the member that started the child. It can no longer receive a
    // SRVR_ERR, so the outcome is read from the log.
    invoker.close();
    // daemon_foreign ends with 5 at the end of its stdin.
    EXPECT_TRUE(yav_.wait_log_contains(child + " (daemon_foreign) exited with status 5"));
    EXPECT_TRUE(yav_.wait_log_contains("end of " + child + " (daemon_foreign): exited with status 5"));
}

}  // namespace
}  // namespace kirv::test
