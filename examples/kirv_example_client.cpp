// kirv_example_client.cpp -- a client of the example server, written the way
// an application of the suite talks to a server: it has the daemon start the
// server, runs commands (answered DONE or ERROR), reads a data stream item
// by item, asks for the server's status while it computes, interrupts the
// computation, kills the server and writes a short transcript.
//
//   kirv_example_client [-o FILE] [-server PROGRAM] [-plot FILE.png]
//
//   -o FILE          write the transcript to FILE (default: standard error,
//                    which the daemon keeps in its log)
//   -server PROGRAM  the server to start (default kirv_example_server; the
//                    Qt one, kirv_example_qt_server, speaks the same commands)
//   -plot FILE.png   also plot the stream in the graphics server "zuvovaz" and
//                    save the picture; skipped when that server cannot be had
//
// It exits 0 when every step went as expected, 1 at the first surprise.
// Run it under the daemon:  yav --path build/examples build/examples/kirv_example_client
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kirv/kirv.h"

namespace {

// A peer's message can be as long as a packet.
char g_data[KIRV_MAX_PACKET];

FILE *g_out = stderr;
int g_server = -1;

void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(g_out, format, args);
    va_end(args);
    std::fputc('\n', g_out);
    std::fflush(g_out);
}

[[noreturn]] void fail(const char *what) {
    const int number = kirv_get_error_no();
    say("FAILED: %s (error %d: %s)", what, number, kirv_get_error_message(number));
    std::exit(1);
}

std::string category_name(int category) {
    char name[KIRV_CATEGORY_NAME_MAX] = "?";
    kirv_util_int_to_category(category, name);
    return name;
}

// wait_for waits for the server's next message and insists on its category.
std::string wait_for(int wanted) {
    int category = 0;
    unsigned length = 0;
    if (!kirv_wait(g_server, &category, g_data, &length, KIRV_DONE, 0)) fail("waiting for the server");
    if (category != wanted) {
        say("FAILED: expected %s, got %s \"%s\"", category_name(wanted).c_str(), category_name(category).c_str(),
            g_data);
        std::exit(1);
    }
    return g_data;
}

// command sends one command; kirv_send_msg returns once the server has
// acknowledged it, the answer comes later.
void command(const std::string &text) {
    if (!kirv_send_msg(g_server, KIRV_CMD, text.c_str(), 0)) fail(("command " + text).c_str());
    say("> CMD %s (acknowledged)", text.c_str());
}

std::string status_line() {
    int status = KIRV_DEAD;
    char text[KIRV_TEXT_AREA];
    if (!kirv_query_status(g_server, &status, text)) fail("status query");
    const char *words[] = {"IDLE", "BUSY", "DEAD"};
    std::string line = status >= 0 && status <= 2 ? words[status] : "?";
    if (text[0] != '\0') line += std::string(" \"") + text + "\"";
    return line;
}

struct Point {
    long x, y;
};

// read_squares reads the stream the "squares" command sends: BEGIN, then
// the items one by one, then END with its text.
std::vector<Point> read_squares(long count) {
    command("squares " + std::to_string(count));
    say("< BEGIN %s", wait_for(KIRV_BEGIN).c_str());
    std::vector<Point> points;
    for (;;) {
        int category = 0;
        unsigned length = 0;
        if (!kirv_read_data(g_server, &category, g_data, &length)) fail("reading the stream");
        if (category == KIRV_END) {
            say("< %zu DATA items, read one by one: first \"%ld %ld\", last \"%ld %ld\"", points.size(),
                points.empty() ? 0 : points.front().x, points.empty() ? 0 : points.front().y,
                points.empty() ? 0 : points.back().x, points.empty() ? 0 : points.back().y);
            say("< END %s", g_data);
            break;
        }
        Point p{};
        if (category != KIRV_DATA || std::sscanf(g_data, "%ld %ld", &p.x, &p.y) != 2 || p.y != p.x * p.x ||
            p.x != static_cast<long>(points.size()) + 1) {
            say("FAILED: unexpected stream item %s \"%.*s\"", category_name(category).c_str(),
                static_cast<int>(length), g_data);
            std::exit(1);
        }
        points.push_back(p);
    }
    if (static_cast<long>(points.size()) != count) fail("the stream lost items");
    say("< DONE %s", wait_for(KIRV_DONE).c_str());
    return points;
}

// plot shows the stream in the graphics server and saves the picture.  The
// graphics server is optional: when it cannot be started this step says so
// and the client goes on.
//
// The data set is one measurement group: the sweep variable n and one
// field n*n, both doubles, one record per stream item.
void plot(const std::vector<Point> &points, const char *png) {
    constexpr int kTypeDouble = 3, kFormReal = 0, kMeasScalar = 2;
    if (!kirv_graphics_invoke()) {
        say("- graphics server not available (%s); no plot", kirv_graphics_get_error_message());
        return;
    }
    const int graphics = kirv_graphics_get_handle();
    char reply[KIRV_TEXT_AREA] = "";
    bool ok = kirv_graphics_open(graphics, reply) == 1 && kirv_graphics_begin_data() == 1 &&
              kirv_graphics_identify("example") == 1 && kirv_graphics_mode(0) == 1 &&
              kirv_graphics_mgbegin() == 1 && kirv_graphics_caption("squares from the example server") == 1 &&
              kirv_graphics_swpvar("n", nullptr, 0, kTypeDouble, kFormReal, 0) > 0 &&
              kirv_graphics_uname("example\\squares", nullptr, nullptr, 1) == 1 &&
              kirv_graphics_mname("n*n", kMeasScalar, 1) == 0 &&
              kirv_graphics_fname("n*n", nullptr, kTypeDouble, kFormReal, 0) > 0;
    for (std::size_t i = 0; ok && i < points.size(); ++i) {
        double x = static_cast<double>(points[i].x), y = static_cast<double>(points[i].y);
        void *record[2] = {&x, &y};
        ok = kirv_graphics_data(record) == 1;
    }
    ok = ok && kirv_graphics_mgend() == 1 && kirv_graphics_end_data() == 1 && kirv_graphics_save(graphics, png) == 1;
    if (ok) {
        // The server answers the SAVE once the picture is written; a kill
        // sent before that would end it with the command still unread.
        int category = 0;
        unsigned length = 0;
        reply[0] = '\0';
        ok = kirv_wait(graphics, &category, reply, &length, KIRV_DONE, 0) == 1 && category == KIRV_DONE;
        if (!ok) say("- the graphics server did not save %s: %s", png, reply);
    }
    if (ok)
        say("- plotted %zu points in the graphics server, saved %s", points.size(), png);
    else
        say("- plotting failed: %s", kirv_graphics_get_error_message());
    kirv_graphics_kill();
}

}  // namespace

int main(int argc, char **argv) {
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) {
        std::fprintf(stderr, "example client: %s\n", kirv_get_error_message(kirv_get_error_no()));
        return 1;
    }
    // kirv_init has taken its -yav_ options out of argv; these are ours.
    const char *server_program = "kirv_example_server";
    const char *png = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "-o") == 0) {
            g_out = std::fopen(argv[i + 1], "w");
            if (g_out == nullptr) {
                std::perror(argv[i + 1]);
                return 1;
            }
        } else if (std::strcmp(argv[i], "-server") == 0) {
            server_program = argv[i + 1];
        } else if (std::strcmp(argv[i], "-plot") == 0) {
            png = argv[i + 1];
        }
    }

    char reason[KIRV_TEXT_AREA] = "";
    if (!kirv_invoke(&g_server, server_program, nullptr, nullptr, 0, reason, nullptr)) {
        say("FAILED: the daemon did not start %s: %s", server_program, reason);
        return 1;
    }
    char *program = nullptr, *address = nullptr;
    kirv_query_handle_address(g_server, &program, &address);
    say("started %s at %s", server_program, address);

    command("hello world");
    say("< DONE %s", wait_for(KIRV_DONE).c_str());

    command("frobnicate");
    say("< ERROR %s", wait_for(KIRV_ERROR).c_str());

    std::vector<Point> points = read_squares(2000);

    // A long computation: the server reports its progress as its status
    // text while it runs, and an INTR reaches it at once.
    command("compute 1000000");
    say("? status while it computes: %s", status_line().c_str());
    if (!kirv_send_msg(g_server, KIRV_INTR, nullptr, 0)) fail("interrupt");
    say("> INTR");
    say("< DONE %s", wait_for(KIRV_DONE).c_str());
    say("? status afterwards: %s", status_line().c_str());

    if (png != nullptr) plot(points, png);

    if (!kirv_kill(g_server)) fail("kill");
    if (kirv_query_handle_address(g_server, &program, &address)) fail("the server's entry is still in use");
    say("> KILL: the server has ended and its entry is free");
    say("all done");
    if (g_out != stderr) std::fclose(g_out);
    kirv_deinit();  // tells the daemon goodbye and ends the process with 0
    return 0;
}
