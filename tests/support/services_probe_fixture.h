// services_probe_fixture.h -- runs tests/programs/services_probe with a list
// of steps and reads its report lines; holds the probe's channel pipes so a
// test can play its daemon, and a FIFO through which the test lets the probe
// go on at a "sync" step.  Every wait has a deadline that fails the test.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/played_daemon.h"
#include "support/yav_fixture.h"

namespace kirv::test {

// ProbeResult is one report line "probe[N] STEP key=value ...".  The keys
// list, data, text and line run to the end of the line (their values hold
// blanks); the others end at the next blank.
struct ProbeResult {
    bool found = false;
    std::string line;
    std::string get(const std::string &key) const;
    int num(const std::string &key) const;
};

// SyncFifo is the FIFO a probe's "sync" steps read: each go() lets one
// step go on.  The test holds it open for reading and writing, so the
// probe's open never waits and the FIFO never reports an end.
class SyncFifo {
  public:
    SyncFifo();
    ~SyncFifo();
    SyncFifo(const SyncFifo &) = delete;
    SyncFifo &operator=(const SyncFifo &) = delete;
    const std::string &path() const { return path_; }
    bool go(const std::string &line = "go");

  private:
    std::string dir_, path_;
    int fd_ = -1;
};

// report_from_log finds the report of step in a daemon's log, where a
// probe started by the daemon writes them as its stderr lines.
ProbeResult report_from_log(YavDaemon &yav, int step, Deadline deadline = deadline_in(kDefaultWait));

// Probe is the services probe as a child of the test.  Its library options
// say whether its channel is on pipes (-yav_parentid, the test playing its
// daemon) or none at all (-yav_nochan).
class Probe : public PlayedDaemon {
  public:
    // start runs the probe with the library options (e.g. "-yav_nochan")
    // before the steps; environment is added to the test's.  Standard input
    // is an open pipe that says nothing, or with stdin_ended /dev/null,
    // which is at its end from the start.
    bool start(const std::vector<std::string> &options, const std::vector<std::string> &steps,
               const std::map<std::string, std::string> &environment = {}, bool stdin_ended = false);
    // result waits for the report of step (counted from 1).
    ProbeResult result(int step, Deadline deadline = deadline_in(kDefaultWait));
    // sync lets a waiting "sync" step go on.
    bool sync(const std::string &line = "go") { return fifo_.go(line); }
    // address is the probe's own address, "pid@host".
    const std::string &address() const { return own(); }

    // The probe's channel when it was started with pipes (-yav_parentid).
    bool send(const std::string &bytes) { return child().write_stdin(bytes); }
    bool receive(Packet *packet, Deadline deadline = deadline_in(kDefaultWait)) {
        return channel().receive(packet, deadline);
    }
    // nothing_more is true when the channel holds no further packet now.
    bool nothing_more() { return channel().nothing_more(); }

  private:
    SyncFifo fifo_;
};

// TcpListener is a loopback listener the test accepts one connection on,
// playing a daemon that the probe reaches over TCP.
class TcpListener {
  public:
    TcpListener();
    ~TcpListener();
    TcpListener(const TcpListener &) = delete;
    TcpListener &operator=(const TcpListener &) = delete;
    int port() const { return port_; }
    // accept waits for the next connection; false at the deadline.
    bool accept(Deadline deadline = deadline_in(kDefaultWait));
    // close_listener stops listening: later connects are refused.
    void close_listener();
    // The packets of the accepted connection.
    PacketStream &connection() { return stream_; }
    bool send(const std::string &bytes) { return stream_.send_raw(bytes); }
    bool receive(Packet *packet, Deadline deadline = deadline_in(kDefaultWait)) {
        return stream_.receive(packet, deadline);
    }
    ::testing::AssertionResult expect(const std::string &destination, const std::string &source, int category,
                                      const std::string &data, bool has_data,
                                      Deadline deadline = deadline_in(kDefaultWait)) {
        return stream_.expect(destination, source, category, data, has_data, deadline);
    }
    // wait_closed is true once the peer has closed the accepted connection.
    bool wait_closed(Deadline deadline = deadline_in(kDefaultWait)) { return stream_.wait_closed(deadline); }
    void close_connection();

  private:
    int listener_ = -1;
    int connection_ = -1;
    int port_ = 0;
    PacketStream stream_;
};

}  // namespace kirv::test
