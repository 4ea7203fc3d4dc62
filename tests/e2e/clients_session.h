// clients_session.h -- one session of the real daemon for the client
// tests: yav starts a client test program as its first program in a fresh
// directory, the program drives its client against the real servers and
// checks the results, and yav ends with the program's exit code.
#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/yav_fixture.h"

namespace kirv::test {

class ClientSession {
  public:
    ClientSession() {
        char resolved[PATH_MAX];
        std::string made = temp_dir("kirv-client-e2e");
        dir_ = ::realpath(made.c_str(), resolved) ? resolved : made;
    }
    ~ClientSession() { remove_tree(dir_); }

    const std::string &dir() const { return dir_; }
    std::map<std::string, std::string> environment{{"QT_QPA_PLATFORM", "offscreen"}};
    std::vector<std::string> daemon_options;  // further yav options

    // run starts yav with program and scenario and waits (bounded) for the
    // session to end; the program's verdict is yav's exit code.
    ::testing::AssertionResult run(const std::string &program, const std::string &scenario,
                                   const std::vector<std::string> &arguments = {},
                                   std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
        YavOptions options;
        options.program = {program, scenario};
        options.program.insert(options.program.end(), arguments.begin(), arguments.end());
        options.environment = environment;
        options.options = daemon_options;
        options.work_dir = dir_;
        options.tcp = false;
        if (!yav_.start(options)) return ::testing::AssertionFailure() << yav_.error();
        int code = yav_.exit_code(deadline_in(limit));
        if (code == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the session ended with " << code << "; yav's log:\n" << yav_.log();
    }
    std::string log() const { return yav_.log(); }
    std::size_t log_count(const std::string &text) const { return yav_.log_count(text); }

    // read is a file of the session's directory ("" when absent).
    std::string read(const std::string &name) const {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool exists(const std::string &name) const { return std::ifstream(dir_ + "/" + name).good(); }

  private:
    std::string dir_;
    YavDaemon yav_;
};

// lines cuts a text at its newlines.
inline std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace kirv::test
