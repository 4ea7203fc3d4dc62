// soak.cpp -- a long run of one yav through rounds of hundreds of programs:
// streams, floods, echoes and interrupts between them and the driver, then
// each program ended a random way (exit, crash, farewell, KILL, garbage on
// its stream, SIGKILL, SIGTERM), with attaching, detaching and garbage connections
// on the side.  It checks that every packet arrives once and in order, every
// end is reported exactly once, and that yav's memory, descriptors and
// children are back to their level after the first round.
//
//   kirv_soak MINUTES [CHILDREN_PER_ROUND]
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/yav_fixture.h"

namespace {

using namespace kirv::test;
using Clock = std::chrono::steady_clock;

// Starts one yav and drives it in repeated rounds from a single thread. A round starts its
// programs, gives each a random job, waits until the results are in, ends each program and then
// asks for a list that must show nothing left. Every packet to the driver passes through one check
// against a per-program record of what is still due, and the first mismatch stops the run with
// exit code 1. The state after round one is the baseline that children, descriptors and memory are
// compared with after the last round.
const std::string kMe = "1000001@soak";

// Counts the entries of /proc/PID/fd, leaving out "." and "..". The result is 0 when the directory
// cannot be opened.
std::size_t descriptors(pid_t pid) {
    std::size_t count = 0;
    if (DIR *d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent *e = ::readdir(d)) count += e->d_name[0] != '.';
        ::closedir(d);
    }
    return count;
}

// children_of counts the processes whose parent is pid, and of them the zombies.
void children_of(pid_t pid, int *all, int *zombies) {
    *all = *zombies = 0;
    // The counts are a snapshot: processes may come and go while /proc is being read.
    DIR *proc = ::opendir("/proc");
    if (!proc) return;
    while (dirent *e = ::readdir(proc)) {
        // Only names that begin with a digit are processes.
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        // A process that has gone since readdir gives no line and is skipped.
        if (!std::getline(in, line)) continue;
        // The program name stands in parentheses and may itself hold spaces or ")", so the fields
        // are counted from the last one. In "42 (a) b) S 7 ..." the scan begins after "b)" and
        // reads state S and parent 7.
        const std::size_t paren = line.rfind(')');
        if (paren == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(line.c_str() + paren + 1, " %c %ld", &state, &parent) != 2 || parent != pid) continue;
        // A zombie counts in *all too, so *all == 0 means that every child has been reaped.
        ++*all;
        *zombies += state == 'Z';
    }
    ::closedir(proc);
}

// Prints the reason and at most the last 4000 bytes of the log: one of 10000 bytes is shown from
// offset 6000, a shorter one whole. Callers rely on it not returning, as next() does when no
// packet came.
[[noreturn]] void fail(const std::string &why, YavDaemon &yav) {
    const std::string log = yav.log();
    std::fprintf(stderr, "soak FAILED: %s\n---- yav log (end) ----\n%s\n", why.c_str(),
                 log.substr(log.size() > 4000 ? log.size() - 4000 : 0).c_str());
    std::exit(1);
}

// Child is what the driver expects of one program.
struct Child {
    // Taken from the ACCEPT text; end_all signals it directly for two of the ways to end.
    pid_t pid = 0;
    long stream_next = -1;    // next "seq N" of a running stream, -1 when none
    long stream_count = 0;
    // Flood packets still to come, each with at least flood_size bytes of 'f' at its front.
    long flood_left = 0;
    std::size_t flood_size = 0;
    std::set<std::string> echoes;  // echoes still to come
    int ends = 0;                  // SRVR_ERR seen from it
    // Set by end_all; an end reported before that is a failure.
    bool ending = false;
};

// Totals for the closing report. packets counts what next() received for the driver; answers on
// side connections are not in it.
struct Figures {
    long rounds = 0, children = 0, packets = 0, streams = 0, floods = 0, echoes = 0, side_connections = 0;
    std::map<std::string, long> ends_by_way;
};

// Holds references only, so the daemon and the client must outlive it. Each round has a fresh map
// of children, while figures_ and ended_ grow over the whole run.
class Soak {
  public:
    Soak(YavDaemon &yav, PacketClient &me, unsigned seed) : yav_(yav), me_(me), random_(seed) {}

    // The order matters. Jobs must be finished before end_all, or a program could end with packets
    // still due and the first settle would never be met. quiet comes last because it expects every
    // child to be gone.
    void round(int count) {
        std::map<std::string, Child> children;
        start_children(count, &children);
        act(&children);
        settle(&children, [](const Child &c) { return c.stream_next < 0 && c.flood_left == 0 && c.echoes.empty(); },
               "the streams, floods and echoes");
        end_all(&children);
        settle(&children, [](const Child &c) { return c.ends == 1; }, "the ends");
        quiet(&children);
        ++figures_.rounds;
    }
    const Figures &figures() const { return figures_; }

  private:
    // Gives 0 to n - 1, so n must not be 0; callers add 1 where a count must be at least one.
    unsigned pick(unsigned n) { return static_cast<unsigned>(random_() % n); }

    void send(const std::string &to, const std::string &category, const std::string &data) {
        if (!me_.send(to, kMe, category, data)) fail("cannot send to yav", yav_);
    }

    // The only place that reads the driver's connection. A silence of 60 seconds fails the run,
    // and waiting_for tells in the message which step was stuck.
    Packet next(const std::string &waiting_for) {
        Packet p;
        if (!me_.receive(&p, deadline_in(std::chrono::seconds(60)))) fail("nothing came while waiting for " + waiting_for, yav_);
        ++figures_.packets;
        return p;
    }

    void start_children(int count, std::map<std::string, Child> *children) {
        for (int i = 0; i < count; ++i) send("yav", "INVOKE", "/tmp daemon_peer");
        int accepted = 0, up = 0;
        // ACCEPT and "up soak" packets of different programs may interleave, so they are counted
        // apart. With count 2 the order ACCEPT, ACCEPT, up, up is as good as ACCEPT, up, ACCEPT,
        // up. Waiting for both counts means that no job is sent before all programs have reported.
        while (accepted < count || up < count) {
            Packet p = next("children to start");
            if (p.category == "ACCEPT") {
                // The text is the child's address and the key for the round. It begins with the
                // pid, and stol stops at the first character that is no digit.
                ++accepted;
                (*children)[p.text()].pid = static_cast<pid_t>(std::stol(p.text()));
            } else if (p.category == "DATA" && p.text() == "up soak") {
                ++up;
            } else if (p.category == "REJECT") {
                fail("a start was refused: " + p.text(), yav_);
            } else {
                fail("unexpected while starting: " + p.raw.substr(0, 200), yav_);
            }
        }
        figures_.children += count;
    }

    void act(std::map<std::string, Child> *children) {
        // Each child gets one of four jobs, and what it must send back is recorded in its Child
        // before the command goes out. Answers are not read here; they wait until settle takes
        // them.
        for (auto &[address, c] : *children) {
            switch (pick(4)) {
            case 0:
                c.stream_next = 0;
                // 1 to 2000 items. Setting stream_next to 0 marks the stream as running and makes
                // "seq 0" the first one due.
                c.stream_count = 1 + pick(2000);
                send(address, "CMD", "stream " + kMe + " " + std::to_string(c.stream_count));
                ++figures_.streams;
                break;
            case 1:
                // 1 to 50 packets of 1 to 60000 bytes.
                c.flood_left = 1 + pick(50);
                c.flood_size = 1 + pick(60000);
                send(address, "CMD", "flood " + kMe + " " + std::to_string(c.flood_left) + " " +
                                         std::to_string(c.flood_size));
                ++figures_.floods;
                break;
            case 2:
                for (int e = 0, n = 1 + static_cast<int>(pick(20)); e < n; ++e) {
                    // The number keeps the texts of one child distinct; equal ones would merge in
                    // the set and the second answer would fail.
                    const std::string text = "echo " + std::to_string(e);
                    c.echoes.insert(text);
                    send(address, "DATA", text);
                    ++figures_.echoes;
                }
                break;
            default:
                // Interrupts are delivered and ignored; an echo proves they came through in order.
                for (int k = 0; k < 5; ++k) send(address, "INTR", "");
                c.echoes.insert("after intr");
                send(address, "DATA", "after intr");
            }
            // About one child in ten is followed by a side connection, so these come while other
            // children are busy.
            if (pick(10) == 0) side_connection();
        }
    }

    // side_connection attaches, asks, detaches; or speaks garbage and goes.
    void side_connection() {
        ++figures_.side_connections;
        PacketClient c;
        if (!c.connect(yav_.port())) fail("a side connection was refused", yav_);
        // The counter was raised just before, so each connection has its own address: the first is
        // 2000001@side, the next 2000002@side.
        const std::string address = std::to_string(2000000 + figures_.side_connections) + "@side";
        if (pick(2) == 0) {
            if (!c.attach(address, "side")) fail("a side attach failed", yav_);
            Packet answer;
            // Each request is answered before the next is sent, so the packet received must be the
            // answer to that request.
            if (!c.send("yav", address, "QUERYP?", "x@y NULL NULL AllProcess ByName") || !c.receive(&answer) ||
                answer.category != "QUERYP")
                fail("a side list failed", yav_);
            if (!c.send("yav", address, "DETACH", "") || !c.receive(&answer) || answer.category != "DACK")
                fail("a side detach failed", yav_);
        } else {
            // 1 to 3000 random bytes; no answer is awaited.
            std::string garbage(1 + pick(3000), '\0');
            for (char &b : garbage) b = static_cast<char>(random_());
            c.send_raw(garbage);
        }
    }

    void end_all(std::map<std::string, Child> *children) {
        static const char *const kWays[] = {"exit", "crash", "farewell", "kill", "garbage", "sigkill", "sigterm"};
        for (auto &[address, c] : *children) {
            const char *way = kWays[pick(7)];
            // Must be set before settle reads on, as take accepts SRVR_ERR only from a child that
            // is marked.
            c.ending = true;
            ++figures_.ends_by_way[way];
            const std::string w = way;
            if (w == "exit") send(address, "CMD", "exit 0");
            else if (w == "crash") send(address, "CMD", "exit 3");
            else if (w == "farewell") send(address, "CMD", "bye");
            else if (w == "kill") send("yav", "CMD", "kill " + address);
            else if (w == "garbage") send(address, "CMD", "raw abcdefgh");
            else if (w == "sigkill") ::kill(c.pid, SIGKILL);
            else ::kill(c.pid, SIGTERM);
        }
    }

    // Takes packets until done holds for every child. The test comes before each read, so nothing
    // is awaited when all are done already; a needless read would run into the 60-second limit of
    // next().
    template <typename Done>
    void settle(std::map<std::string, Child> *children, Done done, const char *what) {
        auto all_done = [&] {
            for (const auto &[a, c] : *children)
                if (!done(c)) return false;
            return true;
        };
        while (!all_done()) take(next(what), children);
    }

    // Matches one packet with what its sender still owes and crosses that off; a packet that fits
    // nothing fails the run. This is how loss, duplicates and wrong order are found.
    void take(const Packet &p, std::map<std::string, Child> *children) {
        if (p.source == "yav") {
            // Answers to kill commands.
            if (p.category == "EDONE") return;
            fail("unexpected from yav: " + p.raw.substr(0, 200), yav_);
        }
        auto it = children->find(p.source);
        // The current children are looked up first, so an address that returns in a later round
        // counts as the new child. ended_ only decides which message a packet from elsewhere gets.
        if (it == children->end()) {
            if (ended_.count(p.source)) fail("a packet after the end of " + p.source + ": " + p.category, yav_);
            fail("a packet from a stranger: " + p.raw.substr(0, 200), yav_);
        }
        Child &c = it->second;
        // Checked before SRVR_ERR is counted, so a second end report fails here and ends never
        // passes 1.
        if (c.ends > 0) fail("a packet after the end of " + p.source + ": " + p.category, yav_);
        if (p.category == "SRVR_ERR") {
            if (!c.ending) fail(p.source + " ended unasked", yav_);
            ++c.ends;
            return;
        }
        if (p.category != "DATA") fail("unexpected " + p.category + " from " + p.source, yav_);
        const std::string text = p.text();
        if (c.stream_next >= 0) {
            long n = -1;
            if (std::sscanf(text.c_str(), "seq-end %ld", &n) == 1) {
                // For a stream of 3, "seq 0" to "seq 2" raise stream_next to 3, and "seq-end 3"
                // must then agree with both numbers. An end that comes early or names another
                // count fails.
                if (n != c.stream_count || c.stream_next != c.stream_count)
                    fail(p.source + ": stream ended at " + std::to_string(c.stream_next) + " of " + std::to_string(n), yav_);
                // Back to -1, which is what settle waits for; later "seq" packets are then
                // unexpected.
                c.stream_next = -1;
                return;
            }
            if (std::sscanf(text.c_str(), "seq %ld", &n) == 1) {
                // Equality catches a gap, a repeat and a swap alike: with 5 due, both 4 and 6
                // fail.
                if (n != c.stream_next) fail(p.source + ": seq " + std::to_string(n) + " where " + std::to_string(c.stream_next) + " was due", yav_);
                ++c.stream_next;
                return;
            }
        }
        // The first flood_size bytes must all be 'f'; more bytes may follow them. The size test
        // comes first, so a short packet falls through to the echo check.
        if (c.flood_left > 0 && p.data.size() >= c.flood_size && p.data.compare(0, c.flood_size, std::string(c.flood_size, 'f')) == 0) {
            --c.flood_left;
            return;
        }
        // Erasing makes each echo count once: a second copy finds nothing to erase and fails.
        if (c.echoes.erase(text) == 1) return;
        fail("unexpected DATA \"" + text.substr(0, 80) + "\" from " + p.source, yav_);
    }

    // quiet proves nothing more is on its way: the list answer comes next.
    void quiet(std::map<std::string, Child> *children) {
        // Remembered for later rounds, when these children are no longer in the map.
        for (const auto &[address, c] : *children) ended_.insert(address);
        send("yav", "CMD", "list");
        for (;;) {
            Packet p = next("the list after the round");
            if (p.source == "yav" && p.category == "EDONE") {
                // The first EDONE read here has to be the list itself, with the driver as its only
                // entry and idle.
                if (p.text() != "soak " + kMe + " IDLE 0") fail("left over after the round: " + p.text().substr(0, 300), yav_);
                return;
            }
            // All children have ended by now, so a late packet from one of them fails in take.
            take(p, children);
        }
    }

    YavDaemon &yav_;
    PacketClient &me_;
    std::mt19937 random_;
    Figures figures_;
    std::set<std::string> ended_;
};

// wait_for polls a condition with a deadline (the daemon reaps and closes asynchronously).
template <typename Condition>
bool wait_for(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    // The condition is tried before the clock is read, so it runs at least once whatever the
    // limit.
    const auto deadline = Clock::now() + limit;
    while (!condition())
        if (Clock::now() > deadline) return false;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    // Without arguments, 2 minutes and 200 programs a round. The first round always runs, so with
    // 0 minutes the run is that round and the closing checks.
    const double minutes = argc > 1 ? std::atof(argv[1]) : 2;
    const int per_round = argc > 2 ? std::atoi(argv[2]) : 200;
    YavDaemon yav;
    YavOptions options;
    options.options = {"--kill-grace", "300", "--log-level", "info"};
    if (!yav.start(options)) {
        std::fprintf(stderr, "soak: yav did not start: %s\n", yav.error().c_str());
        return 1;
    }
    PacketClient me;
    if (!me.connect(yav.port()) || !me.attach(kMe, "soak")) fail("cannot attach", yav);
    // The seed is printed because all random picks of the run come from it.
    const unsigned seed = static_cast<unsigned>(std::random_device{}());
    std::printf("soak: %.1f minutes, %d programs a round, seed %u\n", minutes, per_round, seed);
    Soak soak(yav, me, seed);
    const auto start = Clock::now();
    // A period of 60 seconds in double, so fractions work: 0.5 is 30 seconds.
    const auto end = start + std::chrono::duration<double, std::ratio<60>>(minutes);
    soak.round(per_round);
    // The level after a first round: buffers have their working size.
    int all = 0, zombies = 0;
    // Children not yet reaped could still hold descriptors in yav and lift the baseline, which
    // would weaken the check at the end.
    wait_for([&] { children_of(yav.pid(), &all, &zombies); return all == 0; });
    const std::size_t base_kib = static_cast<std::size_t>(resident_kib(yav.pid())), base_fds = descriptors(yav.pid());
    std::size_t peak_kib = base_kib;
    while (Clock::now() < end) {
        soak.round(per_round);
        // Sampled between rounds, so a peak inside a round does not show.
        peak_kib = std::max(peak_kib, static_cast<std::size_t>(resident_kib(yav.pid())));
    }
    // Everything ended: no child left, no zombie, descriptors and memory at their level.
    if (!wait_for([&] { children_of(yav.pid(), &all, &zombies); return all == 0; }))
        fail(std::to_string(all) + " children of yav left (" + std::to_string(zombies) + " zombies)", yav);
    // Declared outside the condition so that the failure message can give the last count seen.
    std::size_t fds = 0;
    // Fewer descriptors than at the baseline are fine; only more are a leak.
    if (!wait_for([&] { return (fds = descriptors(yav.pid())) <= base_fds; }))
        fail("descriptors " + std::to_string(fds) + ", after the first round " + std::to_string(base_fds), yav);
    const std::size_t final_kib = static_cast<std::size_t>(resident_kib(yav.pid()));
    const Figures &f = soak.figures();
    std::printf("soak: %ld rounds, %ld programs, %ld packets to the driver, %ld streams, %ld floods, %ld echoes, "
                "%ld side connections\n",
                f.rounds, f.children, f.packets, f.streams, f.floods, f.echoes, f.side_connections);
    std::printf("soak: ends");
    for (const auto &[way, n] : f.ends_by_way) std::printf(" %s %ld", way.c_str(), n);
    // True whenever this line is reached, since take and settle stop the run otherwise.
    std::printf("; each reported exactly once\n");
    std::printf("soak: yav resident %zu KiB after the first round, peak %zu KiB, at the end %zu KiB; "
                "descriptors %zu then %zu; no child or zombie left\n",
                base_kib, peak_kib, final_kib, base_fds, fds);
    // The allocator may keep some freed memory; growth beyond this is a leak.
    if (final_kib > base_kib + 16 * 1024) fail("yav grew from " + std::to_string(base_kib) + " KiB to " + std::to_string(final_kib) + " KiB", yav);
    std::printf("soak: passed in %.0f s\n", std::chrono::duration<double>(Clock::now() - start).count());
    return 0;
}
