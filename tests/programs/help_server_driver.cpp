// help_server_driver.cpp -- drives the help server vantixhelp through the
// help client, as the first program of a private yav: books and topics, an
// unknown book, addresses accepted and refused, an error page, the title.
// Findings go line by line to the report (a FIFO the test reads), ending
// with "PASS"; the first surprise writes "FAIL ..." and exits 1.
//
//   help_server_driver -report PATH
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kirv/kirv.h"
#include "program_checks.h"

namespace {

using checks::g_report;
using checks::report;

// help_errors is the error context of a failed CHECK.
std::string help_errors() {
    return "help error " + std::to_string(KirvHelpErrorNo) + ": " + kirv_help_get_error_message() +
           "; library error " + std::to_string(kirv_get_error_no());
}

// answer waits for the help server's answer to the command just sent: the
// category word and the text.
std::string answer() {
    int category = 0;
    unsigned length = 0;
    static char text[KIRV_TEXT_AREA];
    text[0] = '\0';
    CHECK(kirv_wait(kirv_help_get_handle(), &category, text, &length, KIRV_DONE, 0));
    return std::string(category == KIRV_DONE ? "DONE " : category == KIRV_ERROR ? "ERROR " : "OTHER ") + text;
}

void open(const char *key, const char *book, const char *topic) {
    int flag = -1;
    static char message[KIRV_TEXT_AREA];
    message[0] = '\0';
    int result = kirv_help_open(book, topic, &flag, message);
    report("%s %d %d %s", key, result, flag, message);
}

}  // namespace

int main(int argc, char **argv) {
    checks::g_error_context = help_errors;
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) {
        std::fprintf(stderr, "help_server_driver: kirv_init failed: %d\n", kirv_get_error_no());
        return 2;
    }
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "-report") == 0 && !(g_report = std::fopen(argv[i + 1], "w"))) return 3;

    CHECK(kirv_help_invoke() == 1);
    open("BOOK", "Circuit Guide", "");
    open("TOPIC", "Circuit Guide", "Getting started");
    open("NO-BOOK", "Unknown Book", "");
    open("NO-TOPIC", "Circuit Guide", "Nothing");
    CHECK(kirv_help_open_url("https://example.org/a?b=1") == 1);
    report("URL %s", answer().c_str());
    CHECK(kirv_help_open_url("--no-sandbox") == 1);
    report("URL-OPTION %s", answer().c_str());
    CHECK(kirv_help_open_url("javascript:alert(1)") == 1);
    report("URL-SCHEME %s", answer().c_str());
    CHECK(kirv_help_weblinked_error("E12: cannot open \"x\"") == 1);
    report("WEBLINKED %s", answer().c_str());
    CHECK(kirv_help_get_version() == 1);
    report("TITLE %s", answer().c_str());
    CHECK(kirv_send_msg(kirv_help_get_handle(), KIRV_CMD, "FROBNICATE", 0));
    report("UNKNOWN %s", answer().c_str());
    CHECK(kirv_help_kill() == 1);
    report("PASS");
    if (g_report != stderr) std::fclose(g_report);
    kirv_deinit();
    return 0;
}
