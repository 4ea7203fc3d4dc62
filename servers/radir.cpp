// radir.cpp -- the network-analyzer server: answers S1P and S2P requests by
// writing Touchstone files measured on a simulated device (a series-R,
// shunt-C low-pass section in a 50-ohm system), and its title.
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>

#include "servers/server_loop.h"

namespace {

// Simulates a fixed RC two-port and writes its S parameters to a file that the client names.
// Commands enter through on_command, which cuts off the keyword and passes the remainder as the
// file name to write_touchstone; that calls measure once per frequency point. Data packets go to
// on_data, where NWA_CHDIR moves the working directory of the whole process, so later relative
// file names from any client resolve against it.
constexpr double kReference = 50.0;   // system impedance, ohms
constexpr double kSeriesR = 10.0;     // ohms
constexpr double kShuntC = 2.0e-12;   // farads
constexpr int kPoints = 101;
constexpr double kStartGHz = 0.1, kStopGHz = 10.0;
constexpr const char *kTitle = "radir network analyzer (simulated device) 1.0";

using Complex = std::complex<double>;

struct SParameters {
    Complex s11, s21, s12, s22;
};

// The two-port's ABCD matrix turned into S parameters.
SParameters measure(double hz) {
    Complex y(0.0, 2.0 * M_PI * hz * kShuntC);
    // Product of the series-R matrix [1 R; 0 1] and the shunt matrix [1 0; y 1]. Near zero
    // frequency y vanishes and a = d = 1, so the denominator is 2 + 10/50 = 2.2, giving s11 =
    // 0.091 and s21 = 0.909.
    Complex a = 1.0 + kSeriesR * y, b = kSeriesR, c = y, d = 1.0;
    Complex z0 = kReference;
    Complex denominator = a + b / z0 + c * z0 + d;
    SParameters s;
    s.s11 = (a + b / z0 - c * z0 - d) / denominator;
    s.s21 = 2.0 / denominator;
    // The determinant a*d - b*c is (1 + Ry) - Ry = 1, so s12 equals s21 up to rounding, as for any
    // reciprocal network.
    s.s12 = 2.0 * (a * d - b * c) / denominator;
    s.s22 = (-a + b / z0 - c * z0 + d) / denominator;
    return s;
}

bool write_touchstone(const std::string &name, bool two_port, std::string *answer) {
    if (name.empty()) {
        *answer = "missing file name";
        return false;
    }
    std::FILE *f = std::fopen(name.c_str(), "w");
    if (!f) {
        *answer = "cannot write " + name;
        return false;
    }
    std::fprintf(f, "! %s\n! simulated device: series %.1f ohm, shunt %.1f pF\n# GHZ S RI R %.0f\n", kTitle, kSeriesR,
                 kShuntC * 1e12, kReference);
    for (int i = 0; i < kPoints; ++i) {
        // Dividing by kPoints - 1 includes both ends: i = 0 gives 0.1 GHz, i = 100 gives 10 GHz,
        // and the step is 0.099 GHz.
        double ghz = kStartGHz + (kStopGHz - kStartGHz) * i / (kPoints - 1);
        SParameters s = measure(ghz * 1e9);
        std::fprintf(f, "%.6f %.9f %.9f", ghz, s.s11.real(), s.s11.imag());
        // The pairs follow the Touchstone two-port order, S11 S21 S12 S22; swapping the middle two
        // would misreport a non-reciprocal device.
        if (two_port)
            std::fprintf(f, " %.9f %.9f %.9f %.9f %.9f %.9f", s.s21.real(), s.s21.imag(), s.s12.real(), s.s12.imag(),
                         s.s22.real(), s.s22.imag());
        std::fputc('\n', f);
    }
    bool ok = std::fclose(f) == 0;
    *answer = ok ? name : "cannot write " + name;
    return ok;
}

bool on_command(int, const std::string &command, std::string *answer) {
    std::string keyword, rest;
    kirv::servers::split_command(command, &keyword, &rest);
    if (keyword == "NWA_S1P") return write_touchstone(rest, false, answer);
    if (keyword == "NWA_S2P") return write_touchstone(rest, true, answer);
    if (keyword == "TITLE") {
        *answer = kTitle;
        return true;
    }
    *answer = "unknown command: " + keyword;
    return false;
}

void on_data(int, const std::string &data) {
    std::string keyword, rest;
    kirv::servers::split_command(data, &keyword, &rest);
    // A data packet gets no reply, so a failed change shows only on stderr and the old directory
    // stays in force.
    if (keyword == "NWA_CHDIR" && !rest.empty() && chdir(rest.c_str()) != 0)
        std::fprintf(stderr, "radir: cannot change to %s\n", rest.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    kirv::servers::ServerHooks hooks;
    hooks.command = on_command;
    hooks.data = on_data;
    return kirv::servers::run_server(argc, argv, hooks);
}
