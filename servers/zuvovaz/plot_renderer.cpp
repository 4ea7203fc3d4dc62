// plot_renderer.cpp -- the plot itself.  The groups share the area in a
// grid; each panel maps its x range (the first numeric sweep variable, or
// the record number when the group has none) and the y range of all its
// dependent numeric fields onto the panel, then draws grid, axes, tick
// labels, the lines and a legend.
#include "plot_renderer.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>

#include <algorithm>
#include <cmath>

namespace zuvovaz {

// Turns a DataSet into a picture, for the window as well as for the PNG files. render_data_set
// lays the groups out in a grid and hands each cell to draw_panel, which first scans the records
// for the ranges and only then draws, because the mapping to pixels needs both ranges complete.
// Non-finite numbers are left out of the ranges and break the lines. The painter carries the state
// from step to step, so pen, brush and clip set in one place hold until they are changed or
// restored.
const QColor kLineColors[8] = {QColor(0, 90, 200),  QColor(220, 40, 30),  QColor(0, 150, 60),  QColor(200, 120, 0),
                               QColor(130, 50, 170), QColor(0, 160, 170), QColor(120, 120, 120), QColor(190, 0, 120)};

namespace {

constexpr int kFontPixels = 10;
// Pixels around the plot: the left margin holds the y labels, the top one the title, the bottom
// one the tick labels and the name of the x axis.
constexpr int kMarginLeft = 46, kMarginRight = 10, kMarginTop = 18, kMarginBottom = 30;
constexpr int kLegendRowsShown = 8;

struct Range {
    // Starts inverted, so that the first finite value sets both ends and valid() stays false while
    // nothing has been added.
    double low = INFINITY, high = -INFINITY;
    void add(double v) {
        if (!std::isfinite(v)) return;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    bool valid() const { return low <= high; }
    // A single value still gets a range around it.
    void widen() {
        if (high > low) return;
        // A lone 5 becomes 4.5 to 5.5 and a lone 0 becomes -1 to 1; without this the mapping to
        // pixels would divide by zero.
        double pad = low == 0 ? 1.0 : std::fabs(low) * 0.1;
        low -= pad;
        high += pad;
    }
};

struct Series {
    std::size_t column;
    QString name;
};

QString text_of(const std::string &s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Falls back from the name to the text and then to the position counted from 1, so a legend row
// has a label even for a field declared with two empty texts.
QString field_label(const Field &field, std::size_t index) {
    if (!field.name.empty()) return text_of(field.name);
    if (!field.text.empty()) return text_of(field.text);
    return QString("field %1").arg(index + 1);
}

QString tick_label(double value, double step) {
    if (std::fabs(value) < step * 1e-9) value = 0;  // -0 and rounding dust print as 0
    return QString::number(value, 'g', 5);
}

// Text sweeps are passed over, since their columns hold texts and no numbers to place on an axis;
// -1 makes x_at use the record number, counted from 0.
int sweep_column(const Group &group) {
    for (std::size_t i = 0; i < group.fields.size(); ++i)
        if (group.fields[i].sweep && is_numeric(group.fields[i].type)) return static_cast<int>(i);
    return -1;
}

double x_at(const Group &group, int sweep, std::size_t row) {
    return sweep < 0 ? static_cast<double>(row) : group.columns[static_cast<std::size_t>(sweep)].numbers[row];
}

void draw_panel(QPainter &painter, const QRect &panel, const Group &group, std::size_t index) {
    QFontMetrics metrics(painter.font());
    QString title = !group.caption.empty() ? text_of(group.caption)
                    : !group.unit.empty()  ? text_of(group.unit)
                                           : QString("group %1").arg(index + 1);
    painter.setPen(Qt::black);
    painter.drawText(QRect(panel.left(), panel.top() + 2, panel.width(), kMarginTop - 2), Qt::AlignCenter,
                     metrics.elidedText(title, Qt::ElideRight, panel.width() - 4));

    QRect plot = panel.adjusted(kMarginLeft, kMarginTop, -kMarginRight, -kMarginBottom);
    // Checked after the title is drawn: a panel too small for a plot still shows its title.
    if (plot.width() < 20 || plot.height() < 20) return;

    int sweep = sweep_column(group);
    std::vector<Series> series;
    // Sweep fields are never drawn as lines, not even a second one that does not serve as the x
    // axis.
    for (std::size_t i = 0; i < group.fields.size(); ++i)
        if (!group.fields[i].sweep && is_numeric(group.fields[i].type)) series.push_back({i, field_label(group.fields[i], i)});

    Range xr, yr;
    for (std::size_t row = 0; row < group.rows; ++row) {
        double x = x_at(group, sweep, row);
        // A record without a usable x cannot be placed, so its y values must not stretch the y
        // range either.
        if (!std::isfinite(x)) continue;
        bool any = false;
        for (const Series &s : series) {
            double y = group.columns[s.column].numbers[row];
            if (std::isfinite(y)) {
                yr.add(y);
                any = true;
            }
        }
        // A record counts for the x range only if at least one of its y values can be drawn;
        // otherwise empty records at the ends would leave blank space on the axis.
        if (any) xr.add(x);
    }

    painter.setPen(QPen(Qt::black, 1));
    painter.drawRect(plot);
    if (!xr.valid() || !yr.valid()) {
        painter.drawText(plot, Qt::AlignCenter, "no data");
        return;
    }
    xr.widen();
    yr.widen();
    auto px = [&](double x) { return plot.left() + (x - xr.low) / (xr.high - xr.low) * plot.width(); };
    // Pixel rows count downwards, so the value is subtracted from the bottom edge: yr.low lands on
    // plot.bottom().
    auto py = [&](double y) { return plot.bottom() - (y - yr.low) / (yr.high - yr.low) * plot.height(); };

    // Grid and tick labels.
    std::vector<double> xt = nice_ticks(xr.low, xr.high, 5), yt = nice_ticks(yr.low, yr.high, 5);
    // tick_label needs the step only to recognise rounding dust around zero; with fewer than two
    // ticks there is no step to measure and 1 stands in.
    double xstep = xt.size() > 1 ? xt[1] - xt[0] : 1, ystep = yt.size() > 1 ? yt[1] - yt[0] : 1;
    QPen grid(QColor(225, 225, 225), 1);
    for (double t : xt) {
        double x = px(t);
        painter.setPen(grid);
        painter.drawLine(QPointF(x, plot.top() + 1), QPointF(x, plot.bottom() - 1));
        painter.setPen(Qt::black);
        painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + 4));
        QString label = tick_label(t, xstep);
        // Centred under its tick, but kept inside the panel at both ends.
        QRectF box(x - 40, plot.bottom() + 4, 80, metrics.height());
        double half = metrics.horizontalAdvance(label) / 2.0 + 1;
        // The text is centred in a box 80 wide, so its middle is 40 from the box's left edge; this
        // puts the middle half a label inside the panel's edge.
        if (x + half > panel.right()) box.moveLeft(panel.right() - 40 - half);
        if (x - half < panel.left()) box.moveLeft(panel.left() - 40 + half);
        painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop, label);
    }
    for (double t : yt) {
        double y = py(t);
        painter.setPen(grid);
        painter.drawLine(QPointF(plot.left() + 1, y), QPointF(plot.right() - 1, y));
        painter.setPen(Qt::black);
        painter.drawLine(QPointF(plot.left() - 4, y), QPointF(plot.left(), y));
        QString label = tick_label(t, ystep);
        // The labels end 6 pixels left of the plot, which leaves room for the 4 pixel tick marks.
        painter.drawText(QRectF(panel.left(), y - metrics.height() / 2.0, kMarginLeft - 6, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, label);
    }
    QString x_name = sweep >= 0 ? field_label(group.fields[static_cast<std::size_t>(sweep)], static_cast<std::size_t>(sweep))
                                : QString("record");
    painter.drawText(QRect(plot.left(), plot.bottom() + 4 + metrics.height(), plot.width(), metrics.height()),
                     Qt::AlignHCenter | Qt::AlignTop, x_name);

    // The lines: a run of consecutive records with both values present is
    // one polyline; a run of one record is a dot.
    painter.save();
    // Clip and antialiasing apply to the data lines alone; the restore after the loop takes both
    // back before the legend is drawn.
    painter.setClipRect(plot.adjusted(1, 1, -1, -1));
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (std::size_t k = 0; k < series.size(); ++k) {
        QColor color = kLineColors[k % 8];
        const std::vector<double> &ys = group.columns[series[k].column].numbers;
        QPolygonF run;
        // Draws the points gathered so far and empties the run, so that the next finite record
        // starts a new line instead of bridging the gap.
        auto flush = [&] {
            if (run.size() == 1) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(color);
                painter.drawEllipse(run[0], 2.0, 2.0);
            } else if (run.size() > 1) {
                painter.setPen(QPen(color, 1.5));
                painter.setBrush(Qt::NoBrush);
                painter.drawPolyline(run);
            }
            run.clear();
        };
        for (std::size_t row = 0; row < group.rows; ++row) {
            double x = x_at(group, sweep, row), y = ys[row];
            if (!std::isfinite(x) || !std::isfinite(y)) {
                flush();
                continue;
            }
            run.append(QPointF(px(x), py(y)));
        }
        // The last run is not ended by a gap and would be lost without this call.
        flush();
    }
    painter.restore();

    // Legend, top right inside the plot.
    if (series.empty()) return;
    // With 10 series the legend has 8 rows: seven names and, in the eighth, three dots for the
    // rest.
    int rows = static_cast<int>(std::min<std::size_t>(series.size(), kLegendRowsShown));
    int width = 0;
    // A little slack: eliding at the exact advance may drop the last letter.
    for (int k = 0; k < rows; ++k) width = std::max(width, metrics.horizontalAdvance(series[k].name) + 3);
    // Long names are elided rather than letting the legend cover more than about half of the
    // plot's width.
    width = std::min(width, plot.width() / 2);
    QRect legend(plot.right() - width - 26, plot.top() + 4, width + 22, rows * metrics.height() + 4);
    painter.setPen(QColor(180, 180, 180));
    painter.setBrush(QColor(255, 255, 255, 220));
    painter.drawRect(legend);
    for (int k = 0; k < rows; ++k) {
        int y = legend.top() + 2 + k * metrics.height() + metrics.height() / 2;
        painter.setPen(QPen(kLineColors[k % 8], 2));
        painter.drawLine(legend.left() + 3, y, legend.left() + 15, y);
        painter.setPen(Qt::black);
        QString name = k == rows - 1 && series.size() > static_cast<std::size_t>(rows) ? QString("...")
                                                                                       : series[k].name;
        painter.drawText(QRect(legend.left() + 18, y - metrics.height() / 2, width + 2, metrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(name, Qt::ElideRight, width));
    }
}

}  // namespace

// Takes the first of 1, 2, 5 and 10 times the power of ten that is not below the raw step. For 3
// to 10 with target 5 the raw step is 1.4, the step becomes 2 and the ticks are 4, 6, 8 and 10.
std::vector<double> nice_ticks(double low, double high, int target) {
    std::vector<double> ticks;
    // Written as a negation so that a NaN bound is refused too; an empty or reversed range gives
    // no ticks.
    if (!(high > low) || !std::isfinite(low) || !std::isfinite(high) || target < 1) return ticks;
    double raw = (high - low) / target;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * power;
        if (step >= raw) break;
    }
    // The small tolerance keeps a tick that lies on the lower bound when the division comes out
    // slightly above a whole number.
    double first = std::ceil(low / step - 1e-9) * step;
    // The upper bound has the same tolerance. The cap of 100 ends the loop even where the step is
    // too small to change t at its magnitude.
    for (double t = first; t <= high + step * 1e-9 && ticks.size() < 100; t += step) ticks.push_back(t);
    return ticks;
}

void render_data_set(QPainter &painter, const QRect &area, const DataSet &set) {
    painter.save();
    QFont font("DejaVu Sans");
    // Set in pixels, not points, because the margins are fixed in pixels and the text has to fit
    // them at whatever resolution the device has.
    font.setPixelSize(kFontPixels);
    painter.setFont(font);
    painter.fillRect(area, Qt::white);
    if (set.groups.empty()) {
        painter.setPen(Qt::gray);
        painter.drawText(area, Qt::AlignCenter, "no data");
        painter.restore();
        return;
    }
    int n = static_cast<int>(set.groups.size());
    // Nearly square grid: 5 groups give 3 columns and 2 rows, with the last cell left empty.
    int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    int rows = (n + columns - 1) / columns;
    // Whole-number division: an area 640 wide in 3 columns gives panels of 213 and leaves one
    // white pixel column at the right.
    int w = area.width() / columns, h = area.height() / rows;
    for (int i = 0; i < n; ++i) {
        QRect panel(area.left() + (i % columns) * w, area.top() + (i / columns) * h, w, h);
        draw_panel(painter, panel, set.groups[static_cast<std::size_t>(i)], static_cast<std::size_t>(i));
    }
    painter.restore();
}

QImage render_image(const DataSet &set, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    render_data_set(painter, image.rect(), set);
    // Ends painting before the image is returned, so no painter is still active on it.
    painter.end();
    return image;
}

}  // namespace zuvovaz
