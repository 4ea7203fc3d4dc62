// plot_window.h -- the server's one window: paints the current data set.
#pragma once

#include <QWidget>

#include "data_set.h"

namespace zuvovaz {

class PlotWindow : public QWidget {
  public:
    PlotWindow();
    // set_data_set shows set (the window keeps a reference; set must live
    // as long as the window shows it).
    void set_data_set(const DataSet *set);

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    const DataSet *set_ = nullptr;
};

}  // namespace zuvovaz
