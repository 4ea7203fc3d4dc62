// clients_graphics_test.cpp -- the graphics client on the wire: the test
// plays the daemon and the graphics server for clients_graphics and pins
// the stream's lines, the records in both forms, the window commands, the
// BEGIN refusals and what the client does not send.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "clients_wire_peer.h"
#include "kirv/kirv.h"

namespace {

using namespace kirv::test;

const std::string kServer = "7777@testhost";

std::string g(double value, int width, int precision) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%*.*g", width, precision, value);
    return buffer;
}
std::string d24(double value) { return g(value, 24, 16); }
std::string f16(float value) { return g(value, 16, 8); }
std::string i11(int value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%11d", value);
    return buffer;
}
template <typename T>
std::string bytes(T value) {
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

// The lines of one measurement group as clients_graphics sends them.
std::vector<std::string> group_lines(const std::string &first_record, const std::string &second_record) {
    return {
        "GRAPHICS_MGBEGIN",
        "GRAPHICS_CAPTION \"gain\"",
        "GRAPHICS_SWPVAR \"freq\" \"Hz\" \"1\" \"TYPE_DOUBLE\" \"FORM_EXPONENTIAL\" 0",
        "GRAPHICS_SWPTOL \"freq\" " + d24(1.0) + " " + d24(2.5),
        "GRAPHICS_AUXVAR \"\" \"t\" " + d24(0.5) + " " + d24(1.5),
        "GRAPHICS_GRID_TOPOLOGY_LENGTH 7",
        "GRAPHICS_UNAME \"b1\\m1\" \"\" \"u3\" 1",
        "GRAPHICS_MNAME \"S21\" \"MEAS_COMPLEX\" 3",
        "GRAPHICS_FNAME \"mag\" \"dB\" \"TYPE_FLOAT\" \"FORM_FLOAT\" 0",
        "GRAPHICS_FNAME \"label\" \"\" \"TYPE_CHAR\" \"FORM_CHAR\" 0",
        "GRAPHICS_FNAME \"n\" \"\" \"TYPE_INT\" \"FORM_INT\" 5",
        first_record,
        second_record,
        "GRAPHICS_MGEND",
    };
}

// collect_stream reads the DATA packets up to the END and returns their items.
std::vector<std::string> collect_stream(WirePeer &peer, Packet *end) {
    std::vector<std::string> all;
    for (;;) {
        Packet p;
        EXPECT_TRUE(peer.next(&p));
        if (p.raw.empty()) return all;
        if (p.category != "DATA") {
            *end = p;
            return all;
        }
        EXPECT_EQ(p.destination, kServer);
        EXPECT_EQ(p.source, peer.own());
        for (auto &item : items(p.data)) all.push_back(item);
    }
}

TEST(GraphicsClientWire, StreamLinesAndRecordsInBothForms) {
    struct Case {
        const char *name;
        std::vector<std::string> options;
        std::string first, second;
    };
    const float nan_float = std::nanf("");
    const Case cases[] = {
        {"text records", {"-yav_asciionly"},
         "GRAPHICS_DATA " + d24(1.5e9) + " " + f16(-3.25f) + " \"abc\" " + i11(42),
         "GRAPHICS_DATA " + d24(2.0e9) + " GRAPHICS_NULL GRAPHICS_NULL " + i11(42)},
        {"binary records", {},
         "GRAPHICS_BINARY " + bytes(1.5e9) + bytes(-3.25f) + std::string("abc\0", 4) + bytes(42),
         "GRAPHICS_BINARY " + bytes(2.0e9) + bytes(nan_float) + std::string(1, '\0') + bytes(42)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WirePeer peer;
        ASSERT_TRUE(peer.start("clients_graphics", "stream", c.options));
        peer.accept_invoke("zuvovaz", kServer);
        peer.ack_text(kServer, KIRV_BEGIN, "GRAPHICS_DATA");
        Packet end;
        std::vector<std::string> got = collect_stream(peer, &end);
        std::vector<std::string> want = {"GRAPHICS_IDENTIFY \"B1\"", "GRAPHICS_MODE \"SWEEP\""};
        for (auto &line : group_lines(c.first, c.second)) want.push_back(line);
        EXPECT_EQ(got, want);
        // A plain END: no data at all.
        EXPECT_EQ(end.raw, kirv::packet::frame_to_string(kServer, peer.own(), KIRV_END));
        peer.send_from(kServer, KIRV_ACK);
        peer.finish();
    }
}

TEST(GraphicsClientWire, BusyBeginIsAskedAgainAndEndInsideAGroupDiscardsTheDataSet) {
    WirePeer peer;
    ASSERT_TRUE(peer.start("clients_graphics", "begin_busy"));
    peer.accept_invoke("zuvovaz", kServer);
    ASSERT_TRUE(peer.expect_text(kServer, peer.own(), KIRV_BEGIN, "GRAPHICS_DATA"));
    peer.send_from(kServer, KIRV_NAK, "BUSY");
    // The second BEGIN comes after the client's pause; bounded by the wait.
    peer.ack_text(kServer, KIRV_BEGIN, "GRAPHICS_DATA");
    Packet end;
    EXPECT_EQ(collect_stream(peer, &end),
              (std::vector<std::string>{"GRAPHICS_IDENTIFY \"B1\"", "GRAPHICS_MODE \"TUNE\"", "GRAPHICS_MGBEGIN"}));
    EXPECT_EQ(end.raw, kirv::packet::frame_to_string(kServer, peer.own(), KIRV_END, "DATA_ERROR", true));
    peer.send_from(kServer, KIRV_ACK);
    peer.ack_text(kServer, KIRV_BEGIN, "GRAPHICS_DATA");
    ASSERT_TRUE(peer.expect_marker("second stream open"));
    peer.finish();
}

TEST(GraphicsClientWire, PlainNakRefusesTheStreamAndResetsTheSendState) {
    WirePeer peer;
    ASSERT_TRUE(peer.start("clients_graphics", "begin_nak"));
    peer.accept_invoke("zuvovaz", kServer);
    ASSERT_TRUE(peer.expect_text(kServer, peer.own(), KIRV_BEGIN, "GRAPHICS_DATA"));
    peer.send_from(kServer, KIRV_NAK);
    // Outside a stream the directory goes out at once, as a plain packet
    // with no item count and no terminator; no END was sent for the refusal.
    ASSERT_TRUE(peer.expect_text(kServer, peer.own(), KIRV_DATA, "CHDIR /tmp/plots"));
    ASSERT_TRUE(peer.expect_marker("after chdir"));
    peer.ack_text(kServer, KIRV_BEGIN, "GRAPHICS_DATA");
    ASSERT_TRUE(peer.expect_marker("stream open"));
    peer.finish();
}

TEST(GraphicsClientWire, WindowCommandsAreExactCommands) {
    WirePeer peer;
    ASSERT_TRUE(peer.start("clients_graphics", "window"));
    peer.accept_invoke("zuvovaz", kServer);
    const std::string fits(80 - 16, 'x');
    for (const std::string &text :
         {std::string("GRAPHICS_OPEN"), std::string("GRAPHICS_OPEN"), std::string("GRAPHICS_SAVE "),
          std::string("GRAPHICS_SAVE a.gph"), std::string("GRAPHICS_LOAD a.gph"), std::string("GRAPHICS_CLOSE"),
          std::string("GRAPHICS_CLOSE all"), std::string("GRAPHICS_CLEAR"), std::string("UNMAP_WIN w1"),
          std::string("MAP_WIN w1"), "GRAPHICS_CLOSE " + fits}) {
        SCOPED_TRACE(text);
        peer.ack_text(kServer, KIRV_CMD, text);
    }
    // The over-long close went nowhere; the directory is DATA with its length.
    ASSERT_TRUE(peer.expect_text(kServer, peer.own(), KIRV_DATA, "CHDIR /tmp/d"));
    peer.ack_text(kServer, KIRV_CMD, "GRAPHICS_OPEN");
    peer.send_from(kServer, KIRV_DONE, "window 1 open");
    peer.ack_text(kServer, KIRV_CMD, "GRAPHICS_OPEN");
    peer.send_from(kServer, KIRV_DONE, std::string(KIRV_TEXT_AREA + 200, 'w'));
    ASSERT_TRUE(peer.expect_marker("window done"));
    peer.finish();
}

TEST(GraphicsClientWire, AReleasedEntryInAReusedSlotIsNotUsed) {
    WirePeer peer;
    ASSERT_TRUE(peer.start("clients_graphics", "stale"));
    peer.accept_invoke("zuvovaz", kServer);
    ASSERT_TRUE(peer.expect(kServer, peer.own(), KIRV_KILL));
    peer.send_from(kServer, KIRV_SRVR_ERR);
    peer.accept_invoke("other", "8888@testhost");
    ASSERT_TRUE(peer.expect_marker("nothing sent"));
    peer.accept_invoke("zuvovaz", "7778@testhost");
    ASSERT_TRUE(peer.expect_marker("new server"));
    peer.finish();
}

TEST(GraphicsClientWire, AServerThatEndsMidStreamIsNotStartedAgainByTheStream) {
    WirePeer peer;
    ASSERT_TRUE(peer.start("clients_graphics", "server_died"));
    peer.accept_invoke("zuvovaz", kServer);
    peer.ack_text(kServer, KIRV_BEGIN, "GRAPHICS_DATA");
    ASSERT_TRUE(peer.expect_marker("in group"));
    peer.send_from(kServer, KIRV_SRVR_ERR);
    // The items sent before the server ended went out when the program began
    // its next read; after that, no INVOKE, no record, no END: the next thing
    // out is the marker.
    Packet gathered;
    ASSERT_TRUE(peer.next(&gathered));
    EXPECT_EQ(gathered.category, "DATA");
    EXPECT_EQ(gathered.destination, kServer);
    EXPECT_EQ(items(gathered.data).size(), 3u);
    ASSERT_TRUE(peer.expect_marker("released"));
    peer.finish();
}

TEST(GraphicsClientWire, RulesRefuseBeforeSending) {
    for (const char *form : {"text", "binary"}) {
        SCOPED_TRACE(form);
        WirePeer peer;
        std::vector<std::string> options;
        if (std::string(form) == "text") options.push_back("-yav_asciionly");
        ASSERT_TRUE(peer.start("clients_graphics", "rules", options));
        peer.accept_invoke("zuvovaz", kServer);
        // Every stream is acknowledged; what goes out is counted, not pinned.
        int ends = 0, error_ends = 0;
        for (;;) {
            Packet p;
            ASSERT_TRUE(peer.next(&p));
            if (p.destination == kParent) {
                EXPECT_EQ(p.text(), "rules done");
                break;
            }
            ASSERT_EQ(p.destination, kServer);
            if (p.category == "DATA") {
                // No refused record reached the wire.
                for (auto &item : items(p.data)) EXPECT_LT(item.size(), 1000u) << item.substr(0, 40);
                continue;
            }
            if (p.category == "END") {
                ++ends;
                if (p.text() == "DATA_ERROR") ++error_ends;
            }
            peer.send_from(kServer, KIRV_ACK);
        }
        // Streams that ended on an error, or inside a group, said so.
        EXPECT_EQ(ends, error_ends);
        EXPECT_GE(ends, 14);
        peer.finish();
    }
}

}  // namespace
