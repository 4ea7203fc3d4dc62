// daemon_peer.cpp -- a child of yav that speaks packets at byte level with
// the packet module only, driven by its parent through CMD texts.  It says
// DATA "up PARENTNAME" to its parent when it starts, echoes the parent's other DATA,
// checks "seq N" streams per source for order, and obeys:
//   send DEST CATEGORY [DATA]   frame and write one packet
//   raw TEXT                    write TEXT unframed (garbage on the stream)
//   flood DEST COUNT SIZE       write COUNT DATA packets of SIZE bytes to DEST
//   stream DEST COUNT           write DATA "seq 0".."seq COUNT-1", then "seq-end COUNT"
//   stall                       stop reading the pipe for good
//   bye                         SRVR_ERR to "yav", then exit 0 on its ACK (4 on EOF before it)
//   exit N                      end with status N at once
//   ignore-term                 ignore SIGTERM from now on
// Reports to the parent are DATA packets; started with "report" it also
// reports the category and source of every packet it reads.
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "packet/packet.h"

namespace {

std::string g_self, g_parent, g_parent_name;
bool g_report = false;

bool write_all(const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void send(const std::string &to, const std::string &category, const std::string &data, bool has_data) {
    if (!write_all(kirv::packet::frame_to_string(to, g_self, kirv::packet::category_code(category), data, has_data)))
        std::_Exit(3);
}

void report(const std::string &text) { send(g_parent, "DATA", text, true); }

std::string text_of(const kirv::packet::Split &s) {
    if (!s.data) return {};
    return std::string(s.data, strnlen(s.data, static_cast<std::size_t>(s.data_length)));
}

std::map<std::string, long> g_expected;  // next "seq" number per source

// Command carries out one command whose whole text is text; false when
// the text does not have the command's form.
using Command = bool (*)(const std::string &text, bool *waiting_ack);

// kCommands maps each command's first word to what it does.
const std::map<std::string, Command> kCommands = {
    // "send DEST CATEGORY [DATA]": one packet as the program would frame it.
    {"send", [](const std::string &text, bool *) {
        char dest[300] = {}, category[64] = {};
        int offset = 0;
        if (std::sscanf(text.c_str(), "send %299s %63s%n", dest, category, &offset) != 2) return false;
        if (static_cast<std::size_t>(offset) < text.size()) ++offset;  // the blank before the data
        const bool has_data = static_cast<std::size_t>(offset) < text.size();
        send(dest, category, has_data ? text.substr(static_cast<std::size_t>(offset)) : std::string(), has_data);
        return true;
    }},
    // "raw BYTES": the bytes as they are, framed or not.
    {"raw", [](const std::string &text, bool *) {
        if (text.rfind("raw ", 0) != 0) return false;
        write_all(text.substr(4));
        return true;
    }},
    {"flood", [](const std::string &text, bool *) {
        char dest[300] = {};
        long count = 0, size = 0;
        if (std::sscanf(text.c_str(), "flood %299s %ld %ld", dest, &count, &size) != 3) return false;
        const std::string data(static_cast<std::size_t>(size), 'f');
        for (long i = 0; i < count; ++i) send(dest, "DATA", data, true);
        return true;
    }},
    {"stream", [](const std::string &text, bool *) {
        char dest[300] = {};
        long count = 0;
        if (std::sscanf(text.c_str(), "stream %299s %ld", dest, &count) != 2) return false;
        for (long i = 0; i < count; ++i) send(dest, "DATA", "seq " + std::to_string(i), true);
        send(dest, "DATA", "seq-end " + std::to_string(count), true);
        return true;
    }},
    {"stall", [](const std::string &text, bool *) {
        if (text != "stall") return false;
        for (;;) ::pause();
    }},
    {"bye", [](const std::string &text, bool *waiting_ack) {
        if (text != "bye") return false;
        send("yav", "SRVR_ERR", "bye", true);
        *waiting_ack = true;
        return true;
    }},
    {"exit", [](const std::string &text, bool *) {
        long code = 0;
        if (std::sscanf(text.c_str(), "exit %ld", &code) != 1) return false;
        std::_Exit(static_cast<int>(code));
    }},
    {"ignore-term", [](const std::string &text, bool *) {
        if (text != "ignore-term") return false;
        ::signal(SIGTERM, SIG_IGN);
        report("ignoring");
        return true;
    }},
};

void command(const std::string &text, bool *waiting_ack) {
    auto found = kCommands.find(text.substr(0, text.find(' ')));
    if (found == kCommands.end() || !found->second(text, waiting_ack)) report("unknown command: " + text);
}

void data(const kirv::packet::Split &s) {
    const std::string text = text_of(s);
    const std::string from = s.source;
    long n = 0;
    if (std::sscanf(text.c_str(), "seq-end %ld", &n) == 1) {
        report((g_expected[from] == n ? "ok " : "bad ") + from + " " + std::to_string(g_expected[from]));
    } else if (std::sscanf(text.c_str(), "seq %ld", &n) == 1) {
        if (g_expected[from] == n) ++g_expected[from];
        else g_expected[from] = -1000000000;
    } else if (from == g_parent) {
        send(from, "DATA", std::string(s.data ? s.data : "", s.data ? static_cast<std::size_t>(s.data_length) : 0),
             s.data != nullptr);
    }
}

}  // namespace

int main(int argc, char **argv) {
    utsname names{};
    ::uname(&names);
    g_self = std::to_string(::getpid()) + "@" + names.nodename;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-yav_parentid") && i + 1 < argc) g_parent = argv[++i];
        else if (!std::strcmp(argv[i], "-yav_parentname") && i + 1 < argc) g_parent_name = argv[++i];
        else if (!std::strcmp(argv[i], "report")) g_report = true;
    }
    if (g_parent.empty()) return 2;
    report("up " + g_parent_name);
    kirv::packet::StreamDecoder decoder;
    bool waiting_ack = false;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got <= 0) return waiting_ack ? 4 : 0;
        decoder.feed(buffer, static_cast<std::size_t>(got));
        std::string raw;
        while (decoder.next(&raw) == kirv::packet::StreamDecoder::Status::kPacket) {
            std::string body = raw.substr(kirv::packet::kLengthDigits);
            body.push_back('\0');
            kirv::packet::Split s;
            if (kirv::packet::split(body.data(), body.size() - 1, &s) != kirv::packet::SplitResult::kOk) continue;
            const std::string category = s.category_name;
            if (g_report) report("got " + category + " from " + s.source);
            if (waiting_ack && category == "ACK" && !std::strcmp(s.source, "yav")) return 0;
            if (category == "CMD") command(text_of(s), &waiting_ack);
            else if (category == "DATA") data(s);
        }
    }
}
