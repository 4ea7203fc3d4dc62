// zuvovaz_plot_renderer_test.cpp -- the plot shows the data: lines where
// the values are, a gap where one is missing, one panel per group, and tick
// steps a reader can use.
#include <gtest/gtest.h>

#include <cmath>

#include "plot_renderer.h"
#include "stream_parser.h"
#include "zuvovaz_stream_lines.h"

namespace {

using namespace zuvovaz_test;

// A group "freq" against "y" with y = 10 - x for x = 0..10, x = 5 missing.
zuvovaz::DataSet falling_line(int groups = 1) {
    zuvovaz::StreamParser parser;
    std::vector<std::string> lines = stream_start();
    for (int g = 0; g < groups; ++g) {
        for (const std::string &l : group_header("g" + std::to_string(g), {{"y", "TYPE_DOUBLE"}})) lines.push_back(l);
        for (int x = 0; x <= 10; ++x)
            lines.push_back("GRAPHICS_DATA " + dbl(x) + " " + (x == 5 ? std::string("GRAPHICS_NULL") : dbl(10 - x)));
        lines.push_back("GRAPHICS_MGEND");
    }
    for (const std::string &l : lines) EXPECT_TRUE(parser.item(l)) << parser.error();
    EXPECT_TRUE(parser.finish());
    return parser.take();
}

// Pixels drawn in the first line colour (blended by antialiasing).
bool first_colour(QRgb p) { return qBlue(p) > 150 && qRed(p) < 110 && qGreen(p) < 170 && qBlue(p) - qRed(p) > 80; }

bool column_has_line(const QImage &image, int x, int top, int bottom) {
    for (int y = top; y <= bottom; ++y)
        if (first_colour(image.pixel(x, y))) return true;
    return false;
}

TEST(ZuvovazPlot, LinesFollowTheDataAndBreakAtAMissingValue) {
    QImage image = zuvovaz::render_image(falling_line(), QSize(320, 240));
    if (const char *out = std::getenv("ZUVOVAZ_TEST_SAVE")) image.save(out);
    ASSERT_EQ(image.size(), QSize(320, 240));
    // The plot area: 46 px left margin, 10 right, 18 top, 30 bottom; x 0..10.
    const double left = 46, width = 320 - 46 - 10;
    auto px = [&](double x) { return static_cast<int>(left + x / 10.0 * width); };
    const int top = 50, bottom = 205;  // below the legend, above the axis
    for (double x : {2.0, 3.5, 3.9, 6.1, 6.5, 8.0, 9.5})
        EXPECT_TRUE(column_has_line(image, px(x), top, bottom)) << "no line at x=" << x;
    for (double x : {4.2, 5.0, 5.8}) EXPECT_FALSE(column_has_line(image, px(x), top, bottom)) << "line drawn across the gap at x=" << x;
    // y = 10 - x falls: at x = 2 the line is high, at x = 8 low.
    auto line_row = [&](int column) {
        for (int y = top; y <= bottom; ++y)
            if (first_colour(image.pixel(column, y))) return y;
        return -1;
    };
    EXPECT_LT(line_row(px(2)), line_row(px(8)));
}

TEST(ZuvovazPlot, EachGroupGetsItsOwnPanel) {
    QImage image = zuvovaz::render_image(falling_line(2), QSize(640, 240));
    // Two panels side by side, each with its line.
    int with_line_left = 0, with_line_right = 0;
    for (int x = 60; x < 300; ++x) with_line_left += column_has_line(image, x, 50, 205);
    for (int x = 380; x < 620; ++x) with_line_right += column_has_line(image, x, 50, 205);
    EXPECT_GT(with_line_left, 100);
    EXPECT_GT(with_line_right, 100);
}

TEST(ZuvovazPlot, AnEmptyDataSetAndAGroupWithoutValuesStillDraw) {
    QImage empty = zuvovaz::render_image(zuvovaz::DataSet(), QSize(200, 100));
    EXPECT_EQ(empty.size(), QSize(200, 100));
    zuvovaz::StreamParser parser;
    for (const std::string &l : stream_start()) parser.item(l);
    for (const std::string &l : group_header("none", {{"y", "TYPE_DOUBLE"}})) parser.item(l);
    parser.item("GRAPHICS_DATA GRAPHICS_NULL GRAPHICS_NULL");
    parser.item("GRAPHICS_DATA " + dbl(1) + " " + dbl(INFINITY));
    parser.item("GRAPHICS_MGEND");
    ASSERT_TRUE(parser.finish()) << parser.error();
    QImage image = zuvovaz::render_image(parser.take(), QSize(320, 240));
    for (int x = 50; x < 300; ++x) EXPECT_FALSE(column_has_line(image, x, 50, 205)) << x;
}

TEST(ZuvovazPlot, TicksAreRoundStepsInsideTheRange) {
    struct Case {
        double low, high;
        std::vector<double> ticks;
    };
    const Case cases[] = {
        {0, 10, {0, 2, 4, 6, 8, 10}},
        {-1, 1, {-1, -0.5, 0, 0.5, 1}},
        {0.13, 0.87, {0.2, 0.4, 0.6, 0.8}},
        {1e9, 5e9, {1e9, 2e9, 3e9, 4e9, 5e9}},
        {3, 3, {}},
        {5, 1, {}},
        {0, INFINITY, {}},
    };
    for (const Case &c : cases) {
        std::vector<double> ticks = zuvovaz::nice_ticks(c.low, c.high, 5);
        ASSERT_EQ(ticks.size(), c.ticks.size()) << c.low << ".." << c.high;
        for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], c.ticks[i], std::fabs(c.ticks[i]) * 1e-9 + 1e-12);
    }
}

}  // namespace
