// plot_renderer.h -- draws a data set: one panel per measurement group with
// axes, ticks and one polyline per dependent variable against the group's
// sweep variable; missing values break the lines.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSize>

#include <vector>

#include "data_set.h"

namespace zuvovaz {

// The colours of the dependent variables, in field order (repeating).
extern const QColor kLineColors[8];

// nice_ticks gives the tick values for [low, high]: steps of 1, 2 or 5
// times a power of ten, about target of them, all inside the range.
std::vector<double> nice_ticks(double low, double high, int target);

// render_data_set paints set into area of painter's device.
void render_data_set(QPainter &painter, const QRect &area, const DataSet &set);

// render_image paints set on a white image of the given size.
QImage render_image(const DataSet &set, QSize size);

}  // namespace zuvovaz
