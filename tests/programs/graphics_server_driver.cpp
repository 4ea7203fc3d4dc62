// graphics_server_driver.cpp -- drives the graphics server zuvovaz through
// the graphics client, as the first program of a private yav: a plotted
// data set, SAVE, CLEAR and LOAD, a stream ended with DATA_ERROR, and raw
// malformed requests the server must survive.  Findings go line by line to
// the report (a FIFO the test reads), ending with "PASS"; the first
// surprise writes "FAIL ..." and exits 1.
//
//   graphics_server_driver -report PATH -dir DIR [-yav_asciionly]
//   graphics_server_driver -report PATH -pause FIFO
//
// With -pause the driver stops in the middle of a stream, reports
// "STREAMING <server address>" and goes on once a line arrives in FIFO.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kirv/kirv.h"
#include "program_checks.h"

namespace {

using checks::fail;
using checks::g_report;
using checks::report;

// graphics_errors is the error context of a failed CHECK.
std::string graphics_errors() {
    return "graphics error " + std::to_string(KirvGraphicsErrorNo) + ": " + kirv_graphics_get_error_message() +
           "; library error " + std::to_string(kirv_get_error_no());
}

// answer waits for the server's answer to the command just sent.
std::string answer(int handle, int expected) {
    int category = 0;
    unsigned length = 0;
    static char text[KIRV_TEXT_AREA];
    text[0] = '\0';
    CHECK(kirv_wait(handle, &category, text, &length, KIRV_DONE, 0));
    if (category != expected) {
        fail("answer category %d, expected %d, text \"%s\"", category, expected, text);
    }
    return text;
}

// The plotted data set: two groups against the frequency.  Group one has a
// double and a float field with a gap in each; group two an int field.
void stream_data_set() {
    CHECK(kirv_graphics_begin_data() == 1);
    CHECK(kirv_graphics_identify("B1") == 1);
    CHECK(kirv_graphics_mode(0) == 1);

    CHECK(kirv_graphics_mgbegin() == 1);
    CHECK(kirv_graphics_caption("gain and match") == 1);
    CHECK(kirv_graphics_swpvar("freq", "GHz", 0, 3, 2, 0) == 1);
    CHECK(kirv_graphics_uname("b1\\m1", nullptr, nullptr, 1) == 1);
    CHECK(kirv_graphics_mname("m1", 2, 3) == 0);
    CHECK(kirv_graphics_fname("s21", "dB", 3, 2, 0) == 2);
    CHECK(kirv_graphics_fname("s11", "dB", 2, 2, 0) == 3);
    CHECK(kirv_graphics_fname("note", "", 0, 0, 0) == 4);
    for (int i = 0; i <= 40; ++i) {
        double freq = i * 0.25;
        double s21 = 10.0 * std::cos(freq * 0.6) - 2.0;
        float s11 = static_cast<float>(-15.0 + freq * 1.2);
        const char *note = i % 10 == 0 ? "mark" : "";
        void *record[4] = {&freq, &s21, &s11, const_cast<char *>(note)};
        if (i >= 12 && i <= 14) record[1] = nullptr;  // a gap in s21
        if (i == 30) record[2] = nullptr;             // a gap in s11
        CHECK(kirv_graphics_data(record) == 1);
    }
    CHECK(kirv_graphics_mgend() == 1);

    CHECK(kirv_graphics_mgbegin() == 1);
    CHECK(kirv_graphics_caption("counts") == 1);
    CHECK(kirv_graphics_swpvar("freq", "GHz", 0, 3, 2, 0) == 1);
    CHECK(kirv_graphics_uname("B1\\m2", nullptr, nullptr, 1) == 1);
    CHECK(kirv_graphics_mname("m2", 2, 1) == 0);
    CHECK(kirv_graphics_fname("hits", "", 1, 1, 0) == 2);
    for (int i = 0; i <= 10; ++i) {
        double freq = i;
        int hits = (i * 7) % 11;
        void *record[2] = {&freq, &hits};
        CHECK(kirv_graphics_data(record) == 1);
    }
    CHECK(kirv_graphics_mgend() == 1);
    CHECK(kirv_graphics_end_data() == 1);
}

// paused streams half a data set, waits for the test, then finishes it.
void paused(const std::string &fifo) {
    CHECK(kirv_graphics_invoke() == 1);
    const int h = kirv_graphics_get_handle();
    CHECK(kirv_graphics_begin_data() == 1);
    CHECK(kirv_graphics_identify("B1") == 1);
    CHECK(kirv_graphics_mode(0) == 1);
    CHECK(kirv_graphics_mgbegin() == 1);
    CHECK(kirv_graphics_swpvar("x", "", 0, 3, 2, 0) == 1);
    CHECK(kirv_graphics_uname("B1\\m", nullptr, nullptr, 1) == 1);
    CHECK(kirv_graphics_mname("m", 2, 1) == 0);
    CHECK(kirv_graphics_fname("y", "", 3, 2, 0) == 2);
    auto records = [](int from, int to) {
        for (int i = from; i < to; ++i) {
            double x = i, y = i * i;
            void *record[2] = {&x, &y};
            CHECK(kirv_graphics_data(record) == 1);
        }
    };
    records(0, 5);
    char *program = nullptr, *address = nullptr;
    CHECK(kirv_query_handle_address(h, &program, &address) && address);
    report("DRIVER %d", static_cast<int>(getpid()));
    report("STREAMING %s", address);
    FILE *go = std::fopen(fifo.c_str(), "r");
    char line[16];
    CHECK(go && std::fgets(line, sizeof line, go));
    std::fclose(go);
    records(5, 10);
    CHECK(kirv_graphics_mgend() == 1);
    CHECK(kirv_graphics_end_data() == 1);
    char reply[KIRV_TEXT_AREA] = "";
    CHECK(kirv_graphics_open(h, reply) == 1);
    report("OPEN %s", reply);
    CHECK(kirv_graphics_kill() == 1);
}

}  // namespace

int main(int argc, char **argv) {
    checks::g_error_context = graphics_errors;
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) {
        std::fprintf(stderr, "graphics_server_driver: kirv_init failed: %d\n", kirv_get_error_no());
        return 2;
    }
    std::string dir, pause;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "-dir") == 0) dir = argv[i + 1];
        if (std::strcmp(argv[i], "-pause") == 0) pause = argv[i + 1];
        if (std::strcmp(argv[i], "-report") == 0 && !(g_report = std::fopen(argv[i + 1], "w"))) return 3;
    }
    if (!pause.empty()) {
        paused(pause);
        report("PASS");
        std::fclose(g_report);
        kirv_deinit();
    }
    report("MODE %s", kirv_if_asciionly() ? "text" : "binary");
    CHECK(kirv_graphics_invoke() == 1);
    const int h = kirv_graphics_get_handle();

    stream_data_set();
    char reply[KIRV_TEXT_AREA] = "";
    CHECK(kirv_graphics_open(h, reply) == 1);
    report("OPEN %s", reply);

    const std::string file = dir + "/data set.json";
    CHECK(kirv_graphics_save(h, file.c_str()) == 1);
    report("SAVE %s", answer(h, KIRV_DONE).c_str());
    CHECK(kirv_graphics_clear(h, nullptr) == 1);
    report("CLEAR %s", answer(h, KIRV_DONE).c_str());
    CHECK(kirv_graphics_load(h, file.c_str()) == 1);
    report("LOAD %s", answer(h, KIRV_DONE).c_str());
    CHECK(kirv_graphics_load(h, (dir + "/absent.json").c_str()) == 1);
    report("LOAD-ABSENT %s", answer(h, KIRV_ERROR).c_str());
    CHECK(kirv_graphics_close(h, "7") == 1);
    report("CLOSE-7 %s", answer(h, KIRV_ERROR).c_str());

    // A stream that goes wrong on the client's side ends with DATA_ERROR.
    CHECK(kirv_graphics_begin_data() == 1);
    CHECK(kirv_graphics_identify("B1") == 1);
    CHECK(kirv_graphics_mode(1) == 1);
    CHECK(kirv_graphics_mgbegin() == 1);
    CHECK(kirv_graphics_swpvar("freq", "GHz", 0, 3, 2, 0) == 1);
    double freq = 1;
    void *record[1] = {&freq};
    CHECK(kirv_graphics_data(record) == 1);
    CHECK(kirv_graphics_caption("too late") == 0 && KirvGraphicsErrorNo == 3);  // header after a record
    CHECK(kirv_graphics_end_data() == 0);
    report("DATA_ERROR sent");

    // Raw requests the client would never send.
    CHECK(kirv_send_msg(h, KIRV_CMD, "GRAPHICS_FROB now", 0));
    report("FROB %s", answer(h, KIRV_ERROR).c_str());
    CHECK(kirv_send_msg(h, KIRV_BEGIN, "GRAPHICS_DATA", 0));
    CHECK(kirv_send_msg(h, KIRV_DATA, "GRAPHICS_IDENTIFY \"B9\"", 0));
    CHECK(kirv_send_msg(h, KIRV_DATA, "GRAPHICS_MODE \"SWEEP\"", 0));
    CHECK(kirv_send_msg(h, KIRV_DATA, "GRAPHICS_MGBEGIN", 0));
    CHECK(kirv_send_msg(h, KIRV_DATA, "GRAPHICS_BINARY \x01\x02", 18));
    CHECK(kirv_send_msg(h, KIRV_DATA, "GRAPHICS_DATA \"unterminated", 0));
    CHECK(kirv_send_msg(h, KIRV_END, nullptr, 0));
    CHECK(kirv_send_msg(h, KIRV_CMD, "", 0));
    report("EMPTY %s", answer(h, KIRV_ERROR).c_str());
    reply[0] = '\0';
    CHECK(kirv_graphics_open(h, reply) == 1);
    report("OPEN-AFTER %s", reply);

    CHECK(kirv_graphics_kill() == 1);
    report("PASS");
    if (g_report != stderr) std::fclose(g_report);
    kirv_deinit();
    return 0;
}
