// zuvovaz_stream_lines.h -- graphics stream items written the way the
// graphics client writes them ("%24.16g" doubles, "%11d" ints, texts in
// quotes, little-endian binary records), for the graphics server's tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace zuvovaz_test {

inline std::string dbl(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%24.16g", v);
    return b;
}

inline std::string int11(int v) {
    char b[32];
    std::snprintf(b, sizeof b, "%11d", v);
    return b;
}

inline std::string q(const std::string &s) { return "\"" + s + "\""; }

// The header of a stream with one group: sweep variable "freq" (double),
// then the given FNAME fields as {name, type keyword}.
inline std::vector<std::string> group_header(const std::string &caption,
                                             const std::vector<std::pair<std::string, std::string>> &fields) {
    std::vector<std::string> lines = {
        "GRAPHICS_MGBEGIN",
        "GRAPHICS_CAPTION " + q(caption),
        "GRAPHICS_SWPVAR " + q("freq") + " " + q("GHz") + " " + q("0") + " " + q("TYPE_DOUBLE") + " " +
            q("FORM_FLOAT") + " 0",
        "GRAPHICS_SWPTOL " + q("freq") + " " + dbl(0.001) + " " + dbl(0.5),
        "GRAPHICS_UNAME " + q("B1\\m1") + " " + q("") + " " + q("") + " 1",
        "GRAPHICS_MNAME " + q("m1") + " " + q("MEAS_SCALAR") + " " + std::to_string(fields.size()),
    };
    for (const auto &[name, type] : fields)
        lines.push_back("GRAPHICS_FNAME " + q(name) + " " + q("") + " " + q(type) + " " + q("FORM_FLOAT") + " 0");
    return lines;
}

inline std::vector<std::string> stream_start() {
    return {"GRAPHICS_IDENTIFY " + q("B1"), "GRAPHICS_MODE " + q("SWEEP")};
}

// binary builds a GRAPHICS_BINARY record from pieces appended in order.
class Binary {
  public:
    Binary() : bytes_("GRAPHICS_BINARY ") {}
    Binary &text(const std::string &s) {
        bytes_ += s;
        bytes_ += '\0';
        return *this;
    }
    Binary &i32(std::int32_t v) { return raw(&v, sizeof v); }
    Binary &f32(float v) { return raw(&v, sizeof v); }
    Binary &f64(double v) { return raw(&v, sizeof v); }
    const std::string &bytes() const { return bytes_; }

  private:
    Binary &raw(const void *p, std::size_t n) {
        bytes_.append(static_cast<const char *>(p), n);
        return *this;
    }
    std::string bytes_;
};

}  // namespace zuvovaz_test
