// stdout_probe.cpp -- writes one line to standard output after kirv_init and
// returns 3 after kirv_close: run outside the daemon, its output must reach
// wherever its standard output pointed.
#include <cstdio>

#include "kirv/kirv.h"

int main(int argc, char **argv) {
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) return 2;
    std::printf("standard output kept\n");
    kirv_close();
    return 3;
}
