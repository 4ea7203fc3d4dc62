"""bench_driver.py -- the Python side of bench/python/compare.py: run by yav,
it starts api_server and answers the requests of the control FIFO exactly as
tests/programs/api_bench_driver does for C.

    bench_driver.py -control IN OUT
    rt N            N commands "echo x", each timed from CMD to DONE;
                    answers "ok <p50 ack ns> <p50 done ns> <total ns>"
    stream N SIZE   one stream of N items of SIZE bytes read item by item;
                    answers "ok <total ns> <bytes>"
    quit            kills the server and ends
"""

import os
import statistics
import sys
import time

import kirv
from kirv import Category


def round_trips(server, count):
    ack, done = [], []
    begin = time.perf_counter_ns()
    for _ in range(count):
        t0 = time.perf_counter_ns()
        server.send(Category.CMD, "echo x")
        t1 = time.perf_counter_ns()
        if server.wait((Category.DONE, Category.ERROR)).category != Category.DONE:
            return "fail wait"
        t2 = time.perf_counter_ns()
        ack.append(t1 - t0)
        done.append(t2 - t0)
    total = time.perf_counter_ns() - begin
    return f"ok {int(statistics.median(ack))} {int(statistics.median(done))} {total}"


def stream(server, count, size):
    begin = time.perf_counter_ns()
    received = 0
    for item in server.stream(f"stream {count} {size}"):
        received += len(item)
    # The C driver stops its clock at the END, before the DONE.
    return f"ok {time.perf_counter_ns() - begin} {received}"


def main():
    kirv.init()
    if len(sys.argv) < 4 or sys.argv[1] != "-control":
        return 3
    requests = open(os.open(sys.argv[2], os.O_RDWR), "r")
    out = open(sys.argv[3], "w")
    server = kirv.invoke("api_server")
    print("ready", file=out, flush=True)
    for line in requests:
        words = line.split()
        if words[:1] == ["rt"]:
            answer = round_trips(server, int(words[1]))
        elif words[:1] == ["stream"]:
            answer = stream(server, int(words[1]), int(words[2]))
        else:
            break
        print(answer, file=out, flush=True)
    server.kill()
    out.close()
    kirv.close()
    return 0


sys.exit(main())
