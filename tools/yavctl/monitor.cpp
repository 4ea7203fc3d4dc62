// monitor.cpp -- yavctl monitor: subscribes to the daemon's traffic monitor
// and shows each line it sends, as text or JSON, until the daemon goes away.
#include <kirv/kirv.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "yavctl.h"

namespace yavctl {

namespace {

// local_time shows "SECONDS.MICROSECONDS" as "2026-12-31T23:59:59.123456+01:00".
std::string local_time(const std::string &stamp) {
    char *end = nullptr;
    const long long seconds = std::strtoll(stamp.c_str(), &end, 10);
    const std::string micros = end && *end == '.' ? std::string(end + 1) : "000000";
    const time_t t = static_cast<time_t>(seconds);
    tm parts{};
    ::localtime_r(&t, &parts);
    char date[32], zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &parts);
    std::strftime(zone, sizeof zone, "%z", &parts);
    return std::string(date) + "." + micros + std::string(zone, 3) + ":" + std::string(zone + 3, 2);
}

}  // namespace

std::string monitor_line(const std::string &line, bool json) {
    if (line.rfind("missed ", 0) == 0) {
        const std::string count = line.substr(7);
        if (json) return nlohmann::json{{"missed", std::strtoull(count.c_str(), nullptr, 10)}}.dump() + "\n";
        return "(missed " + count + " packets: this monitor fell behind)\n";
    }
    // "packet TIME SOURCE DESTINATION CATEGORY LENGTH PREFIX"
    std::vector<std::string> words;
    std::size_t at = 0;
    while (words.size() < 6) {
        const std::size_t blank = line.find(' ', at);
        if (blank == std::string::npos) {
            // A packet without data ends after LENGTH.
            if (words.size() == 5) {
                words.push_back(line.substr(at));
                at = line.size();
                break;
            }
            return {};
        }
        words.push_back(line.substr(at, blank - at));
        at = blank + 1;
    }
    if (words[0] != "packet") return {};
    const std::string prefix = at < line.size() ? line.substr(at) : std::string();
    const std::string when = local_time(words[1]);
    if (json)
        return nlohmann::json{{"time", when},
                              {"source", words[2]},
                              {"destination", words[3]},
                              {"category", words[4]},
                              {"length", std::strtoull(words[5].c_str(), nullptr, 10)},
                              {"data", prefix}}
                   .dump() +
               "\n";
    return when + " " + words[2] + " -> " + words[3] + " " + words[4] + " " + words[5] +
           (prefix.empty() ? "" : " " + prefix) + "\n";
}

int run_monitor(const MonitorFilter &filter, bool json) {
    std::string request = "monitor";
    if (!filter.from.empty()) request += " from=" + filter.from;
    if (!filter.to.empty()) request += " to=" + filter.to;
    if (!filter.category.empty()) request += " category=" + filter.category;
    int daemon = -1;
    if (!kirv_connect_to_daemon(&daemon)) return fail(kUsage, "no handle for the daemon: " + error_text());
    if (!kirv_send_yav_cmd(request.c_str()))
        return fail(kRefused, "the daemon refused to be watched (\"" + request + "\"): " + error_text());
    static char data[KIRV_TEXT_AREA];
    for (;;) {
        int category = 0;
        unsigned length = 0;
        data[0] = '\0';
        if (!kirv_wait(daemon, &category, data, &length, 0, 1)) return fail(kUsage, "the daemon went away");
        // Broadcasts and other messages to yavctl are not its business.
        kirv_flush_queue();
        if (category != KIRV_DATA) continue;
        const std::string shown = monitor_line(data, json);
        if (!shown.empty()) out(shown);
    }
}

}  // namespace yavctl
