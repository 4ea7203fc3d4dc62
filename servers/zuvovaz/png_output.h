// png_output.h -- where the server writes its plots as PNG pictures: the
// directory named by KIRV_ZUVOVAZ_PNG_DIR, or, with no such setting, the
// working directory when Qt runs without a display (QT_QPA_PLATFORM
// offscreen); the size from KIRV_ZUVOVAZ_PNG_SIZE ("WIDTHxHEIGHT").
#pragma once

#include <QSize>

#include <string>

#include "data_set.h"

namespace zuvovaz {

inline constexpr int kDefaultPngWidth = 640, kDefaultPngHeight = 480;
inline constexpr int kMinPngSide = 64, kMaxPngSide = 8192;

class PngOutput {
  public:
    // from_environment reads the settings; offscreen tells whether Qt has
    // no display.  A size setting that does not parse leaves the default
    // and is reported in *warning.
    static PngOutput from_environment(bool offscreen, std::string *warning);

    PngOutput() = default;
    PngOutput(std::string directory, QSize size) : enabled_(true), directory_(std::move(directory)), size_(size) {}

    bool enabled() const { return enabled_; }
    QSize size() const { return size_; }
    // write renders set into the next picture, plot-NNNN.png (numbered from
    // 0001 per server), replacing a file only once it is complete.  The
    // absolute path goes to *path; false with the reason in *error.
    bool write(const DataSet &set, std::string *path, std::string *error);

  private:
    bool enabled_ = false;
    std::string directory_;
    QSize size_{kDefaultPngWidth, kDefaultPngHeight};
    int sequence_ = 0;
};

// write_png renders set at size into the PNG file path, replacing a file
// only once it is complete; false with the reason in *error.
bool write_png(const DataSet &set, QSize size, const std::string &path, std::string *error);

// parse_png_size reads "WIDTHxHEIGHT" within the allowed sides.
bool parse_png_size(const std::string &text, QSize *size);

}  // namespace zuvovaz
