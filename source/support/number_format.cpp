// number_format.cpp -- numbers as right-aligned text and the quiet NaN.
#include "support/support.h"

#include <cstdio>
#include <limits>

namespace {

char *format(double value, int width, int precision, int max_precision, char *buffer) {
    if (buffer == nullptr) return nullptr;
    if (width < 0) width = 0;
    if (width > SUP_NUMBER_WIDTH_MAX) width = SUP_NUMBER_WIDTH_MAX;
    // This must precede the cap, so that the default of 6 is also held to max_precision.
    if (precision < 0) precision = 6;
    if (precision > max_precision) precision = max_precision;
    // Width is a minimum for printf, so a longer number is written in full and not cut to fit.
    std::snprintf(buffer, SUP_NUMBER_TEXT_SIZE, "%*.*g", width, precision, value);
    return buffer;
}

}  // namespace

extern "C" {

char *sup_dbltoas(double value, int width, int precision, char *buffer) {
    return format(value, width, precision, 17, buffer);
}

char *sup_flttoas(float value, int width, int precision, char *buffer) {
    // Nine significant digits identify any float; 17 would expose widening noise, printing 0.1f as
    // 0.10000000149011612.
    return format(static_cast<double>(value), width, precision, 9, buffer);
}

double sup_quiet_nan(void) { return std::numeric_limits<double>::quiet_NaN(); }

}  // extern "C"
