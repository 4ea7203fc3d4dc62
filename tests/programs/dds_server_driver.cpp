// dds_server_driver.cpp -- drives the real data display server "vantixdds"
// through its launcher and window commands, one scenario (first argument)
// per run, checking every answer:
//   files    tables, text, and files that cannot be shown (a FIFO among
//            them, which must not stop the server), window commands out of
//            turn;
//   clients  a second client's windows are its own.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "program_checks.h"

namespace {

// The second client tells its parent whether its own checks held.
const char *verdict_text() { return checks::failed() ? "failed" : "passed"; }

// Waits for the next message from handle and gives back its category, with its text in *text.
// Category and area start out as 0 and empty, so a wait that fills in nothing yields just that.
int answer(int handle, std::string *text) {
    std::vector<char> area(KIRV_TEXT_AREA + 1, '\0');
    int category = 0;
    unsigned length = 0;
    CHECK_EQ(kirv_wait(handle, &category, area.data(), &length, KIRV_DONE, 0), 1);
    *text = area.data();
    return category;
}

// For requests sent as raw CMD text, such as "list_win" or the unknown "plot". Each request is
// followed by exactly one answer; leaving one unread would shift every later check by one.
int command(int handle, const char *request, std::string *text) {
    CHECK_EQ(kirv_send_msg(handle, KIRV_CMD, request, 0), 1);
    return answer(handle, text);
}

// text must stay a reference. Callers write expect(answer(h, &text), text, ...), and C++ leaves
// the order of the arguments open: a copy could be taken before answer fills the string, while a
// reference is read only in here.
void expect(int category, const std::string &text, int expected_category, const std::string &expected) {
    CHECK_EQ(category, expected_category);
    CHECK_TEXT(text.c_str(), expected.c_str());
}

void files() {
    // Expected as 2x3: the "!" line and the column names do not count as rows.
    std::ofstream("table.dat") << "! measured\nfreq gain phase\n1 -0.1 3\n2 -0.4 6\n";
    std::ofstream("notes.txt") << "first line\nsecond line\n";
    {
        // The inner block closes the stream, so all 20000 rows are on disk before the server is
        // asked to open the file.
        std::ofstream big("big.dat");
        for (int i = 0; i < 20000; ++i) big << i << " " << i * 0.5 << " " << -i << " 1e-3\n";
    }
    // The explicit length 7 keeps the NUL and the two bytes after it; without it the string would
    // end after "1 2\n".
    std::ofstream("binary.dat", std::ios::binary) << std::string("1 2\n\0\x01\x02", 7);
    // Nobody ever opens the writing end, so a plain blocking open for reading would hang here.
    // mkfifo fails if the name exists, so the scenario needs a fresh directory.
    CHECK_EQ(::mkfifo("pipe.dat", 0600), 0);
    ::mkdir("folder", 0700);

    int h = kirv_dds_invoke();
    CHECK_EQ(h >= 0, 1);
    std::string text;
    // The call returns 1 although there is no window: it vouches for the request only, and the
    // refusal arrives as the answer.
    CHECK_EQ(kirv_dds_close(h), 1);
    expect(answer(h, &text), text, KIRV_ERROR, "no window to close");
    CHECK_EQ(kirv_dds_new_win(h), 1);
    expect(answer(h, &text), text, KIRV_DONE, "window 1");
    struct Case {
        const char *file;
        int category;
        std::string answer;
    };
    // The order counts. Each success reuses window 1, the refusals in between leave it usable, and
    // big.dat comes last because the list_win check below expects it there.
    const Case cases[] = {
        {"table.dat", KIRV_DONE, "window 1 table 2x3 table.dat"},
        {"pipe.dat", KIRV_ERROR, "pipe.dat is not a regular file"},
        {"folder", KIRV_ERROR, "folder is not a regular file"},
        {"/dev/zero", KIRV_ERROR, "/dev/zero is not a regular file"},
        {"binary.dat", KIRV_ERROR, "binary.dat is not a text file"},
        {"missing.dat", KIRV_ERROR, "cannot open missing.dat: No such file or directory"},
        {"notes.txt", KIRV_DONE, "window 1 text 3 notes.txt"},
        {"big.dat", KIRV_DONE, "window 1 table 20000x4 big.dat"},
    };
    for (const Case &c : cases) {
        CHECK_EQ(kirv_dds_open(h, c.file), 1);
        expect(answer(h, &text), text, c.category, c.answer);
    }
    CHECK_EQ(kirv_dds_open(h, nullptr), 1);
    expect(answer(h, &text), text, KIRV_ERROR, "missing file name");
    expect(command(h, "plot big.dat", &text), text, KIRV_ERROR, "unknown command \"plot\"");
    CHECK_EQ(kirv_dds_new_win(h), 1);
    expect(answer(h, &text), text, KIRV_DONE, "window 2");
    expect(command(h, "list_win", &text), text, KIRV_DONE,
           "window 1 table 20000x4 big.dat\nwindow 2 empty current\n");
    // Closing takes the current window: 2 goes first, then 1 becomes current, and the third close
    // finds none.
    CHECK_EQ(kirv_dds_close(h), 1);
    expect(answer(h, &text), text, KIRV_DONE, "window 2 closed");
    CHECK_EQ(kirv_dds_close(h), 1);
    expect(answer(h, &text), text, KIRV_DONE, "window 1 closed");
    CHECK_EQ(kirv_dds_close(h), 1);
    expect(answer(h, &text), text, KIRV_ERROR, "no window to close");
}

// second: another client of the same server sees only its own windows.
void second(const char *server_address) {
    int h = -1;
    CHECK_EQ(kirv_connect_process(&h, "vantixdds", server_address, nullptr), 1);
    std::string text;
    expect(command(h, "list_win", &text), text, KIRV_DONE, "");
    CHECK_EQ(kirv_dds_new_win(h), 1);
    expect(answer(h, &text), text, KIRV_DONE, "window 2");
    CHECK_EQ(kirv_dds_close(h), 1);
    expect(answer(h, &text), text, KIRV_DONE, "window 2 closed");
    CHECK_EQ(kirv_dds_close(h), 1);
    expect(answer(h, &text), text, KIRV_ERROR, "no window to close");
    CHECK_EQ(kirv_send_msg(0, KIRV_DATA, verdict_text(), 0), 1);
}

void clients() {
    int h = kirv_dds_invoke();
    std::string text;
    // Opened before the child starts, since the child expects its own window to be number 2.
    CHECK_EQ(kirv_dds_new_win(h), 1);
    expect(answer(h, &text), text, KIRV_DONE, "window 1");
    char *program = nullptr, *address = nullptr;
    CHECK_EQ(kirv_query_handle_address(h, &program, &address), 1);
    std::string args = std::string("second ") + (address ? address : "");
    int child = -1;
    char reason[KIRV_TEXT_AREA] = "";
    // Starts this same program again in the "second" scenario, with the running server's address
    // as its next argument.
    CHECK_EQ(kirv_invoke(&child, "dds_server_driver", nullptr, args.c_str(), 0, reason, nullptr), 1);
    // The second client's verdict, then its end.
    CHECK_EQ(answer(child, &text), KIRV_DATA);
    CHECK_TEXT(text.c_str(), "passed");
    expect(command(h, "list_win", &text), text, KIRV_DONE, "window 1 empty current\n");
    CHECK_EQ(kirv_dds_close(h), 1);
    expect(answer(h, &text), text, KIRV_DONE, "window 1 closed");
}

}  // namespace

int main(int argc, char **argv) {
    std::string scenario = checks::start(&argc, argv);
    if (scenario == "files") files();
    else if (scenario == "clients") clients();
    else if (scenario == "second" && argc > 2) second(argv[2]);
    else checks::check_failed(__FILE__, __LINE__, "unknown scenario " + scenario);
    checks::finish();
}
