// played_daemon.cpp -- the program under test on pipes, the test as its daemon and parent.
#include "support/played_daemon.h"

#include "support/yav_fixture.h"

namespace kirv::test {

PlayedDaemon::~PlayedDaemon() = default;

::testing::AssertionResult PlayedDaemon::start(const PlayedProgram &program) {
    ChildOptions options;
    options.argv = {program_path(program.program)};
    options.argv.insert(options.argv.end(), program.arguments.begin(), program.arguments.end());
    if (program.channel)
        options.argv.insert(options.argv.end(), {"-yav_parentid", kParent, "-yav_parentname", program.parent_name});
    options.argv.insert(options.argv.end(), program.trailing.begin(), program.trailing.end());
    options.environment = program.environment;
    options.unset_environment = program.unset_environment;
    options.work_dir = program.work_dir;
    options.pipe_stdin = !program.stdin_ended;
    channel_.forget();
    cursor_ = 0;
    child_ = std::make_unique<ChildProcess>();
    if (!child_->start(options)) return ::testing::AssertionFailure() << child_->error();
    own_ = address_of(child_->pid());
    channel_.use(child_->stdout_fd(), -1);
    return ::testing::AssertionSuccess();
}

void PlayedDaemon::send(int category, const std::string &data, const std::string &source) {
    send_raw(packet::frame_to_string(own_, source, category, data));
}

void PlayedDaemon::send_from(const std::string &source, int category) {
    send_raw(packet::frame_to_string(own_, source, category));
}

void PlayedDaemon::send_from(const std::string &source, int category, const std::string &data) {
    send_raw(packet::frame_to_string(own_, source, category, data, true));
}

void PlayedDaemon::send_raw(const std::string &bytes) { ASSERT_TRUE(child_->write_stdin(bytes)); }

::testing::AssertionResult PlayedDaemon::next(Packet *packet, Deadline deadline) {
    if (channel_.receive(packet, deadline)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no packet from the program; its stderr:\n" << child_->stderr_text();
}

::testing::AssertionResult PlayedDaemon::expect(const std::string &destination, const std::string &source,
                                                int category, const std::string &data, bool has_data) {
    Packet p;
    auto got = next(&p);
    if (!got) return got;
    std::string want = packet::frame_to_string(destination, source, category, data, has_data);
    if (p.raw == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "packet " << ::testing::PrintToString(p.raw) << "\n expected "
                                         << ::testing::PrintToString(want) << "\n the program's stderr:\n"
                                         << child_->stderr_text();
}

::testing::AssertionResult PlayedDaemon::expect_line(const std::string &text) {
    Deadline deadline = deadline_in(kDefaultWait);
    for (;;) {
        const std::string said = child_->stderr_text();
        std::size_t at = said.find(text, cursor_);
        std::size_t end = at == std::string::npos ? at : said.find('\n', at);
        // A line is taken whole; one cut off by the program's end is whole too.
        bool more = end == std::string::npos && child_->read_stderr(deadline);
        if (at != std::string::npos && !more) {
            if (end == std::string::npos) end = said.size();
            last_line_ = said.substr(at + text.size(), end - at - text.size());
            cursor_ = end == said.size() ? end : end + 1;
            return ::testing::AssertionSuccess();
        }
        if (!more)
            return ::testing::AssertionFailure() << "no \"" << text << "\" on the program's stderr; it said: "
                                                 << said.substr(cursor_);
    }
}

::testing::AssertionResult PlayedDaemon::expect_report(const std::string &line) {
    if (child_->wait_stderr_contains(line + "\n", deadline_in(kDefaultWait))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << line << "\"; stderr: " << child_->stderr_text();
}

std::string PlayedDaemon::rest_of_stderr() {
    Deadline deadline = deadline_in(kDefaultWait);
    while (child_->read_stderr(deadline)) {
    }
    return child_->stderr_text().substr(cursor_);
}

void PlayedDaemon::finish() {
    child_->close_stdin();
    Packet p;
    while (channel_.receive(&p)) {
    }
    int code = child_->exit_code();
    EXPECT_EQ(code, 0) << "the program's stderr:\n" << child_->stderr_text();
}

}  // namespace kirv::test
