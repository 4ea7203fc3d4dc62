// echo_answers.h -- what the echo servers answer, whichever main loop
// brings them the message: every CMD gets DONE echoing the command, "ask
// TEXT" first sends CMD TEXT back and waits for its ACK, "count" gets the
// loop's count; INTR and KILL get DATA "interrupted" and "killed".
#pragma once

#include <string>
#include <vector>

#include "kirv/kirv.h"

// answer_echo_message takes one message from handle (a live peer) and
// answers it; count gives the number "count" answers, read when asked.
inline void answer_echo_message(int handle, int (*count)()) {
    static std::vector<char> buffer(KIRV_MAX_PACKET + 1);
    int category = 0;
    buffer[0] = '\0';
    if (!kirv_recv_msg(handle, &category, buffer.data())) return;
    // INTR and KILL run on the reader thread with the program's thread
    // frozen wherever its loop is; the answer goes out from there.
    if (category == KIRV_INTR || category == KIRV_KILL) {
        kirv_send_msg(handle, KIRV_DATA, category == KIRV_INTR ? "interrupted" : "killed", 0);
        return;
    }
    if (category != KIRV_CMD) return;
    std::string command(buffer.data());
    std::string answer = command;
    if (command.rfind("ask ", 0) == 0) {
        if (!kirv_send_msg(handle, KIRV_CMD, command.substr(4).c_str(), 0)) return;
        answer = "asked";
    } else if (command == "count") {
        answer = std::to_string(count());
    }
    kirv_send_msg(handle, KIRV_DONE, answer.c_str(), 0);
}
