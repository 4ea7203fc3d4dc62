// services.cpp -- what the daemon answers itself: invocations, QUERY?,
// QUERYP? and its process list, commands, attach and detach, the farewell,
// status and trace lines, broadcasts and notices.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "yav.h"

namespace kirv::yav {

// Splits at blanks only; a tab or newline stays inside a word. Runs of blanks give no empty words,
// so "  a  b " yields "a" and "b". The views point into the caller's text, which must outlive
// them.
std::vector<std::string_view> blank_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

namespace {

// strnlen ends the text at the first NUL but reads no further than data_length, so data without a
// terminator works. A packet without data gives an empty string.
std::string data_text(const packet::Split &split) {
    if (!split.data) return {};
    return std::string(split.data, strnlen(split.data, static_cast<std::size_t>(split.data_length)));
}

// answer sends a reply from "yav" to the requester on the stream it came by.
void answer(Daemon &d, Process *from, const packet::Split &split, int category, std::string_view data = {}) {
    reply(d, from, split.source, "yav", category, data, !data.empty());
}

// stat follows symbolic links, so a link to a directory counts. A failing stat, as for a missing
// path, gives false.
bool is_directory(const std::string &path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Names and texts that enter the process table are at most this long, so
// that no member can make the process list outgrow a packet.
constexpr std::size_t kMaxName = 255;

// A list this long, with its packet's head, still fits one packet.
constexpr std::size_t kListRoom = packet::kLimit - 1024;

bool valid_address(std::string_view address) {
    std::size_t at = address.find('@');
    return !address.empty() && address.size() <= kMaxName && at != std::string_view::npos && at > 0 &&
           at + 1 < address.size() && address.find_first_of(" \t\r\n", 0) == std::string_view::npos &&
           address.find('\0') == std::string_view::npos;
}

// ---- invocation --------------------------------------------------------------

void invoke(Daemon &d, Process *from, int category, const packet::Split &split) {
    const std::string text = data_text(split);
    // "workdir program [args]": the fixed words first, the argument text as it stands.
    std::size_t i = text.find_first_not_of(' ');
    std::size_t wd_end = i == std::string::npos ? std::string::npos : text.find(' ', i);
    // The request does not quote its work directory: when the first word is
    // no directory, the shortest run of words that is one is taken, so a
    // directory with blanks in its name works.
    for (std::size_t end = wd_end; end != std::string::npos && !is_directory(text.substr(i, wd_end - i));) {
        end = text.find(' ', end + 1);
        if (end != std::string::npos && is_directory(text.substr(i, end - i))) wd_end = end;
    }
    std::size_t program_start = wd_end == std::string::npos ? std::string::npos : text.find_first_not_of(' ', wd_end);
    std::string asked, work_dir, args;
    if (program_start != std::string::npos) {
        work_dir = text.substr(i, wd_end - i);
        std::size_t program_end = text.find(' ', program_start);
        asked = text.substr(program_start, program_end == std::string::npos ? std::string::npos : program_end - program_start);
        if (program_end != std::string::npos) args = text.substr(program_end + 1);
    }
    const std::string answer_source = category == KIRV_INVOKE_EX ? asked : "yav";
    auto refuse = [&](const std::string &reason) {
        YAV_INFO("refused to start \"%s\" for %s: %s", printable(asked).c_str(), split.source,
                 printable(reason, 400).c_str());
        reply(d, from, split.source, answer_source.empty() ? "yav" : answer_source, KIRV_REJECT, reason, true);
    };
    const bool from_link = from->kind == Kind::kLink;
    if (!from->member && !from_link) return refuse("not attached to the daemon");
    if (asked.empty()) return refuse("malformed request, want \"workdir program [arguments]\": " + printable(text));
    if (link_forward_invoke(d, from, category, split, asked, answer_source)) return;

    StartRequest request;
    request.work_dir = work_dir;
    request.requested = asked;
    request.args = args;
    request.parent = from_link ? std::string(split.source) : from->address;
    request.parent_program = from_link ? link_program_of(from, split.source)
                                       : from->program.empty() ? "unknown" : from->program;
    switch (category) {
    case KIRV_INVOKER: request.kind = Kind::kForeignChild; request.io_mode = 0; break;
    case KIRV_INVOKERE: request.kind = Kind::kForeignChild; request.io_mode = 1; break;
    case KIRV_INVOKERN: request.kind = Kind::kForeignChild; request.io_mode = 3; break;
    default: request.kind = Kind::kLibraryChild; break;
    }
    std::string reason;
    Process *child = start_program(d, request, &reason);
    if (!child) return refuse(reason);
    if (from_link) link_started(d, from, child);
    reply(d, from, split.source, answer_source, KIRV_ACCEPT, child->address, true);
}

// ---- queries -----------------------------------------------------------------

void query(Daemon &d, Process *from, const packet::Split &split) {
    const std::string text = data_text(split);
    std::size_t colon = text.find(':');
    const std::string asker = colon == std::string::npos ? std::string() : text.substr(0, colon);
    std::string server = colon == std::string::npos ? text : text.substr(colon + 1);
    if (std::size_t host_colon = server.rfind(':'); host_colon != std::string::npos) server = server.substr(host_colon + 1);
    Process *asking = find_member(d, asker);
    Process *found = nullptr;
    for (const auto &p : d.processes) {
        if (!p->member || p->program != server) continue;
        const bool related = p->parent == asker || (asking && asking->parent == p->address);
        if (related) {
            found = p.get();
            break;
        }
        if (!found) found = p.get();
    }
    answer(d, from, split, KIRV_QUERY, found ? found->address : std::string());
}

void queryp(Daemon &d, Process *from, const packet::Split &split) {
    const std::string text = data_text(split);
    auto words = blank_words(text);
    static const char *const kModes[] = {"FirstProcess", "AllProcess", "FirstPkirv", "AllPkirv"};
    int mode = -1;
    if (words.size() == 5)
        for (int m = 0; m < 4; ++m)
            if (words[3] == kModes[m]) mode = m;
    if (mode < 0 || (words[4] != "ByName" && words[4] != "ByAddr")) {
        YAV_INFO("malformed QUERYP? from %s: \"%s\"", split.source, printable(text).c_str());
        answer(d, from, split, KIRV_QUERYP);
        return;
    }
    std::string name, address;
    if (words[4] == "ByName") name = words[1] == "NULL" ? "" : std::string(words[1]);
    else address = words[2] == "NULL" ? "" : std::string(words[2]);
    answer(d, from, split, KIRV_QUERYP, process_list(d, name, address, mode));
}

// ---- commands ----------------------------------------------------------------

void to_every_library_process(Daemon &d, int category, const std::string &data) {
    for (const auto &p : d.processes)
        if (speaks_packets(*p)) reply(d, p.get(), p->address, "yav", category, data, true);
}

void command(Daemon &d, Process *from, const packet::Split &split) {
    const std::string text = data_text(split);
    auto words = blank_words(text);
    auto done = [&](const std::string &result) { answer(d, from, split, KIRV_EDONE, result); };
    auto fail = [&](const std::string &reason) { answer(d, from, split, KIRV_EERROR, reason); };
    if (!from->member && from->kind != Kind::kLink) return answer(d, from, split, KIRV_ENAK, "not attached to the daemon");
    const std::string_view verb = words.empty() ? std::string_view() : words[0];
    YAV_DEBUG("command from %s: %s", split.source, printable(text).c_str());
    if (verb == "set_chan_mode") {
        if (words.size() != 2 || words[1].size() != 1 || words[1][0] < '0' || words[1][0] > '9')
            return fail("set_chan_mode wants one digit 0..9");
        from->chan_mode = words[1][0] - '0';
        return done({});
    }
    if (verb == "list" && words.size() == 1) return done(process_list(d, {}, {}, 1));
    if (verb == "status" && words.size() == 2) {
        Process *p = find_member(d, words[1]);
        if (!p) return fail("no such process: " + std::string(words[1]));
        return done(p->program + " " + p->address + " " + p->status + " " + std::to_string(parent_pid(*p)) +
                    " chan_mode " + std::to_string(p->chan_mode) + " async " + (p->async ? "on" : "off"));
    }
    if (verb == "kill" && words.size() == 2) {
        Process *p = find_member(d, words[1]);
        if (Process *link = p ? nullptr : next_hop(d, words[1]); link && link->kind == Kind::kLink) {
            YAV_INFO("%s asked to kill %s over the link", split.source, std::string(words[1]).c_str());
            reply(d, link, words[1], "yav", KIRV_KILL);
            return done({});
        }
        if (!p) return fail("no such process: " + std::string(words[1]));
        YAV_INFO("%s asked to kill %s", split.source, p->address.c_str());
        if (p->kind == Kind::kForeignChild) {
            packet::Split none;
            none.category_name = const_cast<char *>("KILL");
            foreign_deliver(d, from, p, KIRV_KILL, none);
        } else {
            start_kill_grace(d, p);
            reply(d, p, p->address, "yav", KIRV_KILL);
        }
        return done({});
    }
    if (verb == "monitor") {
        const std::string refused = monitor_subscribe(d, from, words);
        return refused.empty() ? done("monitoring") : fail(refused);
    }
    if (verb == "unmonitor" && words.size() == 1) {
        monitor_forget(d, from);
        return done({});
    }
    if (verb == "enable" && words.size() == 3) {
        to_every_library_process(d, KIRV_ENABLE, std::string(words[1]) + " " + std::string(words[2]));
        return done({});
    }
    if (verb == "disable" && words.size() == 2) {
        to_every_library_process(d, KIRV_DISABLE, std::string(words[1]));
        return done({});
    }
    if (verb == "set_chan_mode" || verb == "list" || verb == "status" || verb == "kill" || verb == "enable" ||
        verb == "disable" || verb == "unmonitor")
        return fail("wrong number of arguments: " + text);
    answer(d, from, split, KIRV_ENAK, "unknown command: " + text);
}

// ---- membership ----------------------------------------------------------------

void attach(Daemon &d, Process *from, const packet::Split &split) {
    const std::string text = data_text(split);
    auto words = blank_words(text);
    auto refuse = [&](const std::string &reason) {
        YAV_INFO("refused ATTACH of %s: %s", printable(split.source).c_str(), printable(reason, 400).c_str());
        answer(d, from, split, KIRV_ANAK, reason);
    };
    if (from->kind != Kind::kConnection) return refuse("already a member");
    if (std::strlen(split.source) > kMaxName) return refuse("address longer than 255 bytes");
    if (!valid_address(split.source) || std::strcmp(split.source, "yav") == 0)
        return refuse("malformed address: " + printable(split.source));
    if (find_member(d, split.source)) return refuse(std::string("address in use: ") + split.source);
    // An address of this host names a process of this host: only that
    // process (which holds the peer socket) may take it, or it could take
    // over a child's address and the replies and end reports meant for it.
    const std::string_view address(split.source);
    if (address.substr(address.find('@') + 1) == d.host) {
        const long pid = std::strtol(split.source, nullptr, 10);
        if (!process_holds_socket(pid, from->peer_inode))
            return refuse("address of another process: " + printable(split.source));
    }
    if (words.empty()) return refuse("malformed request, want \"program [text]\"");
    if (words[0].size() > kMaxName) return refuse("program name longer than 255 bytes");
    from->kind = Kind::kAttached;
    from->address = split.source;
    from->program = std::string(words[0]);
    from->parent.clear();
    from->status = "IDLE";
    from->peers.clear();
    from->serial = d.next_serial++;  // a new member: no one's last peer yet
    from->last_peer = 0;
    from->told.clear();
    add_member(d, from);
    YAV_INFO("%s (%s) attached over TCP", from->address.c_str(), printable(from->program).c_str());
    answer(d, from, split, KIRV_AACK);
}

void detach(Daemon &d, Process *from, const packet::Split &split) {
    if (!from->member) {
        answer(d, from, split, KIRV_DNAK, "not attached");
        return;
    }
    answer(d, from, split, KIRV_DACK);
    end_member(d, from, "detached");
    if (from->kind == Kind::kAttached) from->kind = Kind::kConnection;
}

void pass_on(Daemon &d, Process *from, int category, const packet::Split &split) {
    const std::string text = data_text(split);
    if (!from->member) return;
    for (const auto &p : d.processes) {
        if (p.get() == from || !speaks_packets(*p)) continue;
        if (!d.monitors.empty()) monitor_packet(d, from, p.get(), split.category_name, text);
        send_packet(d, p.get(), packet::frame_to_string(p->address, from->address, category, text, !text.empty()), from);
    }
}

// The data names the member to mark. If it is empty or names no member, the sender itself is
// marked. The "status" command shows the flag.
void record_async(Daemon &d, Process *from, bool on, const packet::Split &split) {
    const std::string text = data_text(split);
    Process *p = find_member(d, text);
    if (!p) p = from;
    p->async = on;
    YAV_DEBUG("serial protocol %s for %s (asked by %s)", on ? "on" : "off", p->address.c_str(), split.source);
}

}  // namespace

std::string process_list(Daemon &d, const std::string &name, const std::string &address, int mode) {
    const bool first_only = mode == 0 || mode == 2;
    const bool library_only = mode == 2 || mode == 3;
    std::string list;
    for (const auto &p : d.processes) {
        if (!p->member) continue;
        if (library_only && !speaks_packets(*p)) continue;
        if (!name.empty() && p->program != name) continue;
        if (!address.empty() && p->address != address) continue;
        std::string record = p->program + " " + p->address + " " + p->status + " " + std::to_string(parent_pid(*p));
        // A list that would outgrow its packet ends after the records that
        // fit with the word "...": an unfinished record, where a walk of
        // the list stops.
        if (list.size() + 1 + record.size() + 4 > kListRoom) {
            list += list.empty() ? "..." : " ...";
            break;
        }
        if (!list.empty()) list += ' ';
        list += record;
        if (first_only) break;
    }
    if (!first_only || list.empty()) link_process_list(d, name, address, mode, &list);
    return list;
}

void daemon_request(Daemon &d, Process *from, int category, const packet::Split &split) {
    switch (category) {
    case KIRV_INVOKE: case KIRV_INVOKE_EX: case KIRV_INVOKER: case KIRV_INVOKERE: case KIRV_INVOKERN:
        return invoke(d, from, category, split);
    case KIRV_QUERY_Q:
        return query(d, from, split);
    case KIRV_QUERYP_Q: return queryp(d, from, split);
    case KIRV_STATUS_Q:
        // The daemon answers for itself like any peer; the text after the
        // word is never the bare "IDLE" that a library takes for the
        // daemon's own idle notice.
        answer(d, from, split, KIRV_STATUS, "IDLE " + std::to_string(d.processes.size()) + " processes");
        return;
    case KIRV_CMD: return command(d, from, split);
    case KIRV_ATTACH: return attach(d, from, split);
    case KIRV_DETACH: return detach(d, from, split);
    case KIRV_SRVR_ERR:
        answer(d, from, split, KIRV_ACK);
        end_member(d, from, "said goodbye");
        return;
    case KIRV_STATUS: {
        const std::string text = data_text(split);  // the words point into it
        auto words = blank_words(text);
        if (text.size() > kMaxName) {
            YAV_INFO("STATUS from %s refused: longer than 255 bytes", split.source);
            return;
        }
        if (!words.empty() && (words[0] == "IDLE" || words[0] == "BUSY" || words[0] == "DEAD")) {
            from->status = std::string(words[0]);
        } else {
            YAV_INFO("STATUS from %s without a status word: \"%s\"", split.source, printable(data_text(split)).c_str());
        }
        return;
    }
    case KIRV_STDERR: {
        std::string text = data_text(split);
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t nl = text.find('\n', start);
            std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            if (!line.empty() || nl == std::string::npos) log_output(split.source, line);
            if (nl == std::string::npos || nl + 1 == text.size()) break;
            start = nl + 1;
        }
        return;
    }
    case KIRV_BROADCAST: case KIRV_NOTIFY: return pass_on(d, from, category, split);
    case KIRV_ASYNC_ENABLE: return record_async(d, from, true, split);
    case KIRV_ASYNC_DISABLE: return record_async(d, from, false, split);
    case KIRV_PING: return;
    case KIRV_FOPEN: case KIRV_FCLOSE: case KIRV_FREAD: case KIRV_FWRITE: case KIRV_FREWIND:
    case KIRV_FUNLINK: case KIRV_FSTAT: case KIRV_FEOF: case KIRV_FSEEK: case KIRV_FTELL:
        return file_request(d, from, category, split);
    default:
        YAV_INFO("ignored %s from %s to the daemon", split.category_name, split.source);
    }
}

}  // namespace kirv::yav
