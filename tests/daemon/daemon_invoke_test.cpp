// daemon_invoke_test.cpp -- starting programs: ACCEPT with the child's
// address, the options naming the parent, REJECT with a reason for each way
// a start can fail, the answer's source for the waiting and asynchronous
// requests, and argument words split without a shell.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "daemon_fixture.h"

namespace kirv::test {
namespace {

using InvokeTest = DaemonTest;

TEST_F(InvokeTest, AcceptCarriesTheChildsAddressAndTheChildKnowsItsParent) {
    Packet accept = request("INVOKE", "/tmp daemon_peer");
    ASSERT_EQ(accept.category, "ACCEPT") << accept.raw;
    EXPECT_EQ(accept.source, "yav");
    EXPECT_EQ(accept.destination, kMe);
    const std::string child = accept.text();
    EXPECT_EQ(child, address_of(pid_of(child)));
    // The child reports "up" to its -yav_parentid with its -yav_parentname.
    EXPECT_TRUE(me_.expect(kMe, child, "DATA", "up tester"));
}

struct RejectCase {
    const char *name;
    std::string request;
    std::string reason;
};

TEST_F(InvokeTest, RefusedStartsSayWhy) {
    const std::string dir = temp_dir("yav-invoke");
    const std::string plain = dir + "/plain_file";
    { std::ofstream(plain) << "not a program\n"; }
    ::chmod(plain.c_str(), 0644);
    // Executable, but neither a binary nor a #! script: the exec call would hand it to /bin/sh.
    const std::string shell_text = dir + "/shell_text";
    { std::ofstream(shell_text) << "touch " << dir << "/ran\n"; }
    ::chmod(shell_text.c_str(), 0755);
    const std::vector<RejectCase> cases = {
        {"not on the path", "/tmp no_such_program_here", "program not found: no_such_program_here"},
        {"no work directory", "/no/such/dir daemon_peer", "no such directory: /no/such/dir"},
        {"not executable", "/tmp " + plain, "not executable: " + plain},
        {"no #! line", "/tmp " + shell_text, "not a program (neither a #! script nor a binary): " + shell_text},
        {"a path that is missing", "/tmp ./nothing/here", "program not found: ./nothing/here"},
        {"another host", "/tmp elsewhere.example:daemon_peer", "no link to elsewhere.example: the link command is empty"},
        {"unbalanced quote", "/tmp daemon_peer 'open", "unbalanced quote or trailing backslash in the arguments: 'open"},
        {"no program", "/tmp", "malformed request, want \"workdir program [arguments]\": /tmp"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Packet answer = request("INVOKE", c.request);
        EXPECT_EQ(answer.category, "REJECT") << answer.raw;
        EXPECT_EQ(answer.source, "yav");
        EXPECT_EQ(answer.text(), c.reason);
    }
    EXPECT_TRUE(yav_.wait_log_contains("refused to start \"no_such_program_here\""));
    EXPECT_FALSE(::access((dir + "/ran").c_str(), F_OK) == 0);
    remove_tree(dir);
}

TEST_F(InvokeTest, TheProcessLimitIsAReason) {
    YavDaemon limited;
    YavOptions options;
    options.options = {"--max-processes", "1"};
    ASSERT_TRUE(limited.start(options)) << limited.error();
    PacketClient client;
    ASSERT_TRUE(client.connect(limited.port()));
    ASSERT_TRUE(client.attach(kMe, "tester"));
    Packet first = request(client, kMe, "INVOKE", "/tmp daemon_peer");
    ASSERT_EQ(first.category, "ACCEPT");
    Packet up;
    ASSERT_TRUE(client.receive(&up));
    Packet second = request(client, kMe, "INVOKE", "/tmp daemon_peer");
    EXPECT_EQ(second.category, "REJECT");
    EXPECT_EQ(second.text(), "process limit reached");
}

// Waiting requests are answered from "yav" (the library matches them in
// order); INVOKE_EX is answered from the program as it was asked for, which is the
// asynchronous entry's address until the ACCEPT names the child.
TEST_F(InvokeTest, AnswerSourceFollowsTheRequestKind) {
    struct Case {
        const char *category;
        std::string program;
        std::string source;
    };
    const std::vector<Case> cases = {
        {"INVOKE", "daemon_peer", "yav"},
        {"INVOKE_EX", "daemon_peer", "daemon_peer"},
        {"INVOKER", "daemon_foreign", "yav"},
        {"INVOKERE", "daemon_foreign", "yav"},
        {"INVOKERN", "daemon_foreign", "yav"},
    };
    // The children's own output (DATA) interleaves with the answers.
    auto answer = [&](const std::string &category, const std::string &text) {
        EXPECT_TRUE(me_.send("yav", kMe, category, text));
        Packet p;
        while (me_.receive(&p))
            if (p.category != "DATA") return p;
        return Packet{};
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.category);
        Packet accept = answer(c.category, "/tmp " + c.program);
        EXPECT_EQ(accept.category, "ACCEPT") << accept.raw;
        EXPECT_EQ(accept.source, c.source);
        Packet refused = answer(c.category, "/tmp no_such_" + c.program);
        EXPECT_EQ(refused.category, "REJECT") << refused.raw;
        EXPECT_EQ(refused.source, c.category == std::string("INVOKE_EX") ? "no_such_" + c.program : "yav");
    }
}

TEST_F(InvokeTest, ArgumentsAreWordsNotShellText) {
    Packet accept = request("INVOKER", R"(/tmp daemon_foreign a 'b c' "d \"e\"" $HOME;x `id` f\ g)");
    ASSERT_EQ(accept.category, "ACCEPT") << accept.raw;
    // A foreign program gets exactly its own arguments, no -yav_ options.
    std::string out;
    while (out.find("ready\n") == std::string::npos) {
        Packet data;
        ASSERT_TRUE(me_.receive(&data)) << out;
        ASSERT_EQ(data.category, "DATA");
        out += data.text();
    }
    EXPECT_EQ(out, "args a|b c|d \"e\"|$HOME;x|`id`|f g|\nready\n");
}

// children_of lists the processes whose parent is pid, zombies included.
std::vector<std::string> children_of(pid_t pid) {
    std::vector<std::string> children;
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (std::string child; in >> child;) children.push_back(child);
    return children;
}

TEST_F(InvokeTest, ChildrenGetNoDescriptorsOfTheDaemonAndAreReaped) {
    // ls opens the directory itself (3); anything more came from the daemon.
    Packet accept = request("INVOKER", "/tmp /bin/ls -1 /proc/self/fd");
    ASSERT_EQ(accept.category, "ACCEPT") << accept.raw;
    const std::string child = accept.text();
    std::string out;
    for (;;) {
        Packet p;
        ASSERT_TRUE(me_.receive(&p));
        if (p.category == "SRVR_ERR") break;
        out += p.text();
    }
    EXPECT_EQ(out, "0\n1\n2\n3\n");
    EXPECT_TRUE(yav_.wait_log_contains(child + " (ls) exited with status 0"));
    // The end was reported after the exit was reaped: no zombie is left.
    const auto children = children_of(yav_.pid());
    EXPECT_EQ(std::count(children.begin(), children.end(), std::to_string(pid_of(child))), 0);
}

TEST_F(InvokeTest, TheWorkDirectoryMayHoldBlanks) {
    const std::string dir = temp_dir("yav-invoke");
    const std::string spaced = dir + "/a dir  with blanks";
    ASSERT_EQ(::mkdir(spaced.c_str(), 0700), 0);
    Packet accept = request("INVOKER", spaced + " /bin/pwd");
    ASSERT_EQ(accept.category, "ACCEPT") << accept.raw;
    EXPECT_TRUE(me_.expect(kMe, accept.text(), "DATA", spaced + "\n"));
    EXPECT_TRUE(me_.expect(kMe, accept.text(), "SRVR_ERR"));
    Packet missing = request("INVOKER", dir + "/no such dir /bin/pwd");
    EXPECT_EQ(missing.text(), "no such directory: " + dir + "/no");
    remove_tree(dir);
}

TEST_F(InvokeTest, AnUnattachedConnectionCannotStartPrograms) {
    PacketClient stranger;
    ASSERT_TRUE(stranger.connect(yav_.port()));
    Packet answer = request(stranger, "5@tester", "INVOKE", "/tmp daemon_peer");
    EXPECT_EQ(answer.category, "REJECT");
    EXPECT_EQ(answer.text(), "not attached to the daemon");
}

}  // namespace
}  // namespace kirv::test
