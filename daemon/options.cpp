// options.cpp -- the command line of yav and the default port lookup.
#include <getopt.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/support.h"
#include "yav.h"
#include "yav_version.h"

namespace kirv::yav {

namespace {

// Turns the command line into an Options value and finds the port to fall back on. One table
// drives both the getopt_long scan and the help text. Values are stored as they are met, so a
// later option overrides an earlier one on the same field, except --allow, which accumulates. A
// bad value ends the scan with kExitFailure and leaves what was stored before it in place. The
// fallback port comes from the suite value, then the services database, then this constant.
constexpr int kDefaultPort = 1537;

enum OptionId {
    kListen = 256, kPort, kPortFile, kNoTcp, kAllow, kPath, kLog, kLogLevel, kKillGrace, kQueueCap,
    kMaxProcesses, kProgramOutput, kForeign, kLink, kLinkCommand, kLinkTimeout, kKeepRemoteChildren,
    kMaxConnections, kIdleTimeout, kHelp = 'h', kVersion = 'V',
};

// The option table is the one place the options are named; --help prints it.
struct OptionRow {
    option long_option;
    // Null for an option that takes no value; print_help then shows the name alone.
    const char *argument;
    const char *help;
};

const OptionRow kOptions[] = {
    {{"listen", required_argument, nullptr, kListen}, "ADDR[:PORT]", "listen on ADDR (default 127.0.0.1)"},
    {{"port", required_argument, nullptr, kPort}, "N", "TCP port; 0 picks a free one (default: suite value DODUZIDI_SOCKET, service doduzidi, 1537)"},
    {{"port-file", required_argument, nullptr, kPortFile}, "FILE", "write the bound port to FILE"},
    {{"no-tcp", no_argument, nullptr, kNoTcp}, nullptr, "do not listen on TCP"},
    {{"allow", required_argument, nullptr, kAllow}, "ADDR", "accept this peer address on a non-loopback interface (repeatable)"},
    {{"path", required_argument, nullptr, kPath}, "DIRS", "program search path, colon-separated; relative entries count from the start directory (default: the first program's directory, then $YAV_PATH or $PATH)"},
    {{"log", required_argument, nullptr, kLog}, "FILE", "append the log to FILE (default standard error)"},
    {{"log-level", required_argument, nullptr, kLogLevel}, "LEVEL", "error, warning, info or debug (default info)"},
    {{"program-output", required_argument, nullptr, kProgramOutput}, "on|off", "log the lines the programs write on their standard error, whatever the level (default on)"},
    {{"foreign", no_argument, nullptr, kForeign}, nullptr, "the first program does not use the library: it keeps yav's standard input and output"},
    {{"kill-grace", required_argument, nullptr, kKillGrace}, "MS", "time a killed process has to end before SIGTERM, then SIGKILL (default 3000)"},
    {{"queue-cap", required_argument, nullptr, kQueueCap}, "BYTES", "bytes queued for one process before its senders wait (default 4194304)"},
    {{"max-processes", required_argument, nullptr, kMaxProcesses}, "N", "most children running at once (default 256)"},
    {{"link", no_argument, nullptr, kLink}, nullptr, "serve a link to the daemon that started this one on standard input and output (no TCP unless --port or --listen)"},
    {{"link-command", required_argument, nullptr, kLinkCommand}, "TEMPLATE", "command that starts a link to {host} (default: suite value YAV_LINK_COMMAND, else \"ssh -o BatchMode=yes -- {host} yav --link\"; empty: no links)"},
    {{"link-timeout", required_argument, nullptr, kLinkTimeout}, "MS", "a link silent this long is lost; PING every quarter of it (default 3000)"},
    {{"keep-remote-children", no_argument, nullptr, kKeepRemoteChildren}, nullptr, "do not kill the children of another host's processes when the link to it is lost"},
    {{"max-connections", required_argument, nullptr, kMaxConnections}, "N", "most TCP connections open at once (default 256)"},
    {{"idle-timeout", required_argument, nullptr, kIdleTimeout}, "MS", "close a connection silent that long before attaching, or with a packet unfinished that long (default 60000)"},
    {{"help", no_argument, nullptr, kHelp}, nullptr, "show this text (also -h)"},
    {{"version", no_argument, nullptr, kVersion}, nullptr, "show the version (also -V)"},
};

void print_help(FILE *out) {
    std::fprintf(out, "usage: yav [options] [PROGRAM [ARGS...]]\n"
                      "Runs the KIRV process manager in the foreground; with PROGRAM it starts that\n"
                      "program first and exits with its status when it ends.\n\noptions:\n");
    for (const auto &row : kOptions) {
        std::string left = std::string("--") + row.long_option.name;
        if (row.argument) left += std::string(" ") + row.argument;
        // Padding to 26 columns lines the help texts up: "--listen ADDR[:PORT]" has 20 characters
        // and gets 6 blanks more.
        std::fprintf(out, "  %-26s %s\n", left.c_str(), row.help);
    }
}

// Accepts a whole decimal number within low..high, both ends included. On failure *value keeps its
// old content, so callers must test the result first.
bool parse_number(const char *text, long low, long high, long *value) {
    if (!text || !*text) return false;
    // strtol reports overflow through errno and leaves it alone on success, so a stale error would
    // otherwise reject a good number.
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    // A nonzero *end means text was left over: "80x" stops at the x and is refused, as is a lone
    // "-", where nothing was converted.
    if (errno || *end || v < low || v > high) return false;
    *value = v;
    return true;
}

bool parse_listen(const std::string &text, Options *options) {
    std::string host = text;
    std::string port;
    if (!text.empty() && text[0] == '[') {
        std::size_t close = text.find(']');
        if (close == std::string::npos) return false;
        // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:80" has its
        // bracket at 4, giving host "::1" and port "80".
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return false;
            port = text.substr(close + 2);
        }
    } else if (std::size_t colon = text.rfind(':'); colon != std::string::npos && text.find(':') == colon) {
        // A single colon separates the port; "::1" has two, misses this branch and stays whole as
        // the host.
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // Catches "", "[]" and ":80" before anything is stored.
    if (host.empty()) return false;
    options->listen_host = host;
    if (!port.empty()) {
        long v = 0;
        if (!parse_number(port.c_str(), 0, 65535, &v)) return false;
        options->port = static_cast<int>(v);
    }
    return true;
}

}  // namespace

int default_port() {
    if (sup_env_init()) {
        char value[SUP_ENV_VALUE_SIZE] = {};
        char expanded[SUP_ENV_VALUE_SIZE] = {};
        bool found = sup_env_get_suite("DODUZIDI_SOCKET", value, 0, sizeof value, 0) == 0 &&
                     sup_env_expand_str(value, expanded, sizeof expanded, 0) == 0;
        sup_env_deinit(0);
        long port = 0;
        if (found && parse_number(expanded, 1, 65535, &port)) return static_cast<int>(port);
        if (found) YAV_WARNING("suite value DODUZIDI_SOCKET \"%s\" is no port 1..65535; ignored", printable(expanded).c_str());
    }
    if (servent *service = ::getservbyname("doduzidi", "tcp")) {
        return ntohs(static_cast<uint16_t>(service->s_port));
    }
    return kDefaultPort;
}

ParseResult parse_options(int argc, char **argv, Options *options) {
    constexpr std::size_t kCount = sizeof kOptions / sizeof kOptions[0];
    option long_options[kCount + 1];
    for (std::size_t i = 0; i < kCount; ++i) long_options[i] = kOptions[i].long_option;
    long_options[kCount] = {nullptr, 0, nullptr, 0};

    optind = 1;
    opterr = 0;  // one line of our own instead of getopt's, see below
    long value = 0;
    bool listen_given = false;
    int c;
    // "+": options end at the first program word, which keeps the program's own options its own;
    // ":": a missing value is told apart from an unknown option.
    while ((c = getopt_long(argc, argv, "+:hV", long_options, nullptr)) != -1) {
        switch (c) {
        case kListen:
            listen_given = true;
            if (!parse_listen(optarg, options)) {
                std::fprintf(stderr, "yav: --listen wants ADDR[:PORT], not \"%s\"\n", optarg);
                return ParseResult::kExitFailure;
            }
            break;
        case kPort:
            if (!parse_number(optarg, 0, 65535, &value)) {
                std::fprintf(stderr, "yav: --port wants 0..65535, not \"%s\"\n", optarg);
                return ParseResult::kExitFailure;
            }
            options->port = static_cast<int>(value);
            break;
        case kPortFile: options->port_file = optarg; break;
        case kNoTcp: options->tcp = false; break;
        case kAllow: options->allow.push_back(optarg); break;
        case kPath: options->search_path = optarg; break;
        case kLog: options->log_file = optarg; break;
        case kLogLevel:
            if (!std::strcmp(optarg, "error")) options->log_level = LogLevel::kError;
            else if (!std::strcmp(optarg, "warning")) options->log_level = LogLevel::kWarning;
            else if (!std::strcmp(optarg, "info")) options->log_level = LogLevel::kInfo;
            else if (!std::strcmp(optarg, "debug")) options->log_level = LogLevel::kDebug;
            else {
                std::fprintf(stderr, "yav: --log-level wants error, warning, info or debug, not \"%s\"\n", optarg);
                return ParseResult::kExitFailure;
            }
            break;
        case kKillGrace:
            if (!parse_number(optarg, 1, 3600000, &value)) {
                std::fprintf(stderr, "yav: --kill-grace wants milliseconds 1..3600000, not \"%s\"\n", optarg);
                return ParseResult::kExitFailure;
            }
            options->kill_grace_ms = static_cast<int>(value);
            break;
        case kQueueCap:
            if (!parse_number(optarg, 4096, 1L << 34, &value)) {
                std::fprintf(stderr, "yav: --queue-cap wants bytes, at least 4096, not \"%s\"\n", optarg);
                return ParseResult::kExitFailure;
            }
            options->queue_cap = static_cast<std::size_t>(value);
            break;
        case kMaxProcesses:
            if (!parse_number(optarg, 1, 100000, &value)) {
                std::fprintf(stderr, "yav: --max-processes wants 1..100000, not \"%s\"\n", optarg);
                return ParseResult::kExitFailure;
            }
            options->max_processes = static_cast<int>(value);
            break;
        case kProgramOutput:
            if (!std::strcmp(optarg, "on") || !std::strcmp(optarg, "off")) {
                options->program_output = optarg[1] == 'n';
                break;
            }
            std::fprintf(stderr, "yav: --program-output wants on or off, not \"%s\"\n", optarg);
            return ParseResult::kExitFailure;
        case kForeign: options->foreign_first = true; break;
        case kLink: options->link = true; break;
        case kLinkCommand:
            options->link_command = optarg;
            options->link_command_given = true;
            break;
        case kLinkTimeout:
            if (!parse_number(optarg, 100, 3600000, &value)) {
                std::fprintf(stderr, "yav: --link-timeout wants milliseconds 100..3600000, not \"%s\"\n", optarg);
                return ParseResult::kExitFailure;
            }
            options->link_timeout_ms = static_cast<int>(value);
            break;
        case kKeepRemoteChildren: options->keep_remote_children = true; break;
        case kMaxConnections:
            if (!parse_number(optarg, 1, 100000, &value)) {
                std::fprintf(stderr, "yav: --max-connections wants 1..100000, not \"%s\"\n", optarg);
                return ParseResult::kExitFailure;
            }
            options->max_connections = static_cast<int>(value);
            break;
        case kIdleTimeout:
            if (!parse_number(optarg, 1, 86400000, &value)) {
                std::fprintf(stderr, "yav: --idle-timeout wants milliseconds 1..86400000, not \"%s\"\n", optarg);
                return ParseResult::kExitFailure;
            }
            options->idle_timeout_ms = static_cast<int>(value);
            break;
        case kHelp: print_help(stdout); return ParseResult::kExitSuccess;
        case kVersion: std::printf("yav %s\n", YAV_VERSION); return ParseResult::kExitSuccess;
        case ':':
            std::fprintf(stderr, "yav: %s wants a value; try yav --help\n", argv[optind - 1]);
            return ParseResult::kExitFailure;
        default:
            // getopt leaves the unknown word at optind - 1 for a long option, the letter in optopt for a short one.
            if (optopt) std::fprintf(stderr, "yav: unknown option -%c; try yav --help\n", optopt);
            else std::fprintf(stderr, "yav: unknown option %s; try yav --help\n", argv[optind - 1]);
            return ParseResult::kExitFailure;
        }
    }
    for (int i = optind; i < argc; ++i) options->program.push_back(argv[i]);
    if (options->foreign_first && options->program.empty()) {
        std::fprintf(stderr, "yav: --foreign wants a first program; try yav --help\n");
        return ParseResult::kExitFailure;
    }
    if (options->link && !options->program.empty()) {
        std::fprintf(stderr, "yav: --link serves a link and starts no first program\n");
        return ParseResult::kExitFailure;
    }
    // A linked daemon is reached over its link; a listener of its own is asked for.
    if (options->link && !listen_given && options->port < 0) options->tcp = false;
    return ParseResult::kRun;
}

}  // namespace kirv::yav
