// engine_peer_fixture.h -- engine_peer on pipes, the test playing its daemon
// and its parent; the peer takes its instructions as CMDs from its parent.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kirv/kirv.h"
#include "packet/packet.h"
#include "programs/item_pattern.h"
#include "support/played_daemon.h"
#include "support/yav_fixture.h"

namespace kirv::test {

class EnginePeer : public ::testing::Test, public PlayedDaemon {
  protected:
    void SetUp() override { start(); }

    void start(std::vector<std::string> extra = {}, std::map<std::string, std::string> environment = {}) {
        PlayedProgram program;
        program.program = "engine_peer";
        program.trailing = std::move(extra);
        program.environment = std::move(environment);
        ASSERT_TRUE(PlayedDaemon::start(program));
        expect_line("ready 0");
    }

    // next reads the child's next packet whole.
    Packet next() {
        Packet p;
        EXPECT_TRUE(PlayedDaemon::next(&p));
        return p;
    }
    void expect_packet(const std::string &destination, const std::string &source, int category,
                       const std::string &data = "") {
        EXPECT_TRUE(expect(destination, source, category, data));
    }
    void expect_to_parent(int category, const std::string &data = "") {
        EXPECT_TRUE(PlayedDaemon::expect_to_parent(category, data));
    }
    void expect_line(const std::string &text) { EXPECT_TRUE(PlayedDaemon::expect_line(text)); }

    // instruct has the parent give the child an instruction as a CMD,
    // which the child acknowledges before it runs it.
    void instruct(const std::string &text) {
        send(KIRV_CMD, text);
        expect_to_parent(KIRV_ACK);
    }
};

}  // namespace kirv::test
