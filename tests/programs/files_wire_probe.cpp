// files_wire_probe.cpp -- runs the remote-file calls named on its command
// line against whatever plays its daemon on its pipes, reporting each as one
// line "files-wire STEP key=value ..." on the standard error it was started
// with.  Steps: open NAME MODE TYPE | read N | write N | seek OFFSET ORIGIN |
// tell | eof | rewind | close | unlink PATH | stat PATH, and for a buffered
// file bopen NAME MODE TYPE | bwrite N | bclose.  Bytes read must be the
// pattern i % 251 (same=1); bytes written are that pattern, bwrite going on
// where the previous one ended.
#include <fcntl.h>
#include <kirv/kirv.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "program_checks.h"
#include "step_words.h"

namespace {

using checks::result_line;

int g_handle = -1;          // the remote file of "open"
int g_number = 0;           // the buffered remote file of "bopen"
std::size_t g_written = 0;  // bytes of the pattern taken by bwrite so far
std::vector<char> g_pattern;

// Step carries out one step, taking its arguments from words, and reports
// its result.
using Step = void (*)(StepWords &words);

// kSteps maps each step's name to what it does.
const std::map<std::string, Step> kSteps = {
    {"open", [](StepWords &words) {
        std::string name = words.next();
        int mode = std::atoi(words.next());
        int type = std::atoi(words.next());
        int rc = kirv_yav_fopen(&g_handle, name.c_str(), mode, type);
        result_line("open rc=%d handle=%d err=%d", rc, g_handle, kirv_get_error_no());
    }},
    {"read", [](StepWords &words) {
        int want = std::atoi(words.next());
        std::vector<char> buffer(static_cast<std::size_t>(want) + 16, '\x7f');
        int got = kirv_yav_fread(buffer.data(), 1, want, g_handle);
        int error = kirv_get_error_no();
        bool same = got >= 0 && std::memcmp(buffer.data(), g_pattern.data(), static_cast<std::size_t>(got)) == 0;
        // Nothing past what was delivered is touched.
        bool beyond = buffer[static_cast<std::size_t>(got > 0 ? got : 0)] == '\x7f';
        result_line("read got=%d err=%d same=%d untouched=%d", got, error, same, beyond);
    }},
    {"write", [](StepWords &words) {
        int count = std::atoi(words.next());
        int put = kirv_yav_fwrite(g_pattern.data(), 1, count, g_handle);
        result_line("write put=%d err=%d", put, kirv_get_error_no());
    }},
    {"seek", [](StepWords &words) {
        long offset = std::atol(words.next());
        int origin = std::atoi(words.next());
        long position = -7;
        int rc = kirv_yav_fseek(g_handle, offset, origin, &position);
        result_line("seek rc=%d position=%ld err=%d", rc, position, kirv_get_error_no());
    }},
    {"tell", [](StepWords &) {
        long position = kirv_yav_ftell(g_handle);
        result_line("tell position=%ld err=%d", position, kirv_get_error_no());
    }},
    {"eof", [](StepWords &) {
        int rc = kirv_yav_feof(g_handle);
        result_line("eof rc=%d err=%d", rc, kirv_get_error_no());
    }},
    {"rewind", [](StepWords &) {
        int rc = kirv_yav_frewind(g_handle);
        result_line("rewind rc=%d err=%d", rc, kirv_get_error_no());
    }},
    {"close", [](StepWords &) {
        int rc = kirv_yav_fclose(g_handle);
        result_line("close rc=%d err=%d", rc, kirv_get_error_no());
    }},
    {"unlink", [](StepWords &words) {
        int rc = kirv_yav_funlink(words.next());
        result_line("unlink rc=%d err=%d", rc, kirv_get_error_no());
    }},
    {"stat", [](StepWords &words) {
        int kind = -1;
        int rc = kirv_yav_fstat(words.next(), &kind);
        result_line("stat rc=%d kind=%d err=%d", rc, kind, kirv_get_error_no());
    }},
    {"bopen", [](StepWords &words) {
        std::string name = words.next();
        int mode = std::atoi(words.next());
        int type = std::atoi(words.next());
        int rc = kirv_fileR_fopen(&g_number, name.c_str(), mode, type);
        result_line("bopen rc=%d number=%d err=%d", rc, g_number, kirv_get_error_no());
    }},
    {"bwrite", [](StepWords &words) {
        int count = std::atoi(words.next());
        int put = kirv_fileR_fwrite(g_number, 1, count, g_pattern.data() + g_written);
        g_written += put > 0 ? put : 0;
        result_line("bwrite put=%d err=%d", put, kirv_get_error_no());
    }},
    {"bclose", [](StepWords &) {
        int rc = kirv_fileR_fclose(g_number);
        result_line("bclose rc=%d err=%d", rc, kirv_get_error_no());
    }},
};

}  // namespace

int main(int argc, char **argv) {
    checks::keep_results("files-wire ");
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) return 2;
    g_pattern.resize(1 << 20);
    for (std::size_t i = 0; i < g_pattern.size(); ++i) g_pattern[i] = static_cast<char>(i % 251);
    StepWords words(argc, argv);
    while (words.more()) {
        std::string step = words.next();
        auto found = kSteps.find(step);
        if (found != kSteps.end())
            found->second(words);
        else
            result_line("unknown step %s", step.c_str());
    }
    result_line("finished");
    return 0;
}
