// dbus_bench.cpp -- the D-Bus peer of the side-by-side benchmark: a private
// dbus-daemon, a server process and this process as its client, so that
// every message takes the two hops through a broker that KIRV's take
// through yav.  A round trip is a method call carrying the payload as a
// byte array, answered by an empty method return; a stream is the server
// sending one method call without reply per item to the client, closed by
// the return of the call that asked for it.
#include <benchmark/benchmark.h>
#include <dbus/dbus.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "support/child_process.h"

namespace {

using namespace kirv::bench;

// The server owns this name and the client addresses its calls to it. The path and the interface
// serve both directions: the server's Item calls carry them too, but go to the client's unique
// name.
const char *const kName = "bench.Peer";
const char *const kPath = "/bench/Peer";
const char *const kInterface = "bench.Peer";

// Broker is the private bus: its daemon and its address.
struct Broker {
    // A pid of -1 means no daemon was started, and end_processes skips it. The directory holds the
    // configuration and the socket; Bus removes it.
    pid_t pid = -1;
    std::string dir, address;
};

// start_broker writes a configuration that lets every local process own
// and send everything, starts dbus-daemon on it and reads its address.
bool start_broker(Broker *b) {
    b->dir = kirv::test::temp_dir("dbus-bench");
    const std::string config = b->dir + "/bus.conf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the daemon is started to read it.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << b->dir
                          << "</listen><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                             "</policy></busconfig>\n";
    // With unix:dir the daemon chooses the socket's name itself, so its address has to come back
    // through this pipe. Waiting for it also means that the daemon is listening before anyone
    // connects.
    int address_pipe[2];
    if (::pipe(address_pipe) != 0) return false;
    b->pid = ::fork();
    if (b->pid == 0) {
        ::close(address_pipe[0]);
        const std::string fd = "--print-address=" + std::to_string(address_pipe[1]);
        ::execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", ("--config-file=" + config).c_str(),
                 fd.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(address_pipe[1]);
    char line[512];
    std::size_t got = 0;
    // The address may arrive in pieces, so reading goes on until a newline, end of input or 511
    // bytes, which leaves room for the terminator. If the daemon cannot be started, the child
    // exits, the read returns 0 and the address stays empty.
    for (ssize_t n; got < sizeof line - 1 && (n = ::read(address_pipe[0], line + got, sizeof line - 1 - got)) > 0;) {
        got += static_cast<std::size_t>(n);
        if (std::memchr(line, '\n', got) != nullptr) break;
    }
    ::close(address_pipe[0]);
    line[got] = '\0';
    b->address.assign(line, std::strcspn(line, "\n"));
    return !b->address.empty();
}

// A private connection is shared with no other caller and must be closed before its last reference
// is dropped. Opening it only reaches the daemon; registering gives it the unique name it needs to
// send and receive.
DBusConnection *connect(const std::string &address) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection *c = dbus_connection_open_private(address.c_str(), &error);
    if (c == nullptr || !dbus_bus_register(c, &error)) {
        std::fprintf(stderr, "dbus_bench: %s\n", error.message ? error.message : "no connection");
        dbus_error_free(&error);
        return nullptr;
    }
    // With this off, a lost bus makes read_write return false, so the loops end by themselves and
    // the process is not terminated by the library.
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    return c;
}

DBusMessage *with_bytes(DBusMessage *m, const std::vector<char> &bytes) {
    // For an array libdbus wants the address of a pointer to the data, hence the extra variable.
    // The bytes are copied into the message, so the vector may be reused. The message is returned
    // to let calls nest.
    const char *data = bytes.data();
    dbus_message_append_args(m, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE, &data, static_cast<int>(bytes.size()),
                             DBUS_TYPE_INVALID);
    return m;
}

// serve answers Echo with an empty return and Stream(count, size) with
// count Item calls to the caller, then the return.
[[noreturn]] void serve(const std::string &address, int ready) {
    // The server connects after the fork, and the parent connects only later, so no connection is
    // shared between the two processes.
    DBusConnection *c = connect(address);
    DBusError error;
    dbus_error_init(&error);
    // Without queueing, the request either makes this process the owner at once or fails. On
    // failure it exits without writing the ready byte, which the parent sees as end of input.
    if (c == nullptr || dbus_bus_request_name(c, kName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
                            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
        ::_exit(2);
    (void)!::write(ready, "r", 1);
    ::close(ready);
    // Blocks without a timeout until there is traffic and returns false once the bus is gone,
    // which ends the server. Messages other than the two calls, such as the bus's own signals, are
    // dropped.
    while (dbus_connection_read_write(c, -1)) {
        while (DBusMessage *m = dbus_connection_pop_message(c)) {
            if (dbus_message_is_method_call(m, kInterface, "Echo")) {
                DBusMessage *r = dbus_message_new_method_return(m);
                dbus_connection_send(c, r, nullptr);
                dbus_message_unref(r);
            } else if (dbus_message_is_method_call(m, kInterface, "Stream")) {
                dbus_uint32_t count = 0, size = 0;
                dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT32, &count, DBUS_TYPE_UINT32, &size,
                                      DBUS_TYPE_INVALID);
                const std::vector<char> item(size, 'd');
                // The queue is flushed after every 64th item: 2048 times for 131072 items of 64
                // bytes, four times for 256 items of 32 KiB.
                for (dbus_uint32_t i = 0; i < count; ++i) {
                    DBusMessage *call =
                        with_bytes(dbus_message_new_method_call(dbus_message_get_sender(m), kPath, kInterface, "Item"),
                                   item);
                    // The client never answers an Item, so a stream costs one message per item and
                    // not two.
                    dbus_message_set_no_reply(call, TRUE);
                    dbus_connection_send(c, call, nullptr);
                    dbus_message_unref(call);
                    // The outgoing queue is written as it grows, not held to the end.
                    if (i % 64 == 63) dbus_connection_flush(c);
                }
                // The bus keeps the order of messages from one sender to one receiver, so this
                // return reaches the client after all the items.
                DBusMessage *r = dbus_message_new_method_return(m);
                dbus_connection_send(c, r, nullptr);
                dbus_message_unref(r);
            }
            dbus_message_unref(m);
        }
        // Writes out the queued replies before the loop blocks again to wait for the next call.
        dbus_connection_flush(c);
    }
    ::_exit(0);
}

struct Bus {
    Broker broker;
    pid_t server = -1;
    DBusConnection *client = nullptr;

    // The order matters: the server needs the broker's address, and the client may call only when
    // the server owns its name. A step that fails leaves client null, which is what the benchmarks
    // test.
    bool start() {
        if (!start_broker(&broker)) return false;
        int ready[2];
        if (::pipe(ready) != 0) return false;
        server = ::fork();
        if (server == 0) {
            ::close(ready[0]);
            // serve ends in _exit, so the child never runs the destructor of its copy of Bus,
            // which would kill the broker.
            serve(broker.address, ready[1]);
        }
        ::close(ready[1]);
        char r = 0;
        // One byte means the server owns its name; 0 means it exited first. The second case can be
        // seen only because the parent has closed its own write end.
        const bool up = ::read(ready[0], &r, 1) == 1;
        ::close(ready[0]);
        client = up ? connect(broker.address) : nullptr;
        return client != nullptr;
    }
    // The client goes first, then the processes are killed and reaped, and only then is the
    // directory removed, when the daemon no longer uses it. After a partial start the parts that
    // never came up are skipped.
    ~Bus() {
        if (client != nullptr) {
            dbus_connection_close(client);
            dbus_connection_unref(client);
        }
        end_processes({server, broker.pid});
        if (!broker.dir.empty()) kirv::test::remove_tree(broker.dir);
    }
};

Bus &bus() {
    static Bus b;
    // A static, so the start is tried once. After a failure every benchmark finds a null client
    // and is skipped, without a second attempt.
    static const bool started = b.start();
    (void)started;
    return b;
}

void BM_DbusMethodCall(benchmark::State &state) {
    DBusConnection *c = bus().client;
    if (c == nullptr) return state.SkipWithError("the bus did not start");
    const std::vector<char> payload(static_cast<std::size_t>(state.range(0)), 'r');
    run_round_trips(state, [&] {
        DBusMessage *call = with_bytes(dbus_message_new_method_call(kName, kPath, kInterface, "Echo"), payload);
        // The timeout of -1 is the library's default. An error reply also comes back as null, so
        // it fails the batch and is not timed as an answer.
        DBusMessage *reply = dbus_connection_send_with_reply_and_block(c, call, -1, nullptr);
        dbus_message_unref(call);
        if (reply == nullptr) return false;
        dbus_message_unref(reply);
        return true;
    });
}

void BM_DbusStream(benchmark::State &state) {
    DBusConnection *c = bus().client;
    if (c == nullptr) return state.SkipWithError("the bus did not start");
    run_streams(state, [&](long items, long size) {
        DBusMessage *call = dbus_message_new_method_call(kName, kPath, kInterface, "Stream");
        dbus_uint32_t count = static_cast<dbus_uint32_t>(items), bytes = static_cast<dbus_uint32_t>(size);
        dbus_message_append_args(call, DBUS_TYPE_UINT32, &count, DBUS_TYPE_UINT32, &bytes, DBUS_TYPE_INVALID);
        dbus_uint32_t serial = 0;
        // The serial given to the call here is how the closing return is recognized among the
        // items. The call is written out at the latest by read_write in the loop below.
        dbus_connection_send(c, call, &serial);
        dbus_message_unref(call);
        long got = 0;
        bool done = false;
        while (!done && dbus_connection_read_write(c, -1)) {
            while (DBusMessage *m = dbus_connection_pop_message(c)) {
                if (dbus_message_is_method_call(m, kInterface, "Item")) {
                    const char *data = nullptr;
                    int length = 0;
                    // The data pointer leads into the message and is valid until the unref. Only
                    // the length is checked; an item of another size is not counted and so fails
                    // the final comparison.
                    if (dbus_message_get_args(m, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE, &data, &length,
                                              DBUS_TYPE_INVALID) &&
                        length == size)
                        ++got;
                } else if (dbus_message_get_reply_serial(m) == serial) {
                    done = true;
                }
                dbus_message_unref(m);
            }
        }
        // The loop also ends when the bus is lost, and an error reply carries the serial as well.
        // Only a finished stream with the full number of items succeeds.
        return done && got == items;
    });
}

}  // namespace

BENCHMARK(BM_DbusMethodCall)->Arg(64)->Arg(4096)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DbusStream)->Arg(64)->Arg(4096)->Arg(32768)->UseManualTime()->Unit(benchmark::kMillisecond);

// The bus starts with the first benchmark that needs it, after run_benchmarks has set SIGPIPE to
// ignored, so the server process inherits that.
int main(int argc, char **argv) { return kirv::bench::run_benchmarks(argc, argv); }
