// status_server_driver.cpp -- drives the real status server "vantixsess"
// through the status client, one scenario (first argument) per run, and
// keeps what the server's window shows in files of its directory:
//   burst    many requests with commands among them: each command gets its
//            own answer in order, progress stays one row, malformed
//            requests are refused and reported on the next SYNC only;
//   clients  a second client program shares the server: sessions are kept
//            apart by client, and the ended client's sessions are marked.
#include <fstream>
#include <string>
#include <vector>

#include "program_checks.h"

namespace {

const std::string kSep(1, '\x0f');

// command sends a CMD to the status server and returns the answer's
// category, with its text in *text.
int command(int handle, const std::string &request, std::string *text) {
    CHECK_EQ(kirv_send_msg(handle, KIRV_CMD, request.c_str(), 0), 1);
    std::vector<char> answer(KIRV_TEXT_AREA + 1, '\0');
    int category = 0;
    unsigned length = 0;
    CHECK_EQ(kirv_wait(handle, &category, answer.data(), &length, KIRV_DONE, 0), 1);
    *text = answer.data();
    return category;
}

void describe(int handle, const char *file) {
    std::string text;
    CHECK_EQ(command(handle, "DESCRIBE", &text), KIRV_DONE);
    std::ofstream(file) << text;
}

void burst() {
    int session = kirv_status_open_session();
    CHECK_EQ(session != 0, 1);
    int server = kirv_status_get_kirvhandle();
    std::string text;
    for (int i = 0; i <= 300; ++i) {
        CHECK_EQ(kirv_status_display_de(session, 1, "sweep", std::to_string(i / 3).c_str(), "band"), 1);
        if (i % 30 == 0)
            CHECK_EQ(kirv_status_display_de(session, 0, ("warning " + std::to_string(i)).c_str(), nullptr, nullptr), 1);
        if (i % 50 == 0) CHECK_EQ(kirv_status_sync(), 1);
        if (i % 100 == 0) {
            // Commands among the messages: each answered once, in order.
            CHECK_EQ(command(server, "PLOT " + std::to_string(i), &text), KIRV_ERROR);
            CHECK_TEXT(text.c_str(), "unknown command \"PLOT\"");
            CHECK_EQ(command(server, "SS_SHOW_SESSION " + std::to_string(session), &text), KIRV_DONE);
            CHECK_TEXT(text.c_str(), "");
            CHECK_EQ(command(server, "CLEAR 0", &text), KIRV_ERROR);
            CHECK_TEXT(text.c_str(), "CLEAR: session number 0 is not a session");
        }
    }
    describe(server, "burst.txt");

    // Malformed requests as DATA: nothing answers them on their own, the
    // next SYNC reports them, the one after it is clean again.
    const std::string bad[] = {
        "HELLO",
        "SS_NEW_STATUS_HANDLE twelve",
        "DISPLAY_INFO_DE " + std::to_string(session) + " no separators",
        "DISPLAY_INFO_DE " + std::to_string(session) + kSep + "a" + kSep + "b" + kSep + "c" + kSep + "d",
        "CLEAR " + std::to_string(session + 5000),
        "DISPLAY_INFO_DE " + std::to_string(session) + kSep + std::string(100000, 'x') + kSep + kSep,
    };
    for (const std::string &request : bad) CHECK_EQ(kirv_send_msg(server, KIRV_DATA, request.c_str(), 0), 1);
    CHECK_EQ(command(server, "SYNC", &text), KIRV_ERROR);
    CHECK_TEXT(text.c_str(), "6 requests refused since the last SYNC, the first: unknown request \"HELLO\"");
    CHECK_EQ(kirv_status_sync(), 1);
    describe(server, "after_bad.txt");
}

// second: the other client, started by the first with the server's
// address; it reports its session number to its parent and ends.
void second(const char *server_address) {
    int handle = -1;
    CHECK_EQ(kirv_connect_process(&handle, "vantixsess", server_address, nullptr), 1);
    int session = kirv_status_open_session();
    CHECK_EQ(kirv_status_get_kirvhandle(), handle);
    CHECK_EQ(kirv_status_display_de(session, 0, "from the second client", nullptr, nullptr), 1);
    CHECK_EQ(kirv_status_sync(), 1);
    CHECK_EQ(kirv_send_msg(0, KIRV_DATA, std::to_string(session).c_str(), 0), 1);
}

void clients() {
    int session = kirv_status_open_session();
    CHECK_EQ(kirv_status_display_de(session, 2, "from the first client", nullptr, nullptr), 1);
    int server = kirv_status_get_kirvhandle();
    char *program = nullptr, *address = nullptr;
    CHECK_EQ(kirv_query_handle_address(server, &program, &address), 1);
    std::string args = std::string("second ") + (address ? address : "");
    int child = -1;
    char reason[KIRV_TEXT_AREA] = "";
    CHECK_EQ(kirv_invoke(&child, "status_server_driver", nullptr, args.c_str(), 0, reason, nullptr), 1);
    std::vector<char> data(KIRV_TEXT_AREA + 1, '\0');
    int category = 0;
    unsigned length = 0;
    CHECK_EQ(kirv_wait(child, &category, data.data(), &length, KIRV_DONE, 0), 1);
    CHECK_EQ(category, KIRV_DATA);
    std::ofstream("second_session.txt") << data.data();
    char *child_program = nullptr, *child_address = nullptr;
    CHECK_EQ(kirv_query_handle_address(child, &child_program, &child_address), 1);
    std::ofstream("second_address.txt") << (child_address ? child_address : "");
    char own[KIRV_QUERY_FIELD_SIZE] = "";
    CHECK_EQ(kirv_query_own_address(own), 1);
    std::ofstream("first.txt") << session << " " << own;
    // The second client's end reached the server before this SYNC: the
    // daemon tells every peer of an end at once, and the SYNC queues
    // behind it on the server's channel.
    CHECK_EQ(kirv_wait(child, &category, data.data(), &length, KIRV_DONE, 0), 1);
    CHECK_EQ(category, KIRV_SRVR_ERR);
    CHECK_EQ(kirv_status_sync(), 1);
    describe(server, "shown.txt");
}

}  // namespace

int main(int argc, char **argv) {
    std::string scenario = checks::start(&argc, argv);
    if (scenario == "burst") burst();
    else if (scenario == "clients") clients();
    else if (scenario == "second" && argc > 2) second(argv[2]);
    else checks::check_failed(__FILE__, __LINE__, "unknown scenario " + scenario);
    checks::finish();
}
