// clients_launchers.cpp -- drives the data display, dataset, design-tool
// and instrument launchers through one scenario (first argument), against
// servers the test plays at byte level or the real ones under the daemon.
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "program_checks.h"

namespace {

using checks::marker;

// dds: reuse while running, the window commands, a fresh start after the
// server ended.
void dds() {
    int h = kirv_dds_invoke();
    CHECK_EQ(h > 0, 1);
    CHECK_EQ(kirv_dds_invoke(), h);
    CHECK_EQ(kirv_dds_new_win(h), 1);
    CHECK_EQ(kirv_dds_open(h, "f.dat"), 1);
    CHECK_EQ(kirv_dds_close(h), 1);
    marker("windows done");
    CHECK_EQ(kirv_recv_read_and_parse_message(1), 1);  // the server's end
    int again = kirv_dds_invoke();
    CHECK_EQ(again > 0, 1);
    CHECK_EQ(kirv_dds_invoke(), again);
    marker("started again");
}

// adopt: an active entry for the data display server is adopted.
void adopt() {
    CHECK_EQ(kirv_dds_invoke(), 0);
    // Window commands to handles that are outside the table, free, or too
    // long to build go nowhere.
    for (int bad : {-1, 12, 999}) {
        CHECK_EQ(kirv_dds_new_win(bad), 0);
        CHECK_EQ(KirvErrorNo, 31);
        CHECK_EQ(kirv_dds_open(bad, "f.dat"), 0);
        CHECK_EQ(kirv_dds_close(bad), 0);
    }
    std::string long_name(KIRV_TEXT_AREA, 'n');
    CHECK_EQ(kirv_dds_open(0, long_name.c_str()), 0);
    CHECK_EQ(KirvErrorNo, 34);
    marker("adopted");
}

// dataset: the decision comes from the "vantix" environment once; a later
// change of the value does not change it.
void dataset() {
    int merged = kirv_dataset_is_merged();
    marker(merged ? "merged" : "separate");
    int h = kirv_dataset_invoke();
    CHECK_EQ(h > 0, 1);
    CHECK_EQ(kirv_dataset_invoke(), h);
    const char *directory = std::getenv("KIRV_CONFIG_DIR");
    if (directory) {
        std::ofstream(std::string(directory) + "/environments/vantix.ini")
            << "USE_DATASET_SERVER = " << (merged ? "yes" : "no") << "\n";
    }
    CHECK_EQ(kirv_dataset_is_merged(), merged);
    marker("dataset done");
}

// tools: the design-flow tool and the instrument server, started, reused,
// started again after an end, and refused.
void tools() {
    int tool = kirv_dftool_invoke();
    CHECK_EQ(tool > 0, 1);
    CHECK_EQ(kirv_dftool_invoke(), tool);
    marker("tool up");
    CHECK_EQ(kirv_recv_read_and_parse_message(1), 1);  // the tool's end
    CHECK_EQ(kirv_dftool_invoke() > 0, 1);
    CHECK_EQ(kirv_instrument_invoke(), 0);
    int old = kirv_instrument_invoke_old();
    CHECK_EQ(old > 0, 1);
    CHECK_EQ(kirv_instrument_invoke(), old);
    CHECK_EQ(kirv_instrument_invoke_old(), old);
    marker("tools done");
}

// answer waits for a server's answer and returns its category, with its
// text in *text.
int answer(int handle, std::string *text) {
    char answer[KIRV_TEXT_AREA];
    int category = 0;
    unsigned length = 0;
    CHECK_EQ(kirv_wait(handle, &category, answer, &length, KIRV_DONE, 0), 1);
    *text = answer;
    return category;
}

// command sends a CMD to a server and returns the answer's category, with
// its text in *text.
int command(int handle, const char *request, std::string *text) {
    CHECK_EQ(kirv_send_msg(handle, KIRV_CMD, request, 0), 1);
    return answer(handle, text);
}

pid_t pid_of(int handle) {
    char *program = nullptr, *address = nullptr;
    if (!kirv_query_handle_address(handle, &program, &address) || !address) return -1;
    return static_cast<pid_t>(std::atol(address));
}

// program_of names the program of a handle's entry ("" for none); the
// design-flow tool's and the instrument's launchers return 0 both for a
// failure and for a server in entry 0, so the entry tells them apart.
std::string program_of(int handle) {
    char *program = nullptr, *address = nullptr;
    if (!kirv_query_handle_address(handle, &program, &address) || !program) return "";
    return program;
}

int status_of(int handle) {
    int status = -1;
    char text[KIRV_TEXT_AREA];
    CHECK_EQ(kirv_query_status(handle, &status, text), 1);
    return status;
}

// placeholders: the servers whose work is not described start, answer
// their status, refuse every command with a text, survive bad input, are
// killed, and are started again by their launchers.
void placeholders() {
    int tool = kirv_dftool_invoke();
    CHECK_TEXT(program_of(tool).c_str(), "corveldftool");
    CHECK_EQ(status_of(tool), KIRV_IDLE);
    std::string text;
    CHECK_EQ(command(tool, "run fast", &text), KIRV_ERROR);
    CHECK_TEXT(text.c_str(), "corveldftool: command not supported: run");
    CHECK_EQ(command(tool, "", &text), KIRV_ERROR);
    CHECK_TEXT(text.c_str(), "corveldftool: command not supported: (empty)");
    std::string garbage(5000, '\x01');
    CHECK_EQ(kirv_send_msg(tool, KIRV_DATA, garbage.c_str(), 0), 1);
    CHECK_EQ(command(tool, garbage.c_str(), &text), KIRV_ERROR);
    CHECK_EQ(kirv_dftool_invoke(), tool);

    // Killed from outside: the launcher starts a new tool.
    pid_t first = pid_of(tool);
    CHECK_EQ(first > 0, 1);
    if (first > 0) ::kill(first, SIGKILL);
    CHECK_EQ(status_of(tool), KIRV_DEAD);
    int again = kirv_dftool_invoke();
    CHECK_TEXT(program_of(again).c_str(), "corveldftool");
    CHECK_EQ(pid_of(again) != first, 1);
    CHECK_EQ(status_of(again), KIRV_IDLE);

    int instrument = kirv_instrument_invoke();
    CHECK_TEXT(program_of(instrument).c_str(), "vantixinstrio");
    CHECK_EQ(kirv_instrument_invoke_old(), instrument);
    CHECK_EQ(command(instrument, "MEASURE", &text), KIRV_ERROR);
    CHECK_TEXT(text.c_str(), "vantixinstrio: command not supported: MEASURE");
    CHECK_EQ(kirv_kill(instrument), 1);
    int old = kirv_instrument_invoke_old();
    CHECK_TEXT(program_of(old).c_str(), "vantixinstrio");
    CHECK_EQ(status_of(old), KIRV_IDLE);

    // The dataset server, as the environment asks for a separate one.
    CHECK_EQ(kirv_dataset_is_merged(), 0);
    int dataset = kirv_dataset_invoke();
    CHECK_TEXT(program_of(dataset).c_str(), "vantixdss");
    CHECK_EQ(kirv_dataset_invoke(), dataset);
    CHECK_EQ(command(dataset, "OPEN x", &text), KIRV_ERROR);
    CHECK_TEXT(text.c_str(), "vantixdss: command not supported: OPEN");
    CHECK_EQ(kirv_kill(dataset), 1);
    CHECK_EQ(kirv_kill(again), 1);
    CHECK_EQ(kirv_kill(old), 1);
}

// display: the data display server's windows, its reuse while it runs,
// a start after its kill, and the adoption of an entry started by hand.
void display() {
    std::ofstream("table.dat") << "freq gain\n1 -0.1\n2 -0.4\n";
    int h = kirv_dds_invoke();
    CHECK_TEXT(program_of(h).c_str(), "vantixdds");
    CHECK_EQ(kirv_dds_invoke(), h);
    std::string text;
    CHECK_EQ(kirv_dds_new_win(h), 1);
    CHECK_EQ(answer(h, &text), KIRV_DONE);
    CHECK_TEXT(text.c_str(), "window 1");
    CHECK_EQ(kirv_dds_open(h, "table.dat"), 1);
    CHECK_EQ(answer(h, &text), KIRV_DONE);
    CHECK_TEXT(text.c_str(), "window 1 table 2x2 table.dat");
    CHECK_EQ(command(h, "list_win", &text), KIRV_DONE);
    CHECK_TEXT(text.c_str(), "window 1 table 2x2 table.dat current\n");
    CHECK_EQ(kirv_dds_close(h), 1);
    CHECK_EQ(answer(h, &text), KIRV_DONE);
    CHECK_TEXT(text.c_str(), "window 1 closed");
    CHECK_EQ(command(h, "list_win", &text), KIRV_DONE);
    CHECK_TEXT(text.c_str(), "");
    CHECK_EQ(kirv_dds_open(h, "missing.dat"), 1);
    CHECK_EQ(answer(h, &text), KIRV_ERROR);

    // Killed: the next call starts a new server.
    pid_t first = pid_of(h);
    CHECK_EQ(kirv_kill(h), 1);
    int second = kirv_dds_invoke();
    CHECK_TEXT(program_of(second).c_str(), "vantixdds");
    CHECK_EQ(pid_of(second) != first, 1);

    // A server this process started itself is adopted once the launcher's
    // own is gone (three servers started in all).
    int own = -1;
    char reason[KIRV_TEXT_AREA];
    CHECK_EQ(kirv_invoke(&own, "vantixdds", nullptr, nullptr, 0, reason, nullptr), 1);
    CHECK_EQ(kirv_kill(second), 1);
    CHECK_EQ(kirv_dds_invoke(), own);
    CHECK_EQ(kirv_dds_invoke(), own);
    CHECK_EQ(kirv_kill(own), 1);
}

// stale: the old-style instrument launcher and the dataset launcher keep a
// handle whatever its status; once its entry serves another program the
// launchers start their own server instead of handing that one out.
void stale() {
    int old = kirv_instrument_invoke_old();
    CHECK_TEXT(program_of(old).c_str(), "vantixinstrio");
    int dataset = kirv_dataset_invoke();
    CHECK_TEXT(program_of(dataset).c_str(), "vantixdss");
    CHECK_EQ(kirv_kill(old), 1);
    CHECK_EQ(kirv_kill(dataset), 1);
    int first = -1, second = -1;
    char reason[KIRV_TEXT_AREA];
    CHECK_EQ(kirv_invoke(&first, "other", nullptr, nullptr, 0, reason, nullptr), 1);
    CHECK_EQ(kirv_invoke(&second, "other", nullptr, nullptr, 0, reason, nullptr), 1);
    CHECK_EQ(first == old || first == dataset, 1);
    marker("slots reused");
    CHECK_TEXT(program_of(kirv_instrument_invoke_old()).c_str(), "vantixinstrio");
    CHECK_TEXT(program_of(kirv_dataset_invoke()).c_str(), "vantixdss");
    marker("own servers");
}

}  // namespace

int main(int argc, char **argv) {
    std::string scenario = checks::start(&argc, argv);
    const checks::Scenario scenarios[] = {
        {"dds", dds}, {"adopt", adopt}, {"dataset", dataset}, {"tools", tools},
        {"placeholders", placeholders}, {"display", display}, {"stale", stale},
    };
    checks::run_scenario(scenario, scenarios);
    checks::finish();
}
