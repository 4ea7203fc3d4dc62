// clients_wire_peer.h -- the daemon and the servers as the client test
// programs see them at byte level: the test starts a program with its
// channel on pipes, reads each packet it writes, answers as "yav" or as a
// made-up server address, and collects the program's verdict at its end.
#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "packet/packet.h"
#include "support/child_process.h"
#include "support/yav_fixture.h"

namespace kirv::test {

// Category codes the client tests speak (the wire table's numbers).
enum WireCategory {
    kStatusQ = 1, kStatus = 2, kKill = 3, kAccept = 4, kReject = 5, kCmd = 7, kDone = 8, kBegin = 9,
    kEnd = 10, kData = 11, kError = 12, kSrvrErr = 13, kAck = 14, kInvoke = 15, kNak = 19, kNotify = 24, kAsyncDisable = 26,
    kEnable = 22, kQueryPQ = 37, kQueryP = 38,
};

// items splits the data of a gathered DATA packet into its items ("%06d"
// count, then the bytes); the padding after the last item is ignored.
inline std::vector<std::string> items(const std::string &data) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at + 6 <= data.size() && data[at] != '\0') {
        std::size_t n = std::stoul(data.substr(at, 6));
        if (at + 6 + n > data.size()) break;
        out.push_back(data.substr(at + 6, n));
        at += 6 + n;
    }
    return out;
}

inline std::string real_path(const std::string &path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? resolved : path;
}

class WirePeer {
  public:
    static constexpr const char *kParent = "4242@testhost";

    ~WirePeer() {
        if (child_ && child_->running()) child_->kill(9);
        if (!dir_.empty()) remove_tree(dir_);
    }

    // start runs program with scenario, the channel on pipes and the test
    // as its parent, in a fresh directory.
    ::testing::AssertionResult start(const std::string &program, const std::string &scenario,
                                     const std::vector<std::string> &options = {},
                                     const std::map<std::string, std::string> &environment = {}) {
        dir_ = real_path(temp_dir("kirv-clients"));
        ChildOptions o;
        o.argv = {program_path(program), scenario, "-yav_parentid", kParent, "-yav_parentname", parent_name};
        o.argv.insert(o.argv.end(), options.begin(), options.end());
        o.environment = environment;
        o.work_dir = dir_;
        child_ = std::make_unique<ChildProcess>();
        if (!child_->start(o)) return ::testing::AssertionFailure() << child_->error();
        own_ = address_of(child_->pid());
        return ::testing::AssertionSuccess();
    }

    // The program name the child is told its parent has.
    std::string parent_name = "tester";

    const std::string &own() const { return own_; }
    const std::string &dir() const { return dir_; }
    ChildProcess &child() { return *child_; }

    // next reads the program's next packet.
    ::testing::AssertionResult next(Packet *packet, Deadline deadline = deadline_in(kDefaultWait)) {
        if (read_packet(child_->stdout_fd(), &pending_, packet, deadline)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no packet from the program; its stderr:\n" << child_->stderr_text();
    }

    // expect reads the next packet and compares it byte for byte.
    ::testing::AssertionResult expect(const std::string &destination, const std::string &source, int category,
                                      const std::string &data = {}, bool has_data = false) {
        Packet p;
        auto got = next(&p);
        if (!got) return got;
        std::string want = packet::frame_to_string(destination, source, category, data, has_data);
        if (p.raw == want) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "packet " << ::testing::PrintToString(p.raw) << "\n expected "
                                             << ::testing::PrintToString(want);
    }
    ::testing::AssertionResult expect_text(const std::string &destination, const std::string &source, int category,
                                           const std::string &text) {
        return expect(destination, source, category, text, true);
    }
    // expect_marker: the program's DATA text to its parent.
    ::testing::AssertionResult expect_marker(const std::string &text) { return expect_text(kParent, own_, kData, text); }

    void send(const std::string &destination, const std::string &source, int category) {
        ASSERT_TRUE(child_->write_stdin(packet::frame_to_string(destination, source, category)));
    }
    void send(const std::string &destination, const std::string &source, int category, const std::string &data) {
        ASSERT_TRUE(child_->write_stdin(packet::frame_to_string(destination, source, category, data, true)));
    }

    // accept_invoke expects INVOKE of program from this directory and
    // answers ACCEPT with server, the address the made-up server has.
    void accept_invoke(const std::string &program, const std::string &server) {
        ASSERT_TRUE(expect_text("yav", own_, kInvoke, dir_ + " " + program));
        send(own_, "yav", kAccept, server);
    }

    // ack expects the next packet to be category (with text, when given)
    // from the program to server and acknowledges it as the server.
    void ack(const std::string &server, int category, const std::string *text = nullptr) {
        if (text)
            ASSERT_TRUE(expect_text(server, own_, category, *text));
        else
            ASSERT_TRUE(expect(server, own_, category));
        send(own_, server, kAck);
    }
    void ack_text(const std::string &server, int category, const std::string &text) { ack(server, category, &text); }

    // finish lets the program end: its input ends, and its exit code says
    // whether every check of the scenario held.
    void finish() {
        child_->close_stdin();
        Packet p;
        while (read_packet(child_->stdout_fd(), &pending_, &p, deadline_in(kDefaultWait))) {
        }
        int code = child_->exit_code();
        EXPECT_EQ(code, 0) << "the program's stderr:\n" << child_->stderr_text();
    }

  private:
    std::unique_ptr<ChildProcess> child_;
    std::string own_, dir_, pending_;
};

}  // namespace kirv::test
