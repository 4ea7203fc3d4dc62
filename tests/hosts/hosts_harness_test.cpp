// hosts_harness_test.cpp -- the test hosts themselves: names, addresses,
// /etc/hosts and sshd with the run's key, and nothing left behind.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/test_hosts.h"

namespace kirv::test {
namespace {

// Starts ssh inside hosta and logs in to hostc, so a single run covers the name, the hosts table
// and the key.
TEST(TestHosts, EachHostHasItsNameAndReachesTheOthersOverSsh) {
    if (auto why = TestHosts::unavailable(); !why.empty()) GTEST_SKIP() << why;
    // Declared outside the block because the pid is checked after the destructor of hosts has run.
    pid_t holder = 0;
    {
        TestHosts hosts;
        std::string error;
        ASSERT_TRUE(hosts.start({"hosta", "hostb", "hostc"}, &error)) << error;
        ChildOptions options;
        options.argv = hosts.enter("hosta");
        auto ssh = hosts.ssh_words();
        options.argv.insert(options.argv.end(), ssh.begin(), ssh.end());
        // Both commands are one argument, so the shell on hostc runs them and the grep reads the
        // table seen there.
        options.argv.insert(options.argv.end(), {"--", "hostc", "hostname; grep hostb /etc/hosts"});
        options.pipe_stdin = false;
        ChildProcess child(options);
        std::string out;
        for (std::string more; !(more = child.read_stdout_some(deadline_in(kDefaultWait))).empty();) out += more;
        EXPECT_EQ(child.exit_code(), 0) << child.stderr_text();
        EXPECT_EQ(out, "hostc\n" + hosts.address("hostb") + " hostb\n");
        // 0 stands for no sshd found. EXPECT_GT does not stop the test, and kill(0, 0) would then
        // probe the test's own process group.
        holder = hosts.processes("hostc", "sshd").empty() ? 0 : hosts.processes("hostc", "sshd")[0];
        EXPECT_GT(holder, 0);
    }
    // The hosts' sshd went with them.
    EXPECT_NE(::kill(holder, 0), 0);
}

TEST(TestHosts, APartitionCutsTwoHostsApartAndHeals) {
    if (auto why = TestHosts::unavailable(); !why.empty()) GTEST_SKIP() << why;
    TestHosts hosts;
    std::string error;
    ASSERT_TRUE(hosts.start({"hosta", "hostb"}, &error)) << error;
    // Returns ssh's exit status: 0 from the remote true, 255 when the connection fails.
    auto ping = [&] {
        ChildOptions options;
        options.argv = hosts.enter("hosta");
        auto ssh = hosts.ssh_words();
        options.argv.insert(options.argv.end(), ssh.begin(), ssh.end());
        // Bounds the attempt during the partition, where connecting could otherwise hang far
        // longer.
        options.argv.insert(options.argv.end(), {"-o", "ConnectTimeout=1", "--", "hostb", "true"});
        options.pipe_stdin = options.pipe_stdout = false;
        ChildProcess child(options);
        return child.exit_code();
    };
    // This first success shows that the later failure comes from the partition.
    EXPECT_EQ(ping(), 0);
    ASSERT_TRUE(hosts.partition("hosta", "hostb", &error)) << error;
    EXPECT_NE(ping(), 0);
    ASSERT_TRUE(hosts.heal("hosta", "hostb", &error)) << error;
    EXPECT_EQ(ping(), 0);
}

}  // namespace
}  // namespace kirv::test
