// plot_window.cpp -- the window: title from the bench and analysis kind,
// contents painted by the plot renderer at the window's size.
#include "plot_window.h"

#include <QPainter>

#include "plot_renderer.h"
#include "png_output.h"

namespace zuvovaz {

PlotWindow::PlotWindow() {
    resize(kDefaultPngWidth, kDefaultPngHeight);
    setWindowTitle("zuvovaz");
}

void PlotWindow::set_data_set(const DataSet *set) {
    set_ = set;
    QString title = "zuvovaz";
    if (set && !set->bench.empty())
        title += QString(" - %1 (%2)").arg(QString::fromStdString(set->bench), QString::fromStdString(set->mode));
    setWindowTitle(title);
    update();
}

void PlotWindow::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    static const DataSet kNothing;
    render_data_set(painter, rect(), set_ ? *set_ : kNothing);
}

}  // namespace zuvovaz
