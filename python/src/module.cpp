// module.cpp -- the extension module kirv._kirv: the library's calls as the
// package's pure-Python layer needs them.  Every call that can block runs
// with the interpreter's lock released; every wait lets Ctrl-C in.
// Failures raise through kirv._errors.raise_error, which picks the class.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kirv/kirv.h"
#include "session.h"

namespace py = pybind11;
using kirv_python::Input;
using kirv_python::Message;
using kirv_python::StreamStep;

namespace {

using Clock = std::chrono::steady_clock;

// The Python raise_error does the raising; pybind11 carries it back as error_already_set, which
// unwinds through here. The interpreter's lock must be held, so call this only after a
// gil_scoped_release block has closed.
[[noreturn]] void raise_error(int number, const std::string &detail = std::string()) {
    py::module_::import("kirv._errors").attr("raise_error")(number, detail);
    throw std::logic_error("raise_error returned");  // never reached: it raises
}

// Reads the number the library left behind, so call it right after the failed call, before another
// library call can change it.
[[noreturn]] void raise_last_error(const std::string &detail = std::string()) {
    raise_error(kirv_get_error_no(), detail);
}

// Both cases give the same error number and differ only in the text. take, take_interrupt and
// handle_address skip this check, so messages already in the inbox can still be fetched after the
// session is closed.
void require_started() {
    if (!kirv_python::started()) raise_error(KIRV_E_NOT_INIT, "call kirv.init() first");
    if (kirv_python::closed()) raise_error(KIRV_E_NOT_INIT, "the session is closed");
}

// Valid handles are 0 to KIRV_MAX_HANDLES - 1. The -1 that means any peer is refused here, so wait
// tests for it before calling.
void check_handle(int handle) {
    if (handle < 0 || handle >= KIRV_MAX_HANDLES) throw py::value_error("no such peer handle: " + std::to_string(handle));
}

void check_category(int category) {
    if (category < 1 || category >= KIRV_NUM_CATEGORIES)
        throw py::value_error("a category is a code 1.." + std::to_string(KIRV_NUM_CATEGORIES - 1) + ", not " +
                              std::to_string(category));
}

// Texts cross into C as NUL-terminated strings: one with a NUL inside would
// be cut there without a word.
void check_text(const std::string &text, const char *what) {
    if (text.find('\0') != std::string::npos) throw py::value_error(std::string(what) + " must not contain NUL");
}

// None becomes a null pointer, while an empty string stays an empty text. The pointer belongs to
// the caller's string and is good only while that string lives and is unchanged.
const char *or_null(const std::optional<std::string> &text) { return text ? text->c_str() : nullptr; }

// A deadline from a timeout in seconds (None: none).
struct Deadline {
    // While this is true, at holds no meaningful time; both methods test it first.
    bool forever = true;
    Clock::time_point at{};

    explicit Deadline(std::optional<double> timeout) {
        if (!timeout) return;
        // NaN needs its own test, because NaN < 0 is false and would let it through.
        if (std::isnan(*timeout) || *timeout < 0) throw py::value_error("timeout must be None or >= 0 seconds");
        forever = false;
        at = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*timeout));
    }
    // Milliseconds left, rounded up; -1 without a deadline.
    int remaining_ms() const {
        // wait_for_input turns a negative value into a null ppoll timeout, a wait without limit.
        if (forever) return -1;
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(at - Clock::now()).count();
        if (left <= 0) return 0;
        // With 1500 microseconds left this gives (1500 + 999) / 1000 = 2. Rounding down would turn
        // the last fraction of a millisecond into 0, and the waiting loops would spin on empty
        // polls until the deadline.
        long long ms = (left + 999) / 1000;
        // The cap of 1000000000 ms, about 11.5 days, keeps the value inside an int. wait and
        // stream_items work out the rest anew on each round, so a longer deadline still holds
        // there.
        return ms > 1000000000 ? 1000000000 : static_cast<int>(ms);
    }
    bool passed() const { return !forever && Clock::now() >= at; }
};

// wait_once waits for input (or the deadline) with the lock released and
// dispatches what came.  SIGINT is held back until the wait itself, so a
// Ctrl-C pressed just before it still ends it; the interpreter then raises
// KeyboardInterrupt from the handler it installed.  False on time-out.
bool wait_once(int timeout_ms) {
    sigset_t sigint, before;
    sigemptyset(&sigint);
    sigaddset(&sigint, SIGINT);
    // From here a SIGINT stays pending instead of running its handler, which closes the gap
    // between the check below and the start of ppoll.
    pthread_sigmask(SIG_BLOCK, &sigint, &before);
    // Handles signals that arrived before the block. If a Python handler raises, the old mask must
    // go back before the exception leaves, or the thread would keep SIGINT blocked.
    if (PyErr_CheckSignals() != 0) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw py::error_already_set();
    }
    Input got;
    {
        // Nothing in this block may touch a Python object. The callback run by dispatch_ready
        // keeps to that: it fills only C++ state.
        py::gil_scoped_release unlocked;
        // ppoll swaps in the caller's old mask for the length of the wait, so a SIGINT held back
        // above is delivered there and ends it as kSignal.
        got = kirv_python::wait_for_input(timeout_ms, &before);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        // 256 is an upper bound: dispatch_ready stops sooner, after the first message that reaches
        // the inbox.
        if (got == Input::kReady) kirv_python::dispatch_ready(256);
    }
    // A signal handler that returns normally raises nothing, and the result is then true although
    // no message came. Callers must look at the inbox again rather than take true to mean a
    // message.
    if (got == Input::kSignal && PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (got == Input::kFailed) raise_error(KIRV_E_READ_PACKET, std::strerror(errno));
    return got != Input::kTimeout;
}

py::tuple message_tuple(const Message &m) {
    // The data goes out as bytes, because a conversion to str would fail on data that is not valid
    // UTF-8.
    return py::make_tuple(m.handle, m.category, py::bytes(m.data));
}

// argv is a copy of the caller's list. start shortens it in place, so the result has to be
// returned; the list passed in does not change.
py::object init(std::vector<std::string> argv) {
    if (kirv_python::started()) raise_error(KIRV_E_ALREADY_INIT);
    int parent = -1;
    if (!kirv_python::start(argv, &parent)) raise_last_error();
    return py::make_tuple(parent, argv);
}

std::string own_address() {
    char buffer[KIRV_QUERY_FIELD_SIZE] = "";
    kirv_query_own_address(buffer);
    return buffer;
}

int invoke(const std::string &program, std::optional<std::string> args, std::optional<std::string> host,
           std::optional<std::string> workdir, bool restart, int io_mode) {
    require_started();
    check_text(program, "program");
    if (program.empty()) throw py::value_error("program must not be empty");
    for (const auto *text : {&args, &host, &workdir})
        if (*text) check_text(**text, "arguments, host and workdir");
    static char reason[KIRV_TEXT_AREA];
    // The buffer is static and keeps its content between calls. Without this reset a failure that
    // writes no reason would be reported with the text of an earlier one.
    reason[0] = '\0';
    int handle = -1, ok;
    {
        py::gil_scoped_release unlocked;
        // A negative io_mode, the default, picks kirv_invoke; 0 and above pick the other call and
        // are passed on to it.
        ok = io_mode < 0 ? kirv_invoke(&handle, program.c_str(), or_null(host), or_null(args), restart ? 1 : 0,
                                       reason, or_null(workdir))
                         : kirv_invoke_noncorvel_program(&handle, program.c_str(), or_null(host), or_null(args),
                                                         restart ? 1 : 0, reason, io_mode, or_null(workdir));
    }
    if (!ok) raise_last_error(reason);
    // Messages still queued under this number come from its earlier holder; left there, the first
    // wait on the new handle could return one of them.
    kirv_python::forget(handle);
    return handle;
}

int connect_process(const std::string &program, const std::string &address, std::optional<std::string> host) {
    require_started();
    check_text(program, "program");
    check_text(address, "address");
    int handle = -1;
    if (!kirv_connect_process(&handle, program.c_str(), address.c_str(), or_null(host))) raise_last_error();
    return handle;
}

int connect_server(int via, const std::string &server) {
    require_started();
    check_handle(via);
    check_text(server, "server");
    int handle = -1, ok;
    {
        // server is a C++ copy of the Python text, so it can be read without the lock.
        py::gil_scoped_release unlocked;
        ok = kirv_connect_server(&handle, via, server.c_str());
    }
    if (!ok) raise_last_error(server);
    return handle;
}

py::object handle_address(int handle) {
    check_handle(handle);
    char *program = nullptr, *address = nullptr;
    // A handle the library has no address for gives None, not an exception. The texts are copied
    // into strings, so the result does not depend on the library's own storage.
    if (!kirv_query_handle_address(handle, &program, &address)) return py::none();
    return py::make_tuple(std::string(program != nullptr ? program : ""), std::string(address != nullptr ? address : ""));
}

void send(int handle, int category, const py::bytes &data) {
    require_started();
    check_handle(handle);
    check_category(category);
    // Copied while the lock is still held; the send below then needs no access to the Python
    // object.
    std::string bytes = data;
    // The largest item is KIRV_MAX_PACKET - 1 bytes; one of exactly KIRV_MAX_PACKET is refused
    // before the library sees it.
    if (bytes.size() >= KIRV_MAX_PACKET) raise_error(KIRV_E_TOO_LONG);
    // Length 0 means a NUL-terminated text to the library: an empty item
    // is that empty text.
    int ok;
    {
        py::gil_scoped_release unlocked;
        ok = kirv_send_msg(handle, category, bytes.c_str(), static_cast<int>(bytes.size()));
    }
    if (!ok) raise_last_error();
    // DONE or ERROR answers the command, which settles an INTR aimed at it. A failed send raises
    // above and leaves the INTR pending.
    if (category == KIRV_DONE || category == KIRV_ERROR) kirv_python::clear_interrupt();
}

// wait takes the first message of handle (-1: any) in mask, waiting for it
// until the deadline: None on time-out.  A peer that ends, when its end is
// not asked for, and a daemon that goes raise.
py::object wait(int handle, std::uint64_t mask, std::optional<double> timeout) {
    require_started();
    if (handle != -1) check_handle(handle);
    Deadline deadline(timeout);
    const std::uint64_t ended = std::uint64_t{1} << KIRV_SRVR_ERR;
    for (;;) {
        // The inbox is looked at first, so a message that has already come is returned even when
        // the deadline has passed or the daemon is gone.
        if (auto m = kirv_python::take(handle, mask)) return message_tuple(*m);
        // Only a wait on one named peer with an explicit mask turns the peer's end into an error.
        // With handle -1 or mask 0 the SRVR_ERR comes back as an ordinary message. Taking it out
        // of the inbox means it raises once.
        if (handle >= 0 && mask != 0 && !(mask & ended)) {
            if (auto m = kirv_python::take(handle, ended)) raise_error(KIRV_E_CLOSED, m->data);
        }
        if (kirv_python::daemon_gone()) raise_error(KIRV_E_DAEMON_GONE);
        // With timeout 0 the wait ends here after one look at the inbox, without reading new
        // input; pump(0) is the call that polls and dispatches.
        if (deadline.passed()) return py::none();
        wait_once(deadline.remaining_ms());
    }
}

py::object take(int handle, std::uint64_t mask) {
    // Neither waits nor dispatches: it sees only what an earlier wait or pump has put into the
    // inbox.
    if (auto m = kirv_python::take(handle, mask)) return message_tuple(*m);
    return py::none();
}

bool pump(std::optional<double> timeout) {
    require_started();
    Deadline deadline(timeout);
    return wait_once(deadline.remaining_ms());
}

py::object take_interrupt() {
    // KILLs come before INTRs, and within a kind the lowest handle comes first, whatever the order
    // of arrival. Taking an INTR does not clear the pending flag; clear_interrupt or an answer
    // sent with DONE or ERROR does.
    if (auto m = kirv_python::take_interrupt()) return message_tuple(*m);
    return py::none();
}

// stream_items gives ([items...], None) with what has come of handle's
// stream (at most limit items, waiting until the deadline for the first),
// or ([items...], end text) when the stream is over: None on time-out.
// Handing items over in batches keeps a call per item out of the loop.
py::object stream_items(int handle, std::optional<double> timeout, int limit) {
    require_started();
    check_handle(handle);
    if (limit < 1) throw py::value_error("limit must be at least 1");
    Deadline deadline(timeout);
    py::list items;
    std::string out;
    for (;;) {
        int number = 0;
        switch (kirv_python::stream_next(handle, &out, &number)) {
        case StreamStep::kItem:
            items.append(py::bytes(out));
            if (static_cast<int>(py::len(items)) >= limit) return py::make_tuple(items, py::none());
            // Goes on with the outer loop. If three items have come and no END, three rounds
            // append them, the fourth finds kEmpty, and the call returns the three with None.
            continue;
        case StreamStep::kEnd:
            return py::make_tuple(items, py::bytes(out));
        case StreamStep::kGone:
            // Items already gathered are handed over first. The stream stays gone until the next
            // BEGIN, so the following call gets here with an empty list and raises.
            if (py::len(items) > 0) return py::make_tuple(items, py::none());
            // The peer's end has been told here: its SRVR_ERR is not left
            // for a later wait.
            kirv_python::take(handle, std::uint64_t{1} << KIRV_SRVR_ERR);
            raise_error(KIRV_E_CLOSED, "the peer ended inside its stream");
        case StreamStep::kFailed:
            raise_error(number);
        case StreamStep::kEmpty:
            break;
        }
        // Once there is at least one item the call does not wait for more, so the deadline matters
        // only for the first.
        if (py::len(items) > 0) return py::make_tuple(items, py::none());
        if (kirv_python::daemon_gone()) raise_error(KIRV_E_DAEMON_GONE);
        if (deadline.passed()) return py::none();
        wait_once(deadline.remaining_ms());
    }
}

void flush(int handle) {
    require_started();
    check_handle(handle);
    int ok;
    {
        py::gil_scoped_release unlocked;
        ok = kirv_flush(handle);
    }
    if (!ok) raise_last_error();
}

py::tuple query_status(int handle) {
    require_started();
    check_handle(handle);
    int status = KIRV_DEAD, ok;
    static char text[KIRV_TEXT_AREA];
    text[0] = '\0';
    {
        py::gil_scoped_release unlocked;
        ok = kirv_query_status(handle, &status, text);
    }
    if (!ok) raise_last_error();
    return py::make_tuple(status, std::string(text));
}

void kill_peer(int handle) {
    require_started();
    check_handle(handle);
    int ok;
    {
        py::gil_scoped_release unlocked;
        ok = kirv_kill(handle);
    }
    if (!ok) raise_last_error();
    // Reached only after a successful kill; a failed one keeps the peer's queued messages.
    kirv_python::forget(handle);
}

void set_status(int code, const std::string &text) {
    require_started();
    if (code < 0 || code > 3) throw py::value_error("status code must be 0 (IDLE), 1 (BUSY), 2 (DEAD) or 3 (keep)");
    check_text(text, "status text");
    if (!kirv_set_status(code, text.c_str())) raise_last_error();
}

void close_session() {
    // Makes a second close, or one without init, a quiet no-op.
    if (!kirv_python::started() || kirv_python::closed()) return;
    // With the daemon gone there is nobody to say goodbye to.
    if (kirv_python::daemon_gone() || kirv_get_error_no() == KIRV_E_DAEMON_GONE) return;
    bool ok;
    {
        py::gil_scoped_release unlocked;
        // The engine marks the session closed even when the goodbye fails, so that failure raises
        // once and a repeated close returns quietly.
        ok = kirv_python::close();
    }
    if (!ok) raise_last_error();
}

}  // namespace

// pybind11 turns py::value_error into ValueError and error_already_set back into the Python
// exception it holds. The engine functions bound directly, without a wrapper here, make no check
// that init has run.
PYBIND11_MODULE(_kirv, m) {
    m.doc() = "The KIRV library's calls for the kirv package (use the package, not this module).";
    m.def("init", &init, py::arg("argv"), "Start the library; returns (parent handle or -1, argv without -yav_ options).");
    m.def("close", &close_session, "Say goodbye to the daemon; the process goes on.");
    m.def("started", &kirv_python::started, "True after init().");
    m.def("closed", &kirv_python::closed, "True after close().");
    m.def("program_thread_delivery", &kirv_python::program_thread_delivery_on,
          "True when the library itself delivers INTR and KILL on the program's thread.");
    m.def("own_address", &own_address, "This process's address pid@host.");
    m.def("invoke", &invoke, py::arg("program"), py::arg("args"), py::arg("host"), py::arg("workdir"),
          py::arg("restart"), py::arg("io_mode") = -1, "Start a program through the daemon; returns its handle.");
    m.def("connect_process", &connect_process, py::arg("program"), py::arg("address"), py::arg("host") = py::none(),
          "A handle for a running process.");
    m.def("connect_server", &connect_server, py::arg("via"), py::arg("server"),
          "A handle for a server started by the peer at via.");
    m.def("handle_address", &handle_address, py::arg("handle"), "(program, address) of a handle, or None.");
    m.def("send", &send, py::arg("handle"), py::arg("category"), py::arg("data"),
          "Send one message with its category's handshake.");
    m.def("wait", &wait, py::arg("handle"), py::arg("mask"), py::arg("timeout"),
          "Take the first message of handle in mask, waiting; (handle, category, data) or None on time-out.");
    m.def("take", &take, py::arg("handle"), py::arg("mask"), "Take a message already received, or None.");
    m.def("pump", &pump, py::arg("timeout"), "Wait for input and dispatch it; False on time-out.");
    m.def("take_interrupt", &take_interrupt, "The oldest INTR or KILL noted, as (handle, category, b''), or None.");
    // Also true for an INTR the library has read but not yet dispatched, so it can be true while
    // take_interrupt still gives None.
    m.def("interrupt_pending", &kirv_python::interrupt_pending, "True while an INTR waits to be acted on.");
    m.def("clear_interrupt", &kirv_python::clear_interrupt, "Forget a pending INTR.");
    m.def("daemon_gone", &kirv_python::daemon_gone, "True once the daemon has gone.");
    m.def("stream_items", &stream_items, py::arg("handle"), py::arg("timeout"), py::arg("limit") = 4096,
          "([items], None) or ([items], END text) of the incoming stream, or None on time-out.");
    m.def("flush", &flush, py::arg("handle"), "Write the stream items gathered for the peer now.");
    m.def("query_status", &query_status, py::arg("handle"), "(code, text) of a peer's status.");
    m.def("kill", &kill_peer, py::arg("handle"), "Kill a peer and wait until it is gone.");
    m.def("set_status", &set_status, py::arg("code"), py::arg("text"), "Set this process's status.");
    // -1 before init, as is wake_fileno.
    m.def("fileno", &kirv_python::window_fd, "The descriptor readable while messages wait.");
    // Written to when the daemon goes as well. wait_for_input resets it by reading the counter, so
    // an outside loop should call pump once it turns readable.
    m.def("wake_fileno", &kirv_python::wake_fd, "The descriptor readable after an interrupt.");
    m.def("error_message", [](int number) { return std::string(kirv_get_error_message(number)); },
          py::arg("number"), "The library's message for an error number.");
}
