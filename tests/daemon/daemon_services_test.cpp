// daemon_services_test.cpp -- what yav answers itself: QUERY?, QUERYP? in its
// four modes, the command set, attach and detach over TCP, broadcasts and
// notices, status and trace lines.
#include "daemon_fixture.h"

namespace kirv::test {
namespace {

using ServicesTest = DaemonTest;

// The host part is made up, which keeps this address clear of the rule, checked in the attach
// test, that an address of this host belongs to the process with that pid.
const std::string kOther = "1000002@tester";

// synced returns once yav has handled everything the child sent before.
::testing::AssertionResult synced(PacketClient &me, const std::string &child) {
    // The marker takes the same way through yav as the child's earlier packets, so its arrival
    // shows those were handled. Tests call this before they ask about state the child changed,
    // since a request on the test's own connection could otherwise overtake the child's packet.
    if (!me.send(child, kMe, "CMD", "send " + kMe + " DATA synced")) return ::testing::AssertionFailure();
    return me.expect(kMe, child, "DATA", "synced");
}

// Two daemon_peer servers run at once, one started by kMe and one by kOther, so the program name
// alone is ambiguous and the address before the colon has to decide.
TEST_F(ServicesTest, QueryFindsARunningServerPreferringARelatedOne) {
    const std::string mine = start_peer();
    PacketClient other;
    ASSERT_TRUE(other.connect(yav_.port()));
    ASSERT_TRUE(other.attach(kOther, "other"));
    Packet accept = request(other, kOther, "INVOKE", "/tmp daemon_peer");
    ASSERT_EQ(accept.category, "ACCEPT");
    const std::string theirs = accept.text();
    // Waiting for the start message makes sure the second server is up before the first query is
    // sent.
    ASSERT_TRUE(other.expect(kOther, theirs, "DATA", "up other"));

    EXPECT_EQ(request("QUERY?", kMe + ":daemon_peer").raw,
              packet::frame_to_string(kMe, "yav", packet::category_code("QUERY"), mine, true));
    // The question still comes from kMe's connection: the relation is taken from the address in
    // the query text, not from the sender.
    EXPECT_EQ(request("QUERY?", kOther + ":daemon_peer").text(), theirs);
    // A server nobody is related to: the first running one.
    EXPECT_EQ(request("QUERY?", "77@nowhere:daemon_peer").text(), mine);
    // A miss is answered in the same category but without data, not as an error.
    EXPECT_EQ(request("QUERY?", kMe + ":no_such_server").raw,
              packet::frame_to_string(kMe, "yav", packet::category_code("QUERY")));
}

TEST_F(ServicesTest, ProcessListsInEveryMode) {
    const std::string peer = start_peer();
    Packet accept = request("INVOKER", "/tmp daemon_foreign");
    ASSERT_EQ(accept.category, "ACCEPT");
    const std::string foreign = accept.text();
    ASSERT_TRUE(me_.expect(kMe, foreign, "DATA", "args \nready\n"));  // one write, one packet
    // BUSY differs from the IDLE of the other two entries, so the list has to show each process's
    // own status.
    ASSERT_TRUE(me_.send(peer, kMe, "CMD", "send yav STATUS BUSY"));
    ASSERT_TRUE(synced(me_, peer));

    // A record is program, address, status and a last number: 0 for the test, which attached
    // itself, and 1000001 for the two servers it started.
    const std::string me_record = "tester " + kMe + " IDLE 0";
    const std::string peer_record = "daemon_peer " + peer + " BUSY 1000001";
    const std::string foreign_record = "daemon_foreign " + foreign + " IDLE 1000001";
    struct Case {
        std::string query, list;
    };
    // NULL in the name or address field matches everything. The foreign server appears under
    // AllProcess but not under AllPkirv, which is why the same name gives one record in the third
    // case and none in the fourth. An unknown mode, or a query without its last word, gives an
    // empty list rather than an error.
    const std::vector<Case> cases = {
        {"NULL@NULL NULL NULL AllProcess ByName", me_record + " " + peer_record + " " + foreign_record},
        {"NULL@NULL NULL NULL FirstProcess ByName", me_record},
        {"NULL@NULL daemon_foreign NULL AllProcess ByName", foreign_record},
        {"NULL@NULL daemon_foreign NULL AllPkirv ByName", ""},
        {"NULL@NULL NULL NULL AllPkirv ByName", me_record + " " + peer_record},
        {"NULL@NULL daemon_peer NULL FirstPkirv ByName", peer_record},
        {"x@y NULL " + foreign + " FirstProcess ByAddr", foreign_record},
        {"x@y NULL 9@nowhere AllProcess ByAddr", ""},
        {"x@y NULL NULL SomeProcess ByName", ""},
        {"x@y NULL NULL AllProcess", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(request("QUERYP?", c.query).raw,
                  packet::frame_to_string(kMe, "yav", packet::category_code("QUERYP"), c.list, !c.list.empty()));
    }
    // A connection that has not attached is answered on its own socket.
    PacketClient stranger;
    ASSERT_TRUE(stranger.connect(yav_.port()));
    EXPECT_EQ(request(stranger, "3@elsewhere", "QUERYP?", "3@elsewhere daemon_peer NULL FirstProcess ByName").raw,
              packet::frame_to_string("3@elsewhere", "yav", packet::category_code("QUERYP"), peer_record, true));
}

TEST_F(ServicesTest, CommandsAreAnsweredDoneRefusedOrFailed) {
    // With "report" the peer sends back a DATA line such as "got ENABLE from yav", which is how
    // the test sees what yav delivered to it.
    const std::string peer = start_peer("report");
    // No answer is awaited: it goes out on the same connection ahead of the commands, so the
    // peer's status below already shows "async on".
    ASSERT_TRUE(me_.send("yav", kMe, "ASYNC_ENABLE", peer));
    struct Case {
        std::string command, category, data;
    };
    // The order matters, because the cases share one daemon. "set_chan_mode 1" succeeds, the two
    // malformed ones after it change nothing, and so the status of kMe reads "chan_mode 1" while
    // the peer stays at 0. ENAK is for a command yav does not know, EERROR for a known one with
    // bad arguments or an unknown process.
    const std::vector<Case> cases = {
        {"set_chan_mode 1", "EDONE", ""},
        {"set_chan_mode 12", "EERROR", "set_chan_mode wants one digit 0..9"},
        {"set_chan_mode", "EERROR", "set_chan_mode wants one digit 0..9"},
        {"status " + kMe, "EDONE", "tester " + kMe + " IDLE 0 chan_mode 1 async off"},
        {"status " + peer, "EDONE", "daemon_peer " + peer + " IDLE 1000001 chan_mode 0 async on"},
        {"status 9@nowhere", "EERROR", "no such process: 9@nowhere"},
        {"list", "EDONE", "tester " + kMe + " IDLE 0 daemon_peer " + peer + " IDLE 1000001"},
        {"kill", "EERROR", "wrong number of arguments: kill"},
        {"kill 9@nowhere", "EERROR", "no such process: 9@nowhere"},
        {"enable", "EERROR", "wrong number of arguments: enable"},
        {"frobnicate now", "ENAK", "unknown command: frobnicate now"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(request("CMD", c.command).raw, packet::frame_to_string(kMe, "yav", packet::category_code(c.category),
                                                                         c.data, !c.data.empty()));
    }
    // enable and disable reach every library process, the commander too, from "yav".
    ASSERT_TRUE(me_.send("yav", kMe, "CMD", "enable radir 5@elsewhere"));
    EXPECT_TRUE(me_.expect(kMe, "yav", "ENABLE", "radir 5@elsewhere"));
    EXPECT_TRUE(me_.expect(kMe, "yav", "EDONE"));
    EXPECT_TRUE(me_.expect(kMe, peer, "DATA", "got ENABLE from yav"));
    ASSERT_TRUE(me_.send("yav", kMe, "CMD", "disable radir"));
    EXPECT_TRUE(me_.expect(kMe, "yav", "DISABLE", "radir"));
    EXPECT_TRUE(me_.expect(kMe, "yav", "EDONE"));
    EXPECT_TRUE(me_.expect(kMe, peer, "DATA", "got DISABLE from yav"));
    // kill sends KILL; daemon_peer ignores it, so the grace's SIGTERM ends it.
    EXPECT_EQ(request("CMD", "kill " + peer).category, "EDONE");
    // EDONE only confirms that the kill was accepted; the end of the process shows later, as
    // SRVR_ERR from its address.
    EXPECT_TRUE(me_.expect(kMe, peer, "DATA", "got KILL from yav"));
    EXPECT_TRUE(me_.expect(kMe, peer, "SRVR_ERR", deadline_in(std::chrono::seconds(20))));

    PacketClient stranger;
    ASSERT_TRUE(stranger.connect(yav_.port()));
    // Unlike QUERYP?, which is answered for any connection, commands need an attached one.
    EXPECT_EQ(request(stranger, "3@elsewhere", "CMD", "list").raw,
              packet::frame_to_string("3@elsewhere", "yav", packet::category_code("ENAK"), "not attached to the daemon",
                                      true));
}

// One connection is refused, attached, detached, attached again and closed, so each step starts
// from the state the step before it left. A refusal must leave the connection usable, or the later
// attach could not succeed.
TEST_F(ServicesTest, AttachRoutesAConnectionUnderItsAddressAndDetachEndsIt) {
    PacketClient other;
    ASSERT_TRUE(other.connect(yav_.port()));
    struct Case {
        std::string source, text, reason;
    };
    // The fourth case has a well-formed address but no program name, so the request is refused and
    // not the address.
    const std::vector<Case> refused = {
        {kMe, "tester", "address in use: " + kMe},
        {"no-at-sign", "tester", "malformed address: no-at-sign"},
        {"yav", "tester", "malformed address: yav"},
        {"2@tester", "", "malformed request, want \"program [text]\""},
        // An address of this host belongs to the process of that pid.
        {address_of(yav_.pid()), "tester", "address of another process: " + address_of(yav_.pid())},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.source);
        // The refusal is addressed to the source the packet claimed, even when that address is
        // malformed.
        EXPECT_EQ(request(other, c.source, "ATTACH", c.text).raw,
                  packet::frame_to_string(c.source, "yav", packet::category_code("ANAK"), c.reason, true));
    }
    ASSERT_TRUE(other.attach(kOther, "other program"));
    EXPECT_EQ(request(other, kOther, "ATTACH", "again").text(), "already a member");
    // The test itself holds its socket: its own address is its to take.
    PacketClient own;
    ASSERT_TRUE(own.connect(yav_.port()));
    EXPECT_TRUE(own.attach(address_of(::getpid()), "own"));

    ASSERT_TRUE(me_.send(kOther, kMe, "DATA", "hello other"));
    EXPECT_TRUE(other.expect(kOther, kMe, "DATA", "hello other"));
    EXPECT_EQ(request(other, kOther, "DETACH", "").raw, packet::frame_to_string(kOther, "yav", packet::category_code("DACK")));
    // To other members a detach looks like the end of a process.
    EXPECT_TRUE(me_.expect(kMe, kOther, "SRVR_ERR"));
    EXPECT_EQ(request(other, kOther, "DETACH", "").text(), "not attached");
    // Detached, it is a plain connection again: its packets are not routed.
    ASSERT_TRUE(other.send(kMe, kOther, "DATA", "still here?"));
    // The packet comes back as SRVR_ERR in the name of its target, although kMe is attached and
    // could have been reached.
    EXPECT_TRUE(other.expect(kOther, kMe, "SRVR_ERR"));

    // A member whose socket closes ends as any process does.
    ASSERT_TRUE(other.attach(kOther, "other program"));
    ASSERT_TRUE(other.send(kMe, kOther, "DATA", "bye"));
    // Receiving this first proves that the second attach under the freed address took effect, so
    // the next SRVR_ERR comes from the closed socket.
    EXPECT_TRUE(me_.expect(kMe, kOther, "DATA", "bye"));
    other.close();
    EXPECT_TRUE(me_.expect(kMe, kOther, "SRVR_ERR"));
    // Nothing may be left over, neither a second SRVR_ERR nor the "still here?" sent while
    // detached.
    EXPECT_TRUE(expect_quiet());
}

// A server that yav started gets SIGTERM after the grace; a member attached over TCP loses its
// connection instead.
TEST_F(ServicesTest, AnAttachedMemberThatIgnoresAKillIsDisconnected) {
    PacketClient other;
    ASSERT_TRUE(other.connect(yav_.port()));
    ASSERT_TRUE(other.attach(kOther, "other"));
    ASSERT_TRUE(me_.send(kOther, kMe, "DATA", "hello"));
    ASSERT_TRUE(other.expect(kOther, kMe, "DATA", "hello"));
    EXPECT_EQ(request("CMD", "kill " + kOther).category, "EDONE");
    EXPECT_TRUE(other.expect(kOther, "yav", "KILL"));
    // It does not end by itself; after the grace its connection is closed.
    EXPECT_TRUE(other.wait_closed(deadline_in(std::chrono::seconds(20))));
    EXPECT_TRUE(me_.expect(kMe, kOther, "SRVR_ERR"));
    EXPECT_TRUE(yav_.wait_log_contains(kOther + " did not end 1000 ms after KILL; closing its connection"));
}

TEST_F(ServicesTest, BroadcastsAndNoticesReachTheOthersAddressedToEach) {
    const std::string peer = start_peer("report");
    PacketClient other;
    ASSERT_TRUE(other.connect(yav_.port()));
    ASSERT_TRUE(other.attach(kOther, "other"));
    for (const std::string category : {"BROADCAST", "NOTIFY"}) {
        SCOPED_TRACE(category);
        ASSERT_TRUE(me_.send("yav", kMe, category, "hello all"));
        // The destination is rewritten for each receiver while the source stays kMe, unlike ENABLE
        // and DISABLE, which come from "yav".
        EXPECT_TRUE(other.expect(kOther, kMe, category, "hello all"));
        EXPECT_TRUE(me_.expect(kMe, peer, "DATA", "got " + category + " from " + kMe));
    }
    EXPECT_TRUE(expect_quiet());  // the sender does not get its own
}

TEST_F(ServicesTest, TraceLinesGoToTheLogAndUnknownRequestsAreIgnored) {
    const std::string peer = start_peer();
    // One packet holds two lines, and each must appear in the log with the sender's address in
    // front, including the second, which has no marker of its own.
    ASSERT_TRUE(tell(peer, "send yav STDERR *TRACEPOINT* one\nsecond line\n"));
    ASSERT_TRUE(synced(me_, peer));
    EXPECT_TRUE(yav_.wait_log_contains("[" + peer + "] *TRACEPOINT* one"));
    EXPECT_TRUE(yav_.wait_log_contains("[" + peer + "] second line"));
    ASSERT_TRUE(me_.send("yav", kMe, "DONE", "nothing to do"));
    ASSERT_TRUE(me_.send("yav", kMe, "PING"));
    // Neither packet gets a reply; the log line checked next shows that DONE did arrive and was
    // dropped on purpose.
    EXPECT_TRUE(expect_quiet());
    EXPECT_TRUE(yav_.wait_log_contains("ignored DONE from " + kMe + " to the daemon"));
}

}  // namespace
}  // namespace kirv::test
