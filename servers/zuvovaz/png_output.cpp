// png_output.cpp -- the numbered PNG pictures of the plot.
#include "png_output.h"

#include <QDir>
#include <QImageWriter>
#include <QSaveFile>

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "plot_renderer.h"

namespace zuvovaz {

// Chooses where pictures go and writes them. from_environment builds a PngOutput from the two
// settings, using parse_png_size for the size; its write picks the next file name and leaves
// rendering and storing to write_png. Parsing takes the whole text or nothing: "640x480" passes,
// while "640x480x2", "+640x480" and a side outside the limits fail and leave *size alone.
bool parse_png_size(const std::string &text, QSize *size) {
    std::size_t x = text.find('x');
    if (x == std::string::npos) return false;
    int w = 0, h = 0;
    const char *begin = text.data(), *mid = begin + x, *end = begin + text.size();
    auto a = std::from_chars(begin, mid, w);
    auto b = std::from_chars(mid + 1, end, h);
    if (a.ec != std::errc() || a.ptr != mid || b.ec != std::errc() || b.ptr != end) return false;
    if (w < kMinPngSide || h < kMinPngSide || w > kMaxPngSide || h > kMaxPngSide) return false;
    *size = QSize(w, h);
    return true;
}

PngOutput PngOutput::from_environment(bool offscreen, std::string *warning) {
    const char *directory = std::getenv("KIRV_ZUVOVAZ_PNG_DIR");
    const char *size_text = std::getenv("KIRV_ZUVOVAZ_PNG_SIZE");
    QSize size(kDefaultPngWidth, kDefaultPngHeight);
    // An empty setting counts as unset and gives no warning. After a failed parse size still holds
    // the default set above.
    if (size_text && *size_text && !parse_png_size(size_text, &size))
        *warning = std::string("KIRV_ZUVOVAZ_PNG_SIZE \"") + size_text + "\" is not WIDTHxHEIGHT (" +
                   std::to_string(kMinPngSide) + " to " + std::to_string(kMaxPngSide) + "); using " +
                   std::to_string(kDefaultPngWidth) + "x" + std::to_string(kDefaultPngHeight);
    if (directory && *directory) return PngOutput(directory, size);
    if (offscreen) return PngOutput(".", size);
    // Output stays disabled, but the size is kept so that size() still reports the setting.
    PngOutput none;
    none.size_ = size;
    return none;
}

bool write_png(const DataSet &set, QSize size, const std::string &path, std::string *error) {
    // QSaveFile collects the bytes in a temporary file until commit, so an early return leaves an
    // existing picture as it was.
    QSaveFile out(QString::fromStdString(path));
    if (!out.open(QIODevice::WriteOnly)) {
        *error = out.errorString().toStdString();
        return false;
    }
    QImageWriter writer(&out, "png");
    if (!writer.write(render_image(set, size))) {
        *error = writer.errorString().toStdString();
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        *error = out.errorString().toStdString();
        return false;
    }
    return true;
}

bool PngOutput::write(const DataSet &set, std::string *path, std::string *error) {
    if (!enabled_) {
        *error = "no picture output";
        return false;
    }
    char name[32];
    // Four digits are a minimum: number 10000 gives plot-10000.png, and the largest int still fits
    // the buffer.
    std::snprintf(name, sizeof name, "plot-%04d.png", sequence_ + 1);
    std::string file = QDir(QString::fromStdString(directory_)).absoluteFilePath(name).toStdString();
    if (!write_png(set, size_, file, error)) return false;
    // Counted only after success, so a failed write leaves its number to the next attempt and the
    // sequence gets no gap.
    ++sequence_;
    *path = file;
    return true;
}

}  // namespace zuvovaz
