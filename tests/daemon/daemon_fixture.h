// daemon_fixture.h -- the shared frame of the daemon tests: a real yav on a
// private port, the test attached to it as the member kMe, and helpers to
// start children and to read the packets they cause.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "packet/packet.h"
#include "support/yav_fixture.h"

namespace kirv::test {

// The test's own member address; its host part is no real host, so it never
// collides with a child's address.
inline const std::string kMe = "1000001@tester";

inline std::string work_dir() { return "/tmp"; }

// open_descriptors counts the open descriptors of process pid (with the
// two entries "." and ".." of its descriptor folder): a leak shows as growth.
inline std::size_t open_descriptors(pid_t pid) {
    std::size_t count = 0;
    if (DIR *d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (::readdir(d)) ++count;
        ::closedir(d);
    }
    return count;
}

class DaemonTest : public ::testing::Test {
  protected:
    void SetUp() override { start_daemon({}); }
    // A failure shows the daemon's side of the story.
    void TearDown() override {
        if (!HasFailure()) return;
        const std::string log = yav_.log();
        std::fprintf(stderr, "---- yav log (end) ----\n%s\n", log.substr(log.size() > 6000 ? log.size() - 6000 : 0).c_str());
    }

    void start_daemon(YavOptions options) {
        ASSERT_TRUE(yav_.start(options)) << yav_.error();
        ASSERT_TRUE(me_.connect(yav_.port()));
        ASSERT_TRUE(me_.attach(kMe, "tester from the test"));
    }

    // request sends one packet to "yav" and reads the answer.
    Packet request(PacketClient &client, const std::string &from, const std::string &category,
                   const std::string &data) {
        Packet answer;
        EXPECT_TRUE(client.send("yav", from, category, data));
        EXPECT_TRUE(client.receive(&answer)) << "no answer to " << category << " \"" << data << "\"";
        return answer;
    }
    Packet request(const std::string &category, const std::string &data) {
        return request(me_, kMe, category, data);
    }

    // start_peer invokes daemon_peer (with args) and waits for its "up";
    // program may name it on another host ("host:daemon_peer").
    std::string start_peer(const std::string &args = {}, const std::string &program = "daemon_peer") {
        Packet accept = request("INVOKE", work_dir() + " " + program + (args.empty() ? "" : " " + args));
        EXPECT_EQ(accept.category, "ACCEPT") << accept.raw;
        EXPECT_EQ(accept.source, "yav");
        Packet up;
        EXPECT_TRUE(me_.receive(&up));
        EXPECT_EQ(up.source, accept.text());
        EXPECT_EQ(up.text(), "up tester");
        return accept.text();
    }

    // command tells a daemon_peer child what to do.
    bool tell(const std::string &child, const std::string &what) { return me_.send(child, kMe, "CMD", what); }

    // expect_quiet proves no packet is pending for me: a list command is the
    // next thing answered.
    ::testing::AssertionResult expect_quiet() { return expect_nothing_pending(me_, kMe); }

    static pid_t pid_of(const std::string &address) { return static_cast<pid_t>(std::stol(address)); }

    YavDaemon yav_;
    PacketClient me_;
};

// non_loopback_ipv4 is an IPv4 address of this host off loopback; empty when there is none.
inline std::string non_loopback_ipv4() {
    ifaddrs *all = nullptr;
    std::string found;
    if (::getifaddrs(&all) != 0) return found;
    for (ifaddrs *i = all; i && found.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        const auto *in = reinterpret_cast<const sockaddr_in *>(i->ifa_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        found = text;
    }
    ::freeifaddrs(all);
    return found;
}

// YavRun is what one run of yav as a command did.
struct YavRun {
    int code = -1;
    std::string out, err;
};

// run_yav runs yav with args (and more environment) to its end.
inline YavRun run_yav(const std::vector<std::string> &args,
                      const std::map<std::string, std::string> &environment = {}) {
    ChildOptions options;
    options.argv = {yav_path()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.environment = environment;
    options.pipe_stdin = false;
    ChildProcess child;
    YavRun run;
    if (!child.start(options)) return run;
    for (std::string got; !(got = child.read_stdout_some(deadline_in(kDefaultWait))).empty();) run.out += got;
    run.code = child.exit_code();
    run.err = child.stderr_text();
    return run;
}

}  // namespace kirv::test
