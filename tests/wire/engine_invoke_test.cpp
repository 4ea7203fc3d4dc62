// engine_invoke_test.cpp -- invoking peers through the daemon, seen from the
// daemon's side: the request texts and categories of waiting and
// asynchronous invocations, the daemon's ACCEPT and REJECT, and the
// re-invocation of a peer that died with its "reinvoke" notice.
#include <unistd.h>

#include "wire/engine_peer_fixture.h"

namespace {

using kirv::test::EnginePeer;

using Invoke = EnginePeer;

// Builds the line the peer prints after an instruction, the returned value before the error code:
// result("invoke", 0, 11) gives "result invoke 0 11".
std::string result(const char *what, int value, int error) {
    return std::string("result ") + what + " " + std::to_string(value) + " " + std::to_string(error);
}

// The default-directory case compares against the test's own directory, so it holds only while the
// peer runs in that same directory. If getcwd fails this is empty and the expected text starts
// with a blank.
std::string working_directory() {
    char path[4096];
    return ::getcwd(path, sizeof path) != nullptr ? path : "";
}

TEST_F(Invoke, RequestTextsAndCategories) {
    struct Case {
        const char *name;
        // Fields in order: foreign flag, I/O mode, auto-restart flag, host, directory, program,
        // arguments. A "-" stands for no host or for the default directory.
        const char *instruction;   // after "invoke 1 "
        int category;
        std::string text;
    } cases[] = {
        {"library program with arguments", "0 0 0 - /wd prog -a b", KIRV_INVOKE, "/wd prog -a b"},
        {"on a named host", "0 0 0 hostx /wd prog", KIRV_INVOKE, "/wd hostx:prog"},
        {"default directory", "0 0 0 - - prog x", KIRV_INVOKE, working_directory() + " prog x"},
        {"foreign, I/O mode 0", "1 0 0 - /wd tool", KIRV_INVOKER, "/wd tool"},
        {"foreign, I/O mode 1", "1 1 0 - /wd tool", KIRV_INVOKERE, "/wd tool"},
        {"foreign, I/O mode 3", "1 3 0 hosty /wd tool -q", KIRV_INVOKERN, "/wd hosty:tool -q"},
    };
    // All cases run in one peer process, and each accepted invocation keeps its entry, so the
    // expected handle rises by one per case. A case that got no entry would shift the handles of
    // those after it.
    int handle = 1;
    for (const Case &each : cases) {
        SCOPED_TRACE(each.name);
        instruct(std::string("invoke 1 ") + each.instruction);
        expect_packet("yav", own(), each.category, each.text);
        // A different address per case, 501@hostz for handle 1 and 502@hostz for handle 2, so the
        // entry query below cannot pass on an earlier case's address.
        std::string address = std::to_string(500 + handle) + "@hostz";
        send(KIRV_ACCEPT, address, "yav");
        expect_line("invoked " + std::to_string(handle) + " []");
        expect_line(result("invoke", 1, 0));
        instruct("entry " + std::to_string(handle));
        expect_line("entry " + std::to_string(handle) + " 1 [" + address + "]");
        ++handle;
    }
}

TEST_F(Invoke, DaemonAnswersThatEndAWaitingInvocation) {
    struct Case {
        const char *name;
        std::string answer;
        int error;
        std::string reason;
    } cases[] = {
        {"refused with a reason", "no such program", 11, "no such program"},
        {"refused without a reason", "", 11, ""},
    };
    // A refused invocation gives its handle back: both rounds, and the ACCEPT without an address
    // after them, get handle 1 again.
    for (const Case &each : cases) {
        SCOPED_TRACE(each.name);
        instruct("invoke 1 0 0 0 - /wd prog");
        expect_packet("yav", own(), KIRV_INVOKE, "/wd prog");
        send(KIRV_REJECT, each.answer, "yav");
        expect_line("invoked 1 [" + each.reason + "]");
        expect_line(result("invoke", 0, each.error));
        instruct("entry 1");
        expect_line("entry 1 0 []");
    }
    // An ACCEPT without the new process's address is the daemon's error.
    instruct("invoke 1 0 0 0 - /wd prog");
    expect_packet("yav", own(), KIRV_INVOKE, "/wd prog");
    send(KIRV_ACCEPT, "", "yav");
    expect_line(result("invoke", 0, 10));
    instruct("entry 1");
    expect_line("entry 1 0 []");
}

TEST_F(Invoke, AnAsynchronousInvocationIsAnsweredLater) {
    instruct("invoke 0 0 0 0 hostx /wd prog -v");
    expect_packet("yav", own(), KIRV_INVOKE_EX, "/wd hostx:prog -v");
    // The call reports success before the daemon has answered; until then the entry carries the
    // host and program name as a provisional address.
    expect_line(result("invoke", 1, 0));
    instruct("entry 1");
    expect_line("entry 1 1 [hostx:prog]");
    // The answer comes from the provisional address, not from "yav", which ties it to the entry
    // still waiting.
    send(KIRV_ACCEPT, "77@hostx", "hostx:prog");
    instruct("entry 1");
    expect_line("entry 1 1 [77@hostx]");

    instruct("invoke 0 0 0 0 - /wd other");
    expect_packet("yav", own(), KIRV_INVOKE_EX, "/wd other");
    expect_line(result("invoke", 1, 0));
    // Without a host the provisional address is the bare program name. The first entry still holds
    // handle 1, so the refusal empties entry 2.
    send(KIRV_REJECT, "cannot", "other");
    instruct("entry 2");
    expect_line("entry 2 0 []");
}

TEST_F(Invoke, ADeadPeerIsStartedAgainAndTheDaemonIsTold) {
    instruct("invoke 1 0 0 1 - /wd prog -a");
    expect_packet("yav", own(), KIRV_INVOKE, "/wd prog -a");
    send(KIRV_ACCEPT, "600@hostz", "yav");
    expect_line(result("invoke", 1, 0));
    // The peer dies; with auto_restart its entry stays, dead.
    send(KIRV_SRVR_ERR, "", "600@hostz");
    // Waiting for this callback ensures the peer has handled the death before it is told to
    // reinvoke.
    expect_line("cb 1 13");
    instruct("reinvoke 1");
    expect_packet("yav", own(), KIRV_INVOKE, "/wd prog -a");
    send(KIRV_ACCEPT, "601@hostz", "yav");
    expect_packet("yav", own(), KIRV_NOTIFY, "reinvoke 600@hostz 601@hostz");
    // The serial-protocol setting (off) is sent again for the new address.
    expect_packet("yav", own(), KIRV_ASYNC_DISABLE, "601@hostz");
    expect_line(result("reinvoke", 1, 0));

    // A re-invocation the daemon refuses leaves the entry under its old address.
    send(KIRV_SRVR_ERR, "", "601@hostz");
    expect_line("cb 1 13");
    instruct("reinvoke 1");
    expect_packet("yav", own(), KIRV_INVOKE, "/wd prog -a");
    send(KIRV_REJECT, "gone", "yav");
    // A refused re-invocation reports 29, where a refused first invocation reports 11.
    expect_line(result("reinvoke", 0, 29));
    instruct("entry 1");
    expect_line("entry 1 1 [601@hostz]");
}

}  // namespace
