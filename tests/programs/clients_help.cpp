// clients_help.cpp -- drives the help client through one scenario (first
// argument), against a help server the test plays at byte level or against
// the real "vantixhelp" under the real daemon.
#include <cstdlib>
#include <cstring>
#include <string>

#include "program_checks.h"

namespace {

using checks::marker;

struct Answer {
    int result = -1;
    int flag = -1;
    char message[KIRV_TEXT_AREA] = "unchanged";
};

Answer open(const char *book, const char *topic) {
    Answer a;
    a.result = kirv_help_open(book, topic, &a.flag, a.message);
    return a;
}

// requests: the request texts, each kind of answer, the busy viewer, the
// commands, and a server that ends while a request waits.
void requests() {
    Answer a = open("", "T");
    CHECK_EQ(a.result, 0);
    CHECK_EQ(KirvHelpErrorNo, 7);
    KirvHelpErrorNo = 16;
    a = open(nullptr, nullptr);  // a missing book is no book
    CHECK_EQ(a.result, 0);
    CHECK_EQ(KirvHelpErrorNo, 7);
    CHECK_TEXT(kirv_help_get_error_message(), "Requested book is not available");
    CHECK_EQ(kirv_help_kill(), 1);  // no server: nothing to do
    CHECK_EQ(kirv_help_get_handle(), -1);
    marker("nothing yet");

    CHECK_EQ(kirv_help_invoke(), 1);
    CHECK_EQ(kirv_help_get_handle() >= 0, 1);
    CHECK_EQ(QohelpMessageHandle, kirv_help_get_handle());
    a = open("B", "");
    CHECK_EQ(a.result, 1);
    CHECK_EQ(a.flag, 0);
    CHECK_TEXT(a.message, "");
    a = open("B", "T");
    CHECK_EQ(a.result, 1);
    CHECK_EQ(a.flag, 1);
    CHECK_TEXT(a.message, "see page 3");
    a.result = kirv_help_manual("B", &a.flag, a.message);
    CHECK_EQ(a.result, 0);
    CHECK_EQ(a.flag, 1);
    CHECK_TEXT(a.message, "no manual %s");  // copied, not used as a format
    a = open("B", "T");
    CHECK_EQ(a.result, 0);
    CHECK_EQ(a.flag, 1);
    CHECK_TEXT(a.message, "The viewer is busy, try again");
    CHECK_EQ(kirv_help_open_url("https://help.example/a b"), 1);
    CHECK_EQ(kirv_help_weblinked_error("E42 bad"), 1);
    CHECK_EQ(kirv_help_get_version(), 1);
    a = open("B", "");
    CHECK_EQ(a.result, 0);
    CHECK_EQ(a.flag, 1);
    marker("server ended");
    // The dead server is started once more and the request goes to it.
    a = open("B", "");
    CHECK_EQ(a.result, 1);
    CHECK_EQ(a.flag, 0);
    CHECK_EQ(kirv_help_kill(), 1);
    CHECK_EQ(kirv_help_get_handle(), -1);
    marker("done");
}

// texts: the message table and the formatted messages.
void texts() {
    CHECK_EQ(KirvHelpErrorNo, 16);
    CHECK_TEXT(kirv_help_get_error_message(), "No error");
    CHECK_TEXT(KirvHelpErrorMessage[15],
               "Cannot find Viewer process.  This could be because the process is not running or the program fails "
               "to attach to the running viewer process.");
    for (int n : {17, -1, 1000}) {
        KirvHelpErrorNo = n;
        CHECK_TEXT(kirv_help_get_error_message(), "");
    }
    char *text = kirv_help_get_error_solved_message(KirvHelpErrorMessage[14], "book.idx");
    CHECK_TEXT(text, "Cannot read the file book.idx");
    std::free(text);
    std::string long_name(600, 'n');
    text = kirv_help_get_error_solved_message("%s", long_name.c_str());
    CHECK_EQ(static_cast<long long>(std::strlen(text)), 511);
    std::free(text);
    marker("texts done");
}

// stale: the help entry is released and its slot reused; nothing reaches
// the newcomer and the kill leaves it alone.
void stale() {
    CHECK_EQ(kirv_help_invoke(), 1);
    int handle = kirv_help_get_handle();
    CHECK_EQ(kirv_kill(handle), 1);
    int other = -1;
    char reason[KIRV_TEXT_AREA];
    CHECK_EQ(kirv_invoke(&other, "other", nullptr, nullptr, 0, reason, nullptr), 1);
    CHECK_EQ(other, handle);
    CHECK_EQ(kirv_help_get_version(), 0);
    CHECK_EQ(KirvErrorNo, 31);
    CHECK_EQ(kirv_help_open_url("file:///x"), 0);
    CHECK_EQ(kirv_help_kill(), 1);
    CHECK_EQ(kirv_help_get_handle(), -1);
    marker("nothing sent");
}

// dead_kill: a server that ended is released by the kill, not started
// again to be told to stop.
void dead_kill() {
    CHECK_EQ(kirv_help_invoke(), 1);
    marker("running");
    CHECK_EQ(kirv_recv_read_and_parse_message(1), 1);  // the server's end
    CHECK_EQ(kirv_help_kill(), 1);
    CHECK_EQ(kirv_help_get_handle(), -1);
    marker("released");
}

// cannot_start: the daemon refuses the server; the request is given up
// after the second status question.
void cannot_start() {
    Answer a = open("B", "");
    CHECK_EQ(a.result, 0);
    CHECK_EQ(a.flag, 1);
    CHECK_EQ(KirvHelpErrorNo, 0);
    CHECK_TEXT(kirv_help_get_error_message(), "Cannot invoke Vantix Help Server");
    CHECK_EQ(kirv_help_invoke(), 0);
    marker("gave up");
}

// reply waits for the help server's answer to a command.
int reply(std::string *text) {
    char answer[KIRV_TEXT_AREA];
    int category = 0;
    unsigned length = 0;
    CHECK_EQ(kirv_wait(kirv_help_get_handle(), &category, answer, &length, KIRV_DONE, 0), 1);
    *text = answer;
    return category;
}

// real: books, topics, addresses and error pages through the real help
// server, its refusals, and a start again after a kill.
void real() {
    CHECK_EQ(kirv_help_invoke(), 1);
    Answer a = open("guide", "");
    CHECK_EQ(a.result, 1);
    CHECK_EQ(a.flag, 0);
    CHECK_TEXT(a.message, "");
    a = open("guide", "install");
    CHECK_EQ(a.result, 1);
    a.result = kirv_help_manual("guide", &a.flag, a.message);
    CHECK_EQ(a.result, 1);
    a = open("guide", "nosuch");
    CHECK_EQ(a.result, 0);
    CHECK_EQ(a.flag, 1);
    CHECK_TEXT(a.message, "Requested topic is not available: guide, nosuch");
    a = open("atlas", "");
    CHECK_EQ(a.result, 0);
    CHECK_TEXT(a.message, "Requested book is not available: atlas");

    std::string text;
    CHECK_EQ(kirv_help_open_url("https://help.example/a"), 1);
    CHECK_EQ(reply(&text), KIRV_DONE);
    for (const char *refused : {"ftp://help.example/a", "-display :9", "javascript:alert(1)"}) {
        CHECK_EQ(kirv_help_open_url(refused), 1);
        CHECK_EQ(reply(&text), KIRV_ERROR);
    }
    CHECK_EQ(kirv_help_weblinked_error("E42 & more"), 1);
    CHECK_EQ(reply(&text), KIRV_DONE);
    CHECK_EQ(kirv_help_get_version(), 1);
    CHECK_EQ(reply(&text), KIRV_DONE);
    CHECK_TEXT(text.c_str(), "vantixhelp 1.0");

    CHECK_EQ(kirv_help_kill(), 1);
    CHECK_EQ(kirv_help_get_handle(), -1);
    // With no server, a request starts one and goes to it.
    a = open("guide", "");
    CHECK_EQ(a.result, 1);
    CHECK_EQ(kirv_help_get_handle() >= 0, 1);
    CHECK_EQ(kirv_help_kill(), 1);
}

}  // namespace

int main(int argc, char **argv) {
    std::string scenario = checks::start(&argc, argv);
    const checks::Scenario scenarios[] = {
        {"requests", requests}, {"texts", texts}, {"stale", stale}, {"dead_kill", dead_kill},
        {"cannot_start", cannot_start}, {"real", real},
    };
    checks::run_scenario(scenario, scenarios);
    checks::finish();
}
