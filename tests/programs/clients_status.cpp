// clients_status.cpp -- drives the status client through one scenario
// (first argument), against a status server the test plays at byte level
// or against the real "vantixsess" under the real daemon.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "program_checks.h"

namespace {

using checks::marker;

// next_after is the session number that follows number (0 is never one).
int next_after(int number) { return number + 1 == 0 ? 1 : number + 1; }

// messages: the server is found through the daemon's list or started, and
// every message kind goes out with its text.
void messages() {
    int first = kirv_status_open_session();
    CHECK_EQ(first != 0, 1);
    int second = kirv_status_open_session();
    CHECK_EQ(second, next_after(first));
    CHECK_EQ(kirv_status_display_de(first, 0, "w", nullptr, "c"), 1);
    CHECK_EQ(kirv_status_display_de(first, 1, "50", "%", nullptr), 1);
    CHECK_EQ(kirv_status_display_de(second, 2, nullptr, nullptr, nullptr), 1);
    CHECK_EQ(kirv_status_display_de(second, 3, "never", nullptr, nullptr), 0);
    CHECK_EQ(kirv_status_display_de(second, -1, "never", nullptr, nullptr), 0);
    CHECK_EQ(kirv_status_clear_de(first), 1);
    CHECK_EQ(kirv_status_show_session(second), 1);
    CHECK_EQ(kirv_status_close_session(first), 1);
    CHECK_EQ(kirv_status_map(), 1);
    CHECK_EQ(kirv_status_unmap(), 1);
    CHECK_EQ(kirv_status_map_to_front(7), 1);
    CHECK_EQ(kirv_status_map_to_front(0), 1);
    CHECK_EQ(kirv_status_sync(), 1);
    CHECK_EQ(kirv_status_sync(), 0);  // answered ERROR
    int handle = -1;
    CHECK_EQ(kirv_query_kirv_handle_byname(&handle, "vantixsess"), 1);
    CHECK_EQ(kirv_status_get_kirvhandle(), handle);
    marker(("sessions " + std::to_string(first) + " " + std::to_string(second)).c_str());
}

// known: the parent is the status server; 200 sessions fit, the 201st is
// refused and nothing is sent for it.
void known() {
    CHECK_EQ(kirv_status_get_kirvhandle(), 0);
    // The session numbers leave the application's generator alone.
    std::srand(5);
    std::rand();
    int expected = std::rand();
    std::srand(5);
    std::rand();
    int number = kirv_status_open_session();
    CHECK_EQ(std::rand(), expected);
    for (int i = 1; i < 200; ++i) {
        int next = kirv_status_open_session();
        CHECK_EQ(next, next_after(number));
        number = next;
    }
    CHECK_EQ(kirv_status_open_session(), 0);
    marker("full");
}

// enabled: the daemon names the status server with ENABLE; the client
// uses that entry without asking the daemon or starting a server.
void enabled() {
    CHECK_EQ(kirv_recv_read_and_parse_message(1), 1);  // the ENABLE
    int session = kirv_status_open_session();
    CHECK_EQ(session != 0, 1);
    CHECK_EQ(kirv_status_clear_de(session), 1);
    marker("used");
}

// stale: the status server's entry is released and its slot reused; the
// client neither sends to the newcomer nor keeps the old handle.
void stale() {
    int session = kirv_status_open_session();
    int handle = kirv_status_get_kirvhandle();
    CHECK_EQ(kirv_kill(handle), 1);
    int other = -1;
    char reason[KIRV_TEXT_AREA];
    CHECK_EQ(kirv_invoke(&other, "other", nullptr, nullptr, 0, reason, nullptr), 1);
    CHECK_EQ(other, handle);
    CHECK_EQ(kirv_status_clear_de(session), 0);
    CHECK_EQ(kirv_status_sync(), 0);
    marker("nothing sent");
    int again = kirv_status_get_kirvhandle();
    CHECK_EQ(again != handle && again >= 0, 1);
    marker("found again");
}

// no_server: nothing can be found or started; the display text still
// reaches the user on stderr.
void no_server() {
    CHECK_EQ(kirv_status_open_session(), 0);
    CHECK_EQ(kirv_status_display_de(5, 0, "hello user", "x", "y"), 0);
    CHECK_EQ(kirv_status_map(), 0);
    CHECK_EQ(KirvErrorNo, 31);
    CHECK_EQ(kirv_status_get_kirvhandle(), -1);
    marker("gave up");
}

// describe asks the real status server what its window shows and keeps
// the answer in the file name.
void describe(const char *name) {
    int handle = kirv_status_get_kirvhandle();
    CHECK_EQ(kirv_send_msg(handle, KIRV_CMD, "DESCRIBE", 0), 1);
    std::vector<char> answer(KIRV_MAX_PACKET + 1, '\0');
    int category = 0;
    unsigned length = 0;
    CHECK_EQ(kirv_wait(handle, &category, answer.data(), &length, KIRV_DONE, 0), 1);
    CHECK_EQ(category, KIRV_DONE);
    std::ofstream(name) << answer.data();
}

// real: sessions, messages and progress in the real status window, each
// step made visible by SYNC; a refused request is reported on the next SYNC.
void real() {
    int first = kirv_status_open_session();
    int second = kirv_status_open_session();
    CHECK_EQ(second, next_after(first));
    CHECK_EQ(kirv_status_display_de(first, 0, "disk almost full", "/tmp", "90%"), 1);
    CHECK_EQ(kirv_status_display_de(first, 1, "simulation", "40", "sweep 2 of 5"), 1);
    CHECK_EQ(kirv_status_display_de(first, 1, "simulation", "80", "sweep 4 of 5"), 1);
    CHECK_EQ(kirv_status_display_de(second, 2, "analysis done", nullptr, nullptr), 1);
    CHECK_EQ(kirv_status_show_session(second), 1);
    CHECK_EQ(kirv_status_sync(), 1);
    describe("shown.txt");
    CHECK_EQ(kirv_status_clear_de(first), 1);
    CHECK_EQ(kirv_status_close_session(second), 1);
    CHECK_EQ(kirv_status_sync(), 1);
    describe("after_close.txt");
    // A request for a session never opened is refused by the server; the
    // client hears of it on the next SYNC, and the server goes on.
    CHECK_EQ(kirv_status_display_de(first + 1000, 2, "nobody", nullptr, nullptr), 1);
    CHECK_EQ(kirv_status_sync(), 0);
    CHECK_EQ(kirv_status_sync(), 1);
}

}  // namespace

int main(int argc, char **argv) {
    std::string scenario = checks::start(&argc, argv);
    const checks::Scenario scenarios[] = {
        {"messages", messages}, {"known", known}, {"enabled", enabled}, {"stale", stale},
        {"no_server", no_server}, {"real", real},
    };
    checks::run_scenario(scenario, scenarios);
    checks::finish();
}
