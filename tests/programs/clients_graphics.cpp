// clients_graphics.cpp -- drives the graphics client through one scenario
// (first argument) while the test plays the daemon and the graphics server,
// or while the real daemon runs the real server.  Results are checked here;
// the packets that went out are checked by the test.
#include <signal.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "program_checks.h"

namespace {

using checks::marker;

const char *message() { return kirv_graphics_get_error_message(); }

// One measurement group: a double sweep variable and three fields (float,
// text, int) under one unit and one measurement name, then two records.
void send_group(bool second_record_has_gaps) {
    CHECK_EQ(kirv_graphics_mgbegin(), 1);
    CHECK_EQ(kirv_graphics_caption("gain"), 1);
    CHECK_EQ(kirv_graphics_swpvar("freq", "Hz", 1, 3, 3, 0), 1);
    CHECK_EQ(kirv_graphics_swptol("freq", 1.0, 2.5), 1);
    CHECK_EQ(kirv_graphics_auxvar(nullptr, "t", 0.5, 1.5), 1);
    CHECK_EQ(kirv_graphics_grid_topology_length(7), 1);
    CHECK_EQ(kirv_graphics_uname("b1\\m1", nullptr, "u3", 1), 1);
    CHECK_EQ(kirv_graphics_mname("S21", 4, 3), 0);
    CHECK_EQ(kirv_graphics_fname("mag", "dB", 2, 2, 0), 2);
    CHECK_EQ(kirv_graphics_fname("label", nullptr, 0, 0, 0), 3);
    CHECK_EQ(kirv_graphics_fname("n", nullptr, 1, 1, 5), 4);
    double freq = 1.5e9;
    float mag = -3.25f;
    int n = 42;
    void *first[] = {&freq, &mag, const_cast<char *>("abc"), &n};
    CHECK_EQ(kirv_graphics_data(first), 1);
    double freq2 = 2.0e9;
    void *second[] = {&freq2, nullptr, second_record_has_gaps ? nullptr : const_cast<char *>("d"), &n};
    CHECK_EQ(kirv_graphics_data(second), 1);
    CHECK_EQ(kirv_graphics_mgend(), 1);
}

// stream: one whole data set, text or binary records as the options say.
void stream() {
    CHECK_EQ(kirv_graphics_invoke(), 1);
    CHECK_EQ(kirv_graphics_begin_data(), 1);
    CHECK_EQ(kirv_graphics_identify("B1"), 1);
    CHECK_EQ(kirv_graphics_mode(0), 1);
    send_group(true);
    CHECK_EQ(kirv_graphics_end_data(), 1);
    CHECK_EQ(KirvGraphicsErrorNo, 0);
    CHECK_TEXT(message(), "No Error");
}

// begin_busy: the server answers the first BEGIN with NAK "BUSY"; the
// client asks again and gets in.  Ending inside a group is a stream error.
void begin_busy() {
    CHECK_EQ(kirv_graphics_invoke(), 1);
    CHECK_EQ(kirv_graphics_begin_data(), 1);
    CHECK_EQ(KirvGraphicsErrorNo, 0);
    CHECK_EQ(kirv_graphics_identify("B1"), 1);
    CHECK_EQ(kirv_graphics_mode(1), 1);
    CHECK_EQ(kirv_graphics_mgbegin(), 1);
    CHECK_EQ(kirv_graphics_end_data(), 0);
    CHECK_EQ(KirvGraphicsErrorNo, 2);
    CHECK_TEXT(message(), "No begin has been sent");
    // The error stays until the next BEGIN.
    CHECK_EQ(kirv_graphics_identify("B1"), 2);
    CHECK_EQ(kirv_graphics_begin_data(), 1);
    CHECK_EQ(KirvGraphicsErrorNo, 0);
    marker("second stream open");
}

// begin_nak: a plain NAK refuses the stream; the send state is back to
// idle, so the next DATA goes out at once and not as a stream item.
void begin_nak() {
    CHECK_EQ(kirv_graphics_invoke(), 1);
    CHECK_EQ(kirv_graphics_begin_data(), 0);
    CHECK_EQ(KirvGraphicsErrorNo, 1);
    CHECK_EQ(KirvErrorNo, 0);
    CHECK_EQ(kirv_graphics_identify("B1"), 1);  // the refusal is pending
    CHECK_EQ(kirv_graphics_end_data(), 0);      // nothing to end
    CHECK_EQ(KirvGraphicsErrorNo, 1);
    CHECK_EQ(kirv_graphics_chdir("/tmp/plots"), 1);
    marker("after chdir");
    CHECK_EQ(kirv_graphics_begin_data(), 1);
    CHECK_EQ(KirvGraphicsErrorNo, 0);
    marker("stream open");
}

// window: the window commands, each a CMD, and the directory as DATA.
void window() {
    CHECK_EQ(kirv_graphics_invoke(), 1);
    int h = kirv_graphics_get_handle();
    CHECK_EQ(kirv_graphics_open(h, nullptr), 1);
    CHECK_EQ(kirv_graphics_open_test_only(), 1);
    CHECK_EQ(kirv_graphics_save(h, nullptr), 1);
    CHECK_EQ(kirv_graphics_save(h, "a.gph"), 1);
    CHECK_EQ(kirv_graphics_load(h, "a.gph"), 1);
    CHECK_EQ(kirv_graphics_close(h, nullptr), 1);
    CHECK_EQ(kirv_graphics_close(h, "all"), 1);
    CHECK_EQ(kirv_graphics_clear(h, ""), 1);
    CHECK_EQ(kirv_graphics_minimize(h, "w1"), 1);
    CHECK_EQ(kirv_graphics_restore(h, "w1"), 1);
    // Keyword, blank, argument and terminator must fit 80 bytes.
    std::string fits(80 - 16, 'x'), too_long(80 - 15, 'x');
    CHECK_EQ(kirv_graphics_close(h, fits.c_str()), 1);
    CHECK_EQ(kirv_graphics_close(h, too_long.c_str()), 0);
    CHECK_EQ(KirvGraphicsErrorNo, 1);
    CHECK_EQ(KirvErrorNo, 34);
    // Handles outside the table or free: refused, nothing sent.
    for (int bad : {-1, 12, 999}) {
        CHECK_EQ(kirv_graphics_save(bad, "x"), 0);
        CHECK_EQ(KirvGraphicsErrorNo, 1);
        CHECK_EQ(KirvErrorNo, 31);
        CHECK_EQ(kirv_graphics_close(bad, nullptr), 0);
        CHECK_EQ(kirv_graphics_open(bad, nullptr), 0);
    }
    CHECK_EQ(kirv_graphics_chdir("/tmp/d"), 1);
    char reply[KIRV_TEXT_AREA] = "unchanged";
    CHECK_EQ(kirv_graphics_open(h, reply), 1);
    CHECK_TEXT(reply, "window 1 open");
    // An answer longer than the answer area is cut at it.
    CHECK_EQ(kirv_graphics_open(h, reply), 1);
    CHECK_EQ(static_cast<long long>(std::strlen(reply)), KIRV_TEXT_AREA - 1);
    marker("window done");
}

// stale: the graphics entry is released behind the client's back and its
// slot reused for another program; the client must not reach that program.
void stale() {
    CHECK_EQ(kirv_graphics_invoke(), 1);
    int h = kirv_graphics_get_handle();
    CHECK_EQ(kirv_kill(h), 1);
    int other = -1;
    char reason[KIRV_TEXT_AREA];
    CHECK_EQ(kirv_invoke(&other, "other", nullptr, nullptr, 0, reason, nullptr), 1);
    CHECK_EQ(other, h);
    CHECK_EQ(kirv_graphics_begin_data(), 0);
    CHECK_EQ(KirvGraphicsErrorNo, 9);
    CHECK_EQ(kirv_graphics_kill(), 0);
    CHECK_EQ(KirvGraphicsErrorNo, 8);
    marker("nothing sent");
    // The client has forgotten the server and may start a new one.
    CHECK_EQ(kirv_graphics_invoke(), 1);
    CHECK_EQ(kirv_graphics_get_handle() != h, 1);
    marker("new server");
}

// server_died: the server ends mid-stream; the stream calls fail without
// sending (a send would start a new server outside any stream), and the
// dead entry is released by the kill without a word to anyone.
void server_died() {
    CHECK_EQ(kirv_graphics_invoke(), 1);
    CHECK_EQ(kirv_graphics_begin_data(), 1);
    CHECK_EQ(kirv_graphics_identify("B1"), 1);
    CHECK_EQ(kirv_graphics_mode(0), 1);
    CHECK_EQ(kirv_graphics_mgbegin(), 1);
    marker("in group");
    // The server's end is dispatched like any message the program reads.
    CHECK_EQ(kirv_recv_read_and_parse_message(1), 1);
    CHECK_EQ(kirv_graphics_data(nullptr), 0);
    CHECK_EQ(KirvGraphicsErrorNo, 1);
    CHECK_EQ(KirvErrorNo, 13);
    CHECK_EQ(kirv_graphics_end_data(), 0);
    CHECK_EQ(kirv_graphics_kill(), 1);
    marker("released");
}

// rules: the checks the client makes before it sends, each in a stream of
// its own (errors are sticky until the next BEGIN).
void rules() {
    CHECK_EQ(kirv_graphics_invoke(), 1);
    CHECK_EQ(kirv_graphics_invoke(), 0);
    CHECK_EQ(KirvGraphicsErrorNo, 7);
    CHECK_TEXT(message(), "Already invoked the Graphics Server");
    CHECK_EQ(kirv_graphics_identify("B1"), 7);  // the error is pending
    CHECK_EQ(kirv_graphics_begin_data(), 1);     // and cleared by BEGIN
    CHECK_EQ(kirv_graphics_mode(0), 0);          // not identified yet
    CHECK_EQ(KirvGraphicsErrorNo, 2);
    kirv_graphics_end_data();

    auto open_group = [] {
        CHECK_EQ(kirv_graphics_begin_data(), 1);
        CHECK_EQ(kirv_graphics_identify("B1"), 1);
        CHECK_EQ(kirv_graphics_mode(5), 1);
        CHECK_EQ(kirv_graphics_mgbegin(), 1);
    };
    struct UnameCase {
        const char *unit_name;
        int result, error;
        const char *message;
    };
    const UnameCase unames[] = {
        {"b1\\m1", 1, 0, "No Error"},  // bit 0x20 folded
        {"B1\\", 1, 0, "No Error"},
        {"b2\\m1", 1, 16, "Uname does not match current benchId"},
        {"b0\\m1", -1, 16, "Uname does not match current benchId"},
        {"B12\\m", 1, 16, "Uname does not match current benchId"},
        {"b1m1", 0, 18, "Uname format should be benchId\\mName"},
        {nullptr, 0, 15, "Uname can should not be NULL"},
    };
    for (const UnameCase &c : unames) {
        open_group();
        CHECK_EQ(kirv_graphics_uname(c.unit_name, nullptr, nullptr, 0), c.result);
        CHECK_EQ(KirvGraphicsErrorNo, c.error);
        CHECK_TEXT(message(), c.message);
        kirv_graphics_end_data();
    }

    // Count 2, then three names: the third is accepted one late.
    open_group();
    CHECK_EQ(kirv_graphics_uname("B1\\m", nullptr, nullptr, 2), 1);
    CHECK_EQ(kirv_graphics_mname("a", 2, 0), 1);
    CHECK_EQ(kirv_graphics_mname("b", 2, 0), 0);
    CHECK_EQ(kirv_graphics_mname("c", 2, 0), -1);
    CHECK_EQ(kirv_graphics_data(nullptr), -1);
    CHECK_EQ(KirvGraphicsErrorNo, 4);
    CHECK_TEXT(message(), "Insufficient number of scalars");
    CHECK_EQ(kirv_graphics_end_data(), 0);
    CHECK_EQ(KirvGraphicsErrorNo, 4);

    // A name owed: the next uname is refused with the count.
    open_group();
    CHECK_EQ(kirv_graphics_uname("B1\\m", nullptr, nullptr, 1), 1);
    CHECK_EQ(kirv_graphics_uname("B1\\m", nullptr, nullptr, 1), 1);
    CHECK_EQ(KirvGraphicsErrorNo, 10);
    kirv_graphics_end_data();

    // Field names owed, then too many field names.
    open_group();
    CHECK_EQ(kirv_graphics_uname("B1\\m", nullptr, nullptr, 1), 1);
    CHECK_EQ(kirv_graphics_mname("a", 2, 1), 0);
    CHECK_EQ(kirv_graphics_data(nullptr), 1);
    CHECK_EQ(KirvGraphicsErrorNo, 4);
    kirv_graphics_end_data();
    open_group();
    // With no field names announced the first is accepted one late.
    CHECK_EQ(kirv_graphics_fname("f", nullptr, 3, 3, 0), 1);
    CHECK_EQ(kirv_graphics_fname("g", nullptr, 3, 3, 0), -1);
    CHECK_EQ(KirvGraphicsErrorNo, 13);
    CHECK_TEXT(message(), "Too many calls to kirv_graphics_fname");
    kirv_graphics_end_data();

    // Header calls after a record, a second MGBEGIN, a null sweep name.
    open_group();
    CHECK_EQ(kirv_graphics_data(nullptr), 1);
    CHECK_EQ(kirv_graphics_caption("late"), 0);
    CHECK_EQ(KirvGraphicsErrorNo, 3);
    kirv_graphics_end_data();
    open_group();
    CHECK_EQ(kirv_graphics_swpvar(nullptr, nullptr, 0, 3, 3, 0), 0);
    CHECK_EQ(KirvGraphicsErrorNo, 17);
    kirv_graphics_end_data();
    open_group();
    CHECK_EQ(kirv_graphics_swptol(nullptr, 1, 2), 0);
    CHECK_EQ(kirv_graphics_swptol("", 1, 2), 0);
    CHECK_EQ(KirvGraphicsErrorNo, 0);
    CHECK_EQ(kirv_graphics_mgbegin(), 0);
    CHECK_EQ(KirvGraphicsErrorNo, 2);
    kirv_graphics_end_data();
    open_group();
    CHECK_EQ(kirv_graphics_mgend(), 1);
    CHECK_EQ(kirv_graphics_mgend(), 4);  // the state is returned
    CHECK_EQ(KirvGraphicsErrorNo, 6);
    kirv_graphics_end_data();

    // A record too large for one packet is refused before anything is sent.
    auto one_field = [&](int type) {
        open_group();
        CHECK_EQ(kirv_graphics_uname("B1\\m", nullptr, nullptr, 1), 1);
        CHECK_EQ(kirv_graphics_mname("m", 2, 1), 0);
        CHECK_EQ(kirv_graphics_fname("f", nullptr, type, type, 0), 1);
    };
    one_field(0);
    std::string huge(999480, 'x');
    void *record[] = {huge.data()};
    CHECK_EQ(kirv_graphics_data(record), 0);
    CHECK_EQ(KirvGraphicsErrorNo, 20);
    CHECK_TEXT(message(), "The graphics data size(int) is longer then 6 digits");
    kirv_graphics_end_data();

    // Binary form: a missing integer has no fill value and is refused.
    if (!kirv_if_asciionly()) {
        one_field(1);
        CHECK_EQ(kirv_graphics_data(nullptr), 0);
        CHECK_EQ(KirvGraphicsErrorNo, 5);
        kirv_graphics_end_data();
    }

    // Messages outside the table are empty; 1 is the library's own.
    KirvGraphicsErrorNo = 22;
    CHECK_TEXT(message(), "");
    KirvGraphicsErrorNo = -1;
    CHECK_TEXT(message(), "");
    KirvGraphicsErrorNo = 1;
    KirvErrorNo = 42;
    CHECK_TEXT(message(), "The receiving process is busy.");
    CHECK_EQ(std::isnan(kirv_graphics_nan()) ? 1 : 0, 1);
    marker("rules done");
}

// answer waits for the graphics server's answer to a command and keeps
// its text in the file name; the category is returned.
int answer(const char *name) {
    char text[KIRV_TEXT_AREA];
    int category = 0;
    unsigned length = 0;
    CHECK_EQ(kirv_wait(kirv_graphics_get_handle(), &category, text, &length, KIRV_DONE, 0), 1);
    std::ofstream(name) << text;
    return category;
}

void open_window(const char *name) {
    char reply[KIRV_TEXT_AREA] = "";
    CHECK_EQ(kirv_graphics_open(kirv_graphics_get_handle(), reply), 1);
    std::ofstream(name) << reply;
}

// plot: a data set plotted by the real server, kept when a later stream
// ends with an error, saved, cleared, loaded back, and a server started
// again after a kill.
void plot() {
    CHECK_EQ(kirv_graphics_invoke(), 1);
    int h = kirv_graphics_get_handle();
    CHECK_EQ(kirv_graphics_begin_data(), 1);
    CHECK_EQ(kirv_graphics_identify("BENCH"), 1);
    CHECK_EQ(kirv_graphics_mode(0), 1);
    CHECK_EQ(kirv_graphics_mgbegin(), 1);
    CHECK_EQ(kirv_graphics_caption("Low-pass response"), 1);
    CHECK_EQ(kirv_graphics_swpvar("freq", "GHz", 1, 3, 3, 0), 1);
    CHECK_EQ(kirv_graphics_uname("bench\\S21", nullptr, nullptr, 1), 1);
    CHECK_EQ(kirv_graphics_mname("S21", 2, 1), 0);
    CHECK_EQ(kirv_graphics_fname("gain", "dB", 3, 3, 0), 2);
    for (int i = 0; i <= 100; ++i) {
        double freq = 0.1 * i;
        double gain = -10.0 * std::log10(1.0 + freq * freq);
        void *record[] = {&freq, i == 50 ? nullptr : &gain};  // one gap
        CHECK_EQ(kirv_graphics_data(record), 1);
    }
    CHECK_EQ(kirv_graphics_mgend(), 1);
    CHECK_EQ(kirv_graphics_end_data(), 1);
    open_window("open1.txt");

    // Ended inside a group: the server discards it and keeps the plot.
    CHECK_EQ(kirv_graphics_begin_data(), 1);
    CHECK_EQ(kirv_graphics_identify("BENCH"), 1);
    CHECK_EQ(kirv_graphics_mode(0), 1);
    CHECK_EQ(kirv_graphics_mgbegin(), 1);
    CHECK_EQ(kirv_graphics_end_data(), 0);
    open_window("open2.txt");

    CHECK_EQ(kirv_graphics_save(h, "set.gph"), 1);
    CHECK_EQ(answer("save.txt"), KIRV_DONE);
    CHECK_EQ(kirv_graphics_clear(h, nullptr), 1);
    CHECK_EQ(answer("clear.txt"), KIRV_DONE);
    CHECK_EQ(kirv_graphics_load(h, "set.gph"), 1);
    CHECK_EQ(answer("load.txt"), KIRV_DONE);
    open_window("open3.txt");
    CHECK_EQ(kirv_graphics_load(h, "missing.gph"), 1);
    CHECK_EQ(answer("missing.txt"), KIRV_ERROR);
    CHECK_EQ(kirv_graphics_close(h, "9"), 1);
    CHECK_EQ(answer("close9.txt"), KIRV_ERROR);

    CHECK_EQ(kirv_graphics_kill(), 1);
    CHECK_EQ(kirv_graphics_kill(), 0);
    CHECK_EQ(KirvGraphicsErrorNo, 8);
    CHECK_EQ(kirv_graphics_invoke(), 1);
    CHECK_EQ(kirv_graphics_begin_data(), 1);
    CHECK_EQ(kirv_graphics_kill(), 1);
}

// one_curve streams a small data set of n points and ends it.
void one_curve(int n) {
    CHECK_EQ(kirv_graphics_identify("BENCH"), 1);
    CHECK_EQ(kirv_graphics_mode(0), 1);
    CHECK_EQ(kirv_graphics_mgbegin(), 1);
    CHECK_EQ(kirv_graphics_swpvar("t", "s", 1, 3, 3, 0), 1);
    CHECK_EQ(kirv_graphics_uname("BENCH\\y", nullptr, nullptr, 1), 1);
    CHECK_EQ(kirv_graphics_mname("y", 2, 1), 0);
    CHECK_EQ(kirv_graphics_fname("y", nullptr, 3, 3, 0), 2);
    for (int i = 0; i < n; ++i) {
        double t = i, y = i * i;
        void *record[] = {&t, &y};
        CHECK_EQ(kirv_graphics_data(record), 1);
    }
    CHECK_EQ(kirv_graphics_mgend(), 1);
}

// killed_mid_stream: the server is killed while the client streams; the
// END learns of it, and the next stream starts a new server that plots.
void killed_mid_stream() {
    CHECK_EQ(kirv_graphics_invoke(), 1);
    int h = kirv_graphics_get_handle();
    char *program = nullptr, *address = nullptr;
    CHECK_EQ(kirv_query_handle_address(h, &program, &address), 1);
    pid_t pid = address ? static_cast<pid_t>(std::atol(address)) : -1;
    CHECK_EQ(kirv_graphics_begin_data(), 1);
    if (pid > 0) ::kill(pid, SIGKILL);
    one_curve(20);
    CHECK_EQ(kirv_graphics_end_data(), 0);
    CHECK_EQ(KirvGraphicsErrorNo, 1);
    CHECK_EQ(KirvErrorNo, 13);
    CHECK_EQ(kirv_graphics_begin_data(), 1);
    one_curve(30);
    CHECK_EQ(kirv_graphics_end_data(), 1);
    open_window("open.txt");
    CHECK_EQ(kirv_graphics_kill(), 1);
}

}  // namespace

int main(int argc, char **argv) {
    std::string scenario = checks::start(&argc, argv);
    const checks::Scenario scenarios[] = {
        {"stream", stream}, {"begin_busy", begin_busy}, {"begin_nak", begin_nak},
        {"window", window}, {"stale", stale}, {"server_died", server_died}, {"rules", rules},
        {"plot", plot}, {"killed_mid_stream", killed_mid_stream},
    };
    checks::run_scenario(scenario, scenarios);
    checks::finish();
}
