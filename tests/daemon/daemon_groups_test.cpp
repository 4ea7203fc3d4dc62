// daemon_groups_test.cpp -- kills reach a whole program: what a child starts
// is signalled with it by KILL and its grace, and nothing a child started
// outlives the daemon.
#include <fstream>

#include "daemon_fixture.h"

namespace kirv::test {
namespace {

class GroupsTest : public DaemonTest {
  protected:
    void SetUp() override {
        YavOptions options;
        options.options = {"--kill-grace", "200"};
        start_daemon(options);
    }

    // start_script runs sh with script as a foreign program of mine; the
    // script's first line of output is the pid of what it started.
    pid_t start_script(const std::string &script, std::string *address) {
        Packet accept = request("INVOKER", "/tmp /bin/sh -c '" + script + "'");
        EXPECT_EQ(accept.category, "ACCEPT") << accept.raw;
        *address = accept.text();
        std::string out;
        while (out.find('\n') == std::string::npos) {
            Packet p;
            if (!me_.receive(&p)) return 0;
            if (p.category == "DATA") out += p.text();
        }
        return static_cast<pid_t>(std::stol(out));
    }
};

// alive is true while pid runs (a zombie waiting for its reaper has ended).
bool alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const std::size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

bool ends(pid_t pid, Deadline deadline = deadline_in(kDefaultWait)) {
    while (alive(pid))
        if (std::chrono::steady_clock::now() > deadline) return false;
    return true;
}

// Scripts whose first output line is the pid of a grandchild.
const std::vector<std::pair<std::string, std::string>> kScripts = {
    {"a waiting shell", "sleep 1000 & echo $!; wait"},
    {"a grandchild that ignores SIGTERM", "sh -c \"trap \\\"\\\" TERM; exec sleep 1000\" & echo $!; wait"},
    {"a stopped grandchild", "sleep 1000 & echo $!; kill -STOP $!; wait"},
};

TEST_F(GroupsTest, KillEndsWhatTheProgramStarted) {
    for (const auto &[name, script] : kScripts) {
        SCOPED_TRACE(name);
        std::string address;
        const pid_t grandchild = start_script(script, &address);
        ASSERT_GT(grandchild, 0);
        ASSERT_TRUE(alive(grandchild));
        EXPECT_EQ(request("CMD", "kill " + address).category, "EDONE");
        EXPECT_TRUE(me_.expect(kMe, address, "SRVR_ERR"));
        EXPECT_TRUE(ends(grandchild));
    }
}

TEST_F(GroupsTest, NothingAChildStartedOutlivesTheDaemon) {
    std::vector<pid_t> grandchildren;
    for (const auto &[name, script] : kScripts) {
        std::string address;
        grandchildren.push_back(start_script(script, &address));
        ASSERT_GT(grandchildren.back(), 0) << name;
    }
    // The parent is gone and its grandchild, holding no pipe, lives on.
    std::string address;
    grandchildren.push_back(start_script("sleep 1000 </dev/null >/dev/null 2>&1 & echo $!", &address));
    ASSERT_TRUE(me_.expect(kMe, address, "SRVR_ERR"));
    ASSERT_TRUE(alive(grandchildren.back()));
    yav_.signal(SIGTERM);
    EXPECT_EQ(yav_.exit_code(), 0);
    for (pid_t pid : grandchildren) EXPECT_TRUE(ends(pid)) << pid;
}

}  // namespace
}  // namespace kirv::test
