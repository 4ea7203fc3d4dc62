// main.cpp -- yavctl's command line: the daemon to talk to, the command and
// its words, usage errors before anything is connected.
#include <getopt.h>
#include <kirv/kirv.h>

#include <cstdlib>
#include <cstring>

#include "yav_version.h"
#include "yavctl.h"

namespace {

using namespace yavctl;

const char kUsageText[] =
    "usage: yavctl [--daemon HOST] [--port N] COMMAND [ARGS...]\n"
    "Shows and steers a running yav; by default the one of this user on this host.\n"
    "\n"
    "commands:\n"
    "  list [--json]                          one line per process: program, address, status, parent\n"
    "  status ADDRESS|PROGRAM                 the status code and text\n"
    "  send [--category NAME] ADDRESS|PROGRAM TEXT...\n"
    "                                         send a command, print its answer (exit 0 DONE, 1 ERROR)\n"
    "  kill ADDRESS|PROGRAM                   have the daemon kill a process\n"
    "  broadcast TEXT...                      a broadcast to every library program\n"
    "  start PROGRAM [ARGS...]                start a program, print its address\n"
    "  monitor [--from X] [--to Y] [--category C] [--json]\n"
    "                                         live traffic, one line per packet\n"
    "\n"
    "options:\n"
    "  --daemon HOST   the daemon's host (default 127.0.0.1)\n"
    "  --port N        the daemon's TCP port (default: the library's port lookup)\n"
    "  -h, --help      this text\n"
    "  -V, --version   the version\n"
    "\n"
    "exit status: 0 done, 1 refused (ERROR, no such process, start refused), 2 usage or connection error\n";

int usage_error(const std::string &reason) { return fail(kUsage, reason + "; try yavctl --help"); }

// joined is the words from the first one on, separated by blanks.
std::string joined(const std::vector<std::string> &words, std::size_t first) {
    std::string text;
    for (std::size_t i = first; i < words.size(); ++i) text += (i > first ? " " : "") + words[i];
    return text;
}

struct CommandLine {
    std::string command;
    bool json = false;
    std::string category = "CMD";
    MonitorFilter filter;
    std::vector<std::string> words;
};

// parse_command reads the command's own options and words.
int parse_command(int argc, char **argv, CommandLine *line) {
    enum { kJson = 256, kCategory, kFrom, kTo };
    static const option options[] = {{"json", no_argument, nullptr, kJson},
                                     {"category", required_argument, nullptr, kCategory},
                                     {"from", required_argument, nullptr, kFrom},
                                     {"to", required_argument, nullptr, kTo},
                                     {nullptr, 0, nullptr, 0}};
    const std::string &c = line->command;
    optind = 1;
    int opt;
    while ((opt = getopt_long(argc, argv, "+:", options, nullptr)) != -1) {
        const bool allowed = (opt == kJson && (c == "list" || c == "monitor")) ||
                             (opt == kCategory && (c == "send" || c == "monitor")) ||
                             ((opt == kFrom || opt == kTo) && c == "monitor");
        if (opt == ':') return usage_error(std::string(argv[optind - 1]) + " wants a value");
        if (opt == '?' || !allowed) return usage_error("unknown option " + std::string(argv[optind - 1]) + " for " + c);
        switch (opt) {
        case kJson: line->json = true; break;
        case kCategory:
            line->category = optarg;
            line->filter.category = optarg;
            break;
        case kFrom: line->filter.from = optarg; break;
        case kTo: line->filter.to = optarg; break;
        }
    }
    for (int i = optind; i < argc; ++i) line->words.push_back(argv[i]);
    const std::size_t n = line->words.size();
    struct Arity {
        const char *command;
        std::size_t low, high;
        const char *shape;
    };
    static const Arity arities[] = {
        {"list", 0, 0, "list [--json]"},
        {"status", 1, 1, "status ADDRESS|PROGRAM"},
        {"send", 2, SIZE_MAX, "send [--category NAME] ADDRESS|PROGRAM TEXT..."},
        {"kill", 1, 1, "kill ADDRESS|PROGRAM"},
        {"broadcast", 1, SIZE_MAX, "broadcast TEXT..."},
        {"start", 1, SIZE_MAX, "start PROGRAM [ARGS...]"},
        {"monitor", 0, 0, "monitor [--from X] [--to Y] [--category C] [--json]"},
    };
    for (const auto &a : arities)
        if (c == a.command) {
            if (n < a.low || n > a.high) return usage_error(std::string("usage: yavctl ") + a.shape);
            if (c == "send" || c == "monitor") {
                int code = 0;
                const std::string &name = c == "send" ? line->category : line->filter.category;
                if (!name.empty() && (!kirv_util_category_to_int(name.c_str(), &code) || code <= 0))
                    return usage_error("unknown category: " + name);
            }
            return -1;
        }
    return usage_error("unknown command " + c);
}

}  // namespace

int main(int argc, char **argv) {
    keep_standard_streams();
    enum { kDaemon = 256, kPort };
    static const option options[] = {{"daemon", required_argument, nullptr, kDaemon},
                                     {"port", required_argument, nullptr, kPort},
                                     {"help", no_argument, nullptr, 'h'},
                                     {"version", no_argument, nullptr, 'V'},
                                     {nullptr, 0, nullptr, 0}};
    std::string host = "127.0.0.1";
    int port = 0;
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, "+:hV", options, nullptr)) != -1) {
        switch (opt) {
        case kDaemon: host = optarg; break;
        case kPort: {
            char *end = nullptr;
            long value = std::strtol(optarg, &end, 10);
            if (!*optarg || *end || value < 1 || value > 65535) return fail(kUsage, "--port wants 1..65535, not \"" + std::string(optarg) + "\"");
            port = static_cast<int>(value);
            break;
        }
        case 'h': out(kUsageText); return kOk;
        case 'V': out(std::string("yavctl ") + YAV_VERSION + "\n"); return kOk;
        case ':': return usage_error(std::string(argv[optind - 1]) + " wants a value");
        default:
            if (optopt) return usage_error(std::string("unknown option -") + static_cast<char>(optopt));
            return usage_error("unknown option " + std::string(argv[optind - 1]));
        }
    }
    if (optind >= argc) return usage_error("no command");
    CommandLine line;
    line.command = argv[optind];
    if (int code = parse_command(argc - optind, argv + optind, &line); code >= 0) return code;

    std::string reason;
    if (!connect_daemon(host, port, line.command, &reason)) finish(fail(kUsage, reason));
    const auto &w = line.words;
    int code = kOk;
    if (line.command == "list") code = run_list(line.json);
    else if (line.command == "status") code = run_status(w[0]);
    else if (line.command == "send") code = run_send(w[0], line.category, joined(w, 1));
    else if (line.command == "kill") code = run_kill(w[0]);
    else if (line.command == "broadcast") code = run_broadcast(joined(w, 0));
    else if (line.command == "start") code = run_start(w[0], joined(w, 1));
    else if (line.command == "monitor") code = run_monitor(line.filter, line.json);
    finish(code);
}
