// hosts_fixture.h -- three test hosts with sshd; a real yav on hosta whose
// links start "yav --link" on the other hosts over ssh; the test attached
// to it as the member kMe.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "daemon/daemon_fixture.h"
#include "support/test_hosts.h"

namespace kirv::test {

// A link silent this long is lost.  Short, so that losses are found soon,
// yet longer than a loaded sanitizer build keeps a loop busy starting 100
// programs.
constexpr int kLinkTimeoutMs = 2000;

// The daemon tests' frame (kMe, request, tell, expect_quiet, the log on
// failure), with hosta's daemon in place of a local one.
class HostsTest : public DaemonTest {
  protected:
    void SetUp() override {
        if (auto why = TestHosts::unavailable(); !why.empty()) GTEST_SKIP() << why;
        std::string error;
        ASSERT_TRUE(hosts_.start({"hosta", "hostb", "hostc"}, &error)) << error;
        start_a({});
    }
    // link_template starts the build's yav on the named host over the
    // hosts' ssh; that daemon links onward with the same command (its
    // template quoted for the remote shell, with {host} kept for it).
    std::string link_template(const std::string &extra = {}) const {
        const std::string base = hosts_.ssh_template() + " -- {host} " + yav_path() + " --link --path " +
                                 default_search_path() + " --log-level debug --kill-grace 300 --link-timeout " +
                                 std::to_string(kLinkTimeoutMs) + (extra.empty() ? "" : " " + extra);
        std::string onward = base;
        onward.replace(onward.find("{host}"), 6, "{{host}}");
        return base + " --link-command \"'" + onward + "'\"";
    }

    // start_a starts hosta's daemon with the link template (by default the
    // hosts' ssh) and attaches the test to it.
    void start_a(std::vector<std::string> options, const std::string &template_extra = {},
                 const std::string &template_text = {}, std::map<std::string, std::string> environment = {}) {
        YavOptions o;
        o.launcher = hosts_.enter("hosta");
        o.environment = std::move(environment);
        o.options = {"--link-command", template_text.empty() ? link_template(template_extra) : template_text,
                     "--link-timeout", std::to_string(kLinkTimeoutMs)};
        o.options.insert(o.options.end(), options.begin(), options.end());
        ASSERT_TRUE(yav_.start(o)) << yav_.error();
        bool connected = false;
        ASSERT_TRUE(hosts_.in_network("hosta", [&] { connected = me_.connect(yav_.port()); }));
        ASSERT_TRUE(connected);
        ASSERT_TRUE(me_.attach(kMe, "tester from the test"));
    }

    // start_peer starts daemon_peer on host and waits for its "up".
    std::string start_peer(const std::string &host, const std::string &args = {}) {
        return DaemonTest::start_peer(args, host + ":daemon_peer");
    }

    // expect_ends reads packets until each address has ended once (SRVR_ERR
    // from it); any other packet, or a second end, fails.
    ::testing::AssertionResult expect_ends(std::set<std::string> addresses, Deadline deadline) {
        while (!addresses.empty()) {
            Packet p;
            if (!me_.receive(&p, deadline)) return ::testing::AssertionFailure() << addresses.size() << " ends missing";
            if (p.category != "SRVR_ERR" || !addresses.erase(p.source))
                return ::testing::AssertionFailure() << "unexpected packet [" << p.raw << "]";
        }
        return ::testing::AssertionSuccess();
    }

    // wait_gone waits until no process named command runs on host.
    bool wait_gone(const std::string &host, const std::string &command, Deadline deadline) {
        while (std::chrono::steady_clock::now() < deadline) {
            if (hosts_.processes(host, command).empty()) return true;
            ::usleep(20000);  // polling a condition with a deadline
        }
        return false;
    }

    // Ended before the frame's daemon, which then finds its links lost.
    TestHosts hosts_;
};

}  // namespace kirv::test
