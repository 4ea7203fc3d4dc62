// display_window.h -- one window of the data display: a file shown as a
// table of its columns when it is one, else as its text.
#pragma once

#include <QMainWindow>

#include <string>

#include "data_file.h"

class QStackedWidget;
class QTableView;
class QPlainTextEdit;
class QLabel;

namespace vantixdds {

class DisplayWindow : public QMainWindow {
  public:
    explicit DisplayWindow(int number);
    int number() const { return number_; }
    void show_file(const DataFile &file);
    // summary is what the window shows, read back from its widgets:
    // "empty", "table ROWSxCOLUMNS PATH" or "text LINES PATH".
    std::string summary() const;

  private:
    int number_;
    std::string path_;
    QLabel *comments_;
    QStackedWidget *stack_;
    QTableView *table_;
    QPlainTextEdit *text_;
};

}  // namespace vantixdds
