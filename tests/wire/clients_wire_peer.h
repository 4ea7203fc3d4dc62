// clients_wire_peer.h -- the daemon and the servers as the client test
// programs see them at byte level: the test starts a program with its
// channel on pipes, reads each packet it writes, answers as "yav" or as a
// made-up server address, and collects the program's verdict at its end.
#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "kirv/kirv.h"
#include "packet/packet.h"
#include "support/played_daemon.h"
#include "support/yav_fixture.h"

namespace kirv::test {

inline std::string real_path(const std::string &path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? resolved : path;
}

// WirePeer is a client program on pipes in a fresh directory of its own,
// told which scenario to run; the test plays the daemon and the servers.
class WirePeer : public PlayedDaemon {
  public:
    ~WirePeer() override {
        if (started() && child().running()) child().kill(9);
        if (!dir_.empty()) remove_tree(dir_);
    }

    // start runs program with scenario, the channel on pipes and the test
    // as its parent, in a fresh directory.
    ::testing::AssertionResult start(const std::string &program, const std::string &scenario,
                                     const std::vector<std::string> &options = {},
                                     const std::map<std::string, std::string> &environment = {}) {
        dir_ = real_path(temp_dir("kirv-clients"));
        PlayedProgram played;
        played.program = program;
        played.arguments = {scenario};
        played.trailing = options;
        played.environment = environment;
        played.work_dir = dir_;
        played.parent_name = parent_name;
        return PlayedDaemon::start(played);
    }

    // The program name the child is told its parent has.
    std::string parent_name = "tester";

    const std::string &dir() const { return dir_; }

    ::testing::AssertionResult expect_text(const std::string &destination, const std::string &source, int category,
                                           const std::string &text) {
        return expect(destination, source, category, text, true);
    }
    // expect_marker: the program's DATA text to its parent.
    ::testing::AssertionResult expect_marker(const std::string &text) {
        return expect_text(kParent, own(), KIRV_DATA, text);
    }

    // accept_invoke expects INVOKE of program from this directory and
    // answers ACCEPT with server, the address the made-up server has.
    void accept_invoke(const std::string &program, const std::string &server) {
        ASSERT_TRUE(expect_text("yav", own(), KIRV_INVOKE, dir_ + " " + program));
        send_from("yav", KIRV_ACCEPT, server);
    }

    // ack expects the next packet to be category (with text, when given)
    // from the program to server and acknowledges it as the server.
    void ack(const std::string &server, int category, const std::string *text = nullptr) {
        if (text)
            ASSERT_TRUE(expect_text(server, own(), category, *text));
        else
            ASSERT_TRUE(expect(server, own(), category));
        send_from(server, KIRV_ACK);
    }
    void ack_text(const std::string &server, int category, const std::string &text) { ack(server, category, &text); }

  private:
    std::string dir_;
};

}  // namespace kirv::test
