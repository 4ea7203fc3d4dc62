// display_window.cpp -- the widgets of a data display window.
#include "display_window.h"

#include <QAbstractTableModel>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace vantixdds {
namespace {

// Builds a window that shows a loaded file either as a table or as plain text. The constructor
// stacks three pages: a placeholder, the table and the text. show_file fills the fitting page,
// brings it to the front and puts the file's comments above it; summary then works out what is
// shown from the current page, so the two must agree on which widget means what. File text is
// taken as UTF-8 on its way into Qt.
QString q(const std::string &text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// TableModel hands the view the cells it paints, so that a large table
// costs no widget per cell.
class TableModel : public QAbstractTableModel {
  public:
    // Copies the header and rows, because the DataFile is a local of the command that loaded it
    // and is gone before the view next paints.
    TableModel(const DataFile &file, QObject *parent)
        : QAbstractTableModel(parent), header_(file.header), rows_(file.rows) {}
    int rowCount(const QModelIndex &parent) const override {
        // A valid parent is a cell, and cells of a flat table have no children; Qt expects 0 for
        // them.
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex &parent) const override {
        // The first row speaks for all of them, since parse_table accepts only rows of equal
        // width. data relies on this when it indexes a row by column.
        return parent.isValid() || rows_.empty() ? 0 : static_cast<int>(rows_.front().size());
    }
    QVariant data(const QModelIndex &index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid()) return {};
        // Shows ten significant digits: 3.14159265358979 appears as 3.141592654.
        return QString::number(rows_[index.row()][index.column()], 'g', 10);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role != Qt::DisplayRole) return {};
        if (orientation == Qt::Horizontal && section < static_cast<int>(header_.size())) return q(header_[section]);
        // Rows, and columns without a name, are numbered from 1.
        return section + 1;
    }

  private:
    std::vector<std::string> header_;
    std::vector<std::vector<double>> rows_;
};

}  // namespace

DisplayWindow::DisplayWindow(int number)
    : number_(number), comments_(new QLabel), stack_(new QStackedWidget), table_(new QTableView),
      text_(new QPlainTextEdit) {
    // The widgets are created without a parent. The layout, the stack and setCentralWidget adopt
    // them, so they are deleted with the window.
    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    comments_->setWordWrap(true);
    // Forces plain text, as QLabel would otherwise guess the format and render a comment that
    // looks like HTML.
    comments_->setTextFormat(Qt::PlainText);
    comments_->hide();
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The first page added becomes the current one, so this placeholder shows until show_file
    // runs, and summary answers "empty" meanwhile.
    stack_->addWidget(new QLabel("(no file)"));
    stack_->addWidget(table_);
    stack_->addWidget(text_);
    layout->addWidget(comments_);
    layout->addWidget(stack_);
    setCentralWidget(central);
    setWindowTitle(QString("vantixdds %1").arg(number_));
    resize(640, 480);
}

void DisplayWindow::show_file(const DataFile &file) {
    path_ = file.path;
    setWindowTitle(QString("vantixdds %1: %2").arg(number_).arg(q(file.path)));
    QStringList notes;
    for (const std::string &c : file.comments) notes << q(c).trimmed();
    comments_->setText(notes.join('\n'));
    comments_->setVisible(!notes.isEmpty());
    if (file.is_table()) {
        // The view starts on an empty model of Qt's own, which is not ours
        // to delete; the models this window made are its children.
        QAbstractItemModel *old_model = table_->model();
        // setModel gives the view a new selection model without deleting the old one, so both old
        // pointers are fetched before the call and freed after it. Otherwise they would pile up
        // until the window closes.
        QItemSelectionModel *old_selection = table_->selectionModel();
        table_->setModel(new TableModel(file, table_));
        delete old_selection;
        if (old_model && old_model->parent() == table_) delete old_model;
        stack_->setCurrentWidget(table_);
    } else {
        text_->setPlainText(q(file.text));
        stack_->setCurrentWidget(text_);
    }
}

std::string DisplayWindow::summary() const {
    if (stack_->currentWidget() == table_)
        return "table " + std::to_string(table_->model()->rowCount({})) + "x" +
               std::to_string(table_->model()->columnCount({})) + " " + path_;
    // Blocks are counted, not DataFile::lines: a text "a\nb\n" has two lines but three blocks, the
    // last one empty.
    if (stack_->currentWidget() == text_)
        return "text " + std::to_string(text_->document()->blockCount()) + " " + path_;
    return "empty";
}

}  // namespace vantixdds
