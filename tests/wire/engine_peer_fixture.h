// engine_peer_fixture.h -- engine_peer started as a child of the test, the
// test playing its daemon and its parent at byte level: packets written to
// the child's stdin, the child's packets read whole from its stdout, and
// its reports read line by line from its stderr, every wait with a
// deadline that fails the test.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kirv/kirv.h"
#include "programs/item_pattern.h"
#include "packet/packet.h"
#include "support/child_process.h"
#include "support/yav_fixture.h"

namespace kirv::test {

inline const std::string kParent = "4242@testhost";

// WirePacket is one packet the child wrote.  Named apart from the daemon
// fixture's Packet: both headers meet in one test binary, and two classes of
// one name there break the one-definition rule.
struct WirePacket {
    std::string raw;            // length field included
    std::string destination, source, data;
    int category = 0;
    bool has_data = false;
};

class EnginePeer : public ::testing::Test {
  protected:
    void SetUp() override { start(); }

    void start(std::vector<std::string> extra = {}, std::map<std::string, std::string> environment = {}) {
        ChildOptions options;
        options.argv = {program_path("engine_peer"), "-yav_parentid", kParent, "-yav_parentname", "tester"};
        for (auto &arg : extra) options.argv.push_back(arg);
        options.environment = std::move(environment);
        child_ = std::make_unique<ChildProcess>();
        stderr_.clear();
        cursor_ = 0;
        ASSERT_TRUE(child_->start(options)) << child_->error();
        own_ = std::to_string(child_->pid()) + "@" + host_name();
        expect_line("ready 0");
    }

    // send writes a packet to the child from source (the parent by default).
    void send(int category, const std::string &data = "", const std::string &source = kParent) {
        send_raw(packet::frame_to_string(own_, source, category, data));
    }
    void send_raw(const std::string &bytes) { ASSERT_TRUE(child_->write_stdin(bytes)); }

    // next reads the child's next packet whole.
    WirePacket next() {
        WirePacket p;
        std::string six;
        if (!child_->read_stdout(&six, 6, deadline_in(kDefaultWait))) {
            ADD_FAILURE() << "no packet from the child; stderr: " << stderr_;
            return p;
        }
        std::size_t n = 0;
        EXPECT_TRUE(packet::parse_length(six.c_str(), &n)) << six;
        std::string body;
        if (!child_->read_stdout(&body, n, deadline_in(kDefaultWait))) {
            ADD_FAILURE() << "packet cut short";
            return p;
        }
        p.raw = six + body;
        std::string text = body + std::string(packet::kReadSlack, '\0');
        packet::Split parts;
        if (packet::split(text.data(), n, &parts) != packet::SplitResult::kOk) {
            ADD_FAILURE() << "malformed packet from the child";
            return p;
        }
        p.destination = parts.destination;
        p.source = parts.source;
        p.category = packet::category_code(parts.category_name);
        p.has_data = parts.data != nullptr;
        if (parts.data) p.data.assign(parts.data, static_cast<std::size_t>(parts.data_length));
        return p;
    }

    // expect_packet reads the next packet and compares it with the framing
    // of the given parts, padding included.
    void expect_packet(const std::string &destination, const std::string &source, int category,
                       const std::string &data = "") {
        WirePacket p = next();
        EXPECT_EQ(p.raw, packet::frame_to_string(destination, source, category, data))
            << "category " << p.category << " data [" << p.data << "]; stderr: " << stderr_;
    }
    // expect_to_parent: the usual packet, from the child to its parent.
    void expect_to_parent(int category, const std::string &data = "") {
        expect_packet(kParent, own_, category, data);
    }

    // expect_line waits for text on the child's stderr after what earlier
    // expectations consumed, and consumes up to the end of its line.
    void expect_line(const std::string &text) {
        Deadline deadline = deadline_in(kDefaultWait);
        for (;;) {
            std::size_t at = stderr_.find(text, cursor_);
            if (at != std::string::npos) {
                std::size_t end = stderr_.find('\n', at);
                cursor_ = end == std::string::npos ? stderr_.size() : end + 1;
                return;
            }
            if (!read_stderr(deadline)) {
                ADD_FAILURE() << "no \"" << text << "\" on the child's stderr; it said: " << stderr_.substr(cursor_);
                return;
            }
        }
    }

    // rest_of_stderr reads stderr until the child's end and returns what
    // was not consumed yet.
    std::string rest_of_stderr() {
        Deadline deadline = deadline_in(kDefaultWait);
        while (read_stderr(deadline)) {
        }
        return stderr_.substr(cursor_);
    }

    bool read_stderr(Deadline deadline) {
        if (!wait_readable(child_->stderr_fd(), deadline)) return false;
        char buffer[65536];
        ssize_t n = ::read(child_->stderr_fd(), buffer, sizeof buffer);
        if (n <= 0) return false;
        stderr_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    // instruct has the parent give the child an instruction as a CMD,
    // which the child acknowledges before it runs it.
    void instruct(const std::string &text) {
        send(KIRV_CMD, text);
        expect_to_parent(KIRV_ACK);
    }

    std::unique_ptr<ChildProcess> child_;
    std::string own_;
    std::string stderr_;
    std::size_t cursor_ = 0;
};

}  // namespace kirv::test
