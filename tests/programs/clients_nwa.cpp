// clients_nwa.cpp -- drives the network-analyzer client through one
// scenario (first argument), against a server the test plays at byte level
// or against the real "radir" under the real daemon.
#include <signal.h>

#include <cstdlib>
#include <string>

#include "program_checks.h"

namespace {

using checks::marker;

int status() {
    int value = -1;
    kirv_nwa_query_status(&value);
    return value;
}

// requests: the directory remembered before a start, the availability rule,
// each request and its answer, and the kill.
void requests() {
    CHECK_EQ(kirv_nwa_chdir("/data/a"), 1);
    CHECK_EQ(kirv_nwa_s1p("x.s1p"), 0);
    CHECK_EQ(KirvNwaErrorNo, 2);
    CHECK_TEXT(kirv_nwa_get_error_message(), "The Network Analyzer server is unavailable");
    CHECK_EQ(kirv_nwa_get_version(), 0);
    CHECK_EQ(kirv_nwa_kill(), 0);
    CHECK_EQ(status(), 2);
    CHECK_EQ(KirvNwaErrorNo, 0);
    marker("before invoke");
    CHECK_EQ(kirv_nwa_invoke(), 1);
    CHECK_EQ(kirv_nwa_invoke(), 1);  // running: asked, not started again
    CHECK_EQ(kirv_nwa_s1p("f.s1p"), 1);
    CHECK_EQ(KirvNwaErrorNo, 0);
    CHECK_TEXT(kirv_nwa_get_error_message(), "No error (nwa)");
    CHECK_EQ(kirv_nwa_s2p("g.s2p"), 0);
    CHECK_EQ(KirvNwaErrorNo, 3);
    CHECK_TEXT(kirv_nwa_get_error_message(), "Network Analyzer server read/write error on data file");
    CHECK_EQ(kirv_nwa_get_version(), 1);
    int category = 0;
    unsigned length = 0;
    char answer[KIRV_TEXT_AREA];
    int handle = -1;
    CHECK_EQ(kirv_query_kirv_handle_byname(&handle, "radir"), 1);
    CHECK_EQ(kirv_wait(handle, &category, answer, &length, KIRV_DONE, 0), 1);
    CHECK_EQ(category, KIRV_DONE);
    CHECK_TEXT(answer, "radir 1.0");
    CHECK_EQ(kirv_nwa_chdir("/data/b"), 1);
    CHECK_EQ(status(), 0);  // BUSY is running too
    CHECK_EQ(kirv_nwa_kill(), 1);
    CHECK_EQ(status(), 2);
    KirvNwaErrorNo = 9;
    CHECK_TEXT(kirv_nwa_get_error_message(), "");
    marker("done");
}

// answers: an unknown status does not stop a request; a server that ends
// while a request waits is a server error, and its entry is dead after it.
void answers() {
    CHECK_EQ(kirv_nwa_invoke(), 1);
    CHECK_EQ(kirv_nwa_s1p("f.s1p"), 1);
    CHECK_EQ(kirv_nwa_s2p("g.s2p"), 0);
    CHECK_EQ(KirvNwaErrorNo, 4);
    CHECK_TEXT(kirv_nwa_get_error_message(), "Network Analyzer server error");
    CHECK_EQ(status(), 1);
    CHECK_EQ(kirv_nwa_s1p("f.s1p"), 0);
    CHECK_EQ(KirvNwaErrorNo, 2);
    marker("nothing asked");
}

// restarts: a server that ends is started again by the next invoke, many
// more times than the handle table has entries.
void restarts() {
    CHECK_EQ(kirv_nwa_chdir("/data/c"), 1);
    for (int i = 0; i < 45; ++i) {
        CHECK_EQ(kirv_nwa_invoke(), 1);
        marker("up");
        CHECK_EQ(kirv_recv_read_and_parse_message(1), 1);  // the server's end
        CHECK_EQ(status(), 1);
    }
    marker("done");
}

// server_pid is the process id in the running server's address.
pid_t server_pid() {
    int handle = -1;
    char *program = nullptr, *address = nullptr;
    if (!kirv_query_kirv_handle_byname(&handle, "radir") || !kirv_query_handle_address(handle, &program, &address))
        return -1;
    return static_cast<pid_t>(std::atol(address));
}

// radir: the real server writes the files, answers its title, is killed,
// and is started again (with the directory) after it was killed from
// outside.  The directory is the first "out" below the program's own.
void radir() {
    CHECK_EQ(kirv_nwa_chdir("out"), 1);
    CHECK_EQ(kirv_nwa_invoke(), 1);
    CHECK_EQ(kirv_nwa_s1p("one.s1p"), 1);
    CHECK_EQ(kirv_nwa_s2p("two.s2p"), 1);
    CHECK_EQ(kirv_nwa_s2p("missing/dir/three.s2p"), 0);
    CHECK_EQ(KirvNwaErrorNo, 3);
    CHECK_EQ(kirv_nwa_get_version(), 1);
    int handle = -1;
    CHECK_EQ(kirv_query_kirv_handle_byname(&handle, "radir"), 1);
    int category = 0;
    unsigned length = 0;
    char answer[KIRV_TEXT_AREA];
    CHECK_EQ(kirv_wait(handle, &category, answer, &length, KIRV_DONE, 0), 1);
    CHECK_EQ(category, KIRV_DONE);
    CHECK_TEXT(answer, "radir network analyzer (simulated device) 1.0");
    CHECK_EQ(kirv_nwa_kill(), 1);
    CHECK_EQ(status(), 2);

    CHECK_EQ(kirv_nwa_invoke(), 1);
    pid_t pid = server_pid();
    CHECK_EQ(pid > 0, 1);
    if (pid > 0) ::kill(pid, SIGKILL);
    // The status question is answered by the server's end.
    CHECK_EQ(status(), 1);
    CHECK_EQ(kirv_nwa_s1p("never.s1p"), 0);
    CHECK_EQ(KirvNwaErrorNo, 2);
    CHECK_EQ(kirv_nwa_invoke(), 1);
    CHECK_EQ(server_pid() != pid, 1);
    CHECK_EQ(kirv_nwa_s1p("four.s1p"), 1);
    CHECK_EQ(kirv_nwa_kill(), 1);
}

}  // namespace

int main(int argc, char **argv) {
    std::string scenario = checks::start(&argc, argv);
    const checks::Scenario scenarios[] = {
        {"requests", requests}, {"answers", answers}, {"restarts", restarts}, {"radir", radir},
    };
    checks::run_scenario(scenario, scenarios);
    checks::finish();
}
