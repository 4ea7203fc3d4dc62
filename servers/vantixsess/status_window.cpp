// status_window.cpp -- the widgets of the status window and what each
// request changes in them.
#include "status_window.h"

#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>

namespace vantixsess {
namespace {

// Keeps one tab per session and turns each request into changes of that tab's widgets. A session
// must be opened first: the other session requests look it up by client and number through find,
// and fail there without touching anything. The map owns the session records, while Qt's parent
// tree owns the widgets, so a record holds plain pointers that must go when their widgets do. Text
// is UTF-8 in std::string outside and QString inside the widgets. The describe method reads the
// result back from the widgets themselves, so what display stores in them is also what it reports.
QString q(const std::string &text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string s(const QString &text) { return text.toUtf8().toStdString(); }

const char *kind_word(DisplayKind kind) {
    switch (kind) {
    case DisplayKind::Warning: return "warning";
    case DisplayKind::Progress: return "progress";
    case DisplayKind::Info: return "info";
    }
    return "";
}

// A progress value is a percentage ("40", "40%", "12.5"), or a count
// ("3/8"); anything else is shown as text with a busy bar.  -1: no value.
int percentage(const std::string &text) {
    std::string t = text;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    // Trailing spaces are already gone, so "40% " has become "40%" and now "40". A lone "%" ends
    // up empty and counts as no value.
    if (!t.empty() && t.back() == '%') t.pop_back();
    if (t.empty()) return -1;
    char *end = nullptr;
    std::size_t slash = t.find('/');
    if (slash != std::string::npos) {
        std::string done_text = t.substr(0, slash), total_text = t.substr(slash + 1);
        double done = std::strtod(done_text.c_str(), &end);
        // strtod stops at the first character it cannot use, so anything left at end means the
        // part was not purely a number.
        if (done_text.empty() || *end) return -1;
        double total = std::strtod(total_text.c_str(), &end);
        // The negated comparisons also refuse NaN, which strtod accepts as a word, and a total of
        // zero is turned away before the division. "3/8" passes and gives 37.5, rounded to 38.
        if (total_text.empty() || *end || !(total > 0) || !(done >= 0) || done > total) return -1;
        return static_cast<int>(std::lround(100.0 * done / total));
    }
    double value = std::strtod(t.c_str(), &end);
    if (*end || !(value >= 0.0) || value > 100.0) return -1;
    return static_cast<int>(std::lround(value));
}

}  // namespace

// The record lives in sessions_, but the widgets belong to page and the row items to the progress
// tree. Deleting page therefore invalidates every pointer here.
struct StatusWindow::Session {
    std::string client, label;
    int number = 0;
    bool ended = false;
    QWidget *page = nullptr;
    QTreeWidget *messages = nullptr;
    QTreeWidget *progress = nullptr;
    std::map<std::string, QTreeWidgetItem *> rows;  // progress rows by their label
};

StatusWindow::StatusWindow() : tabs_(new QTabWidget(this)) {
    setWindowTitle("vantixsess");
    setCentralWidget(tabs_);
    resize(720, 420);
}

// Defined here because the map's unique_ptr needs the complete Session type to destroy it, and the
// header only declares that type.
StatusWindow::~StatusWindow() = default;

// The returned pointer stays owned by the map and is good until close_session erases the entry.
// *error is written only when the session is missing.
StatusWindow::Session *StatusWindow::find(const std::string &client, int number, std::string *error) {
    auto it = sessions_.find({client, number});
    if (it == sessions_.end()) {
        *error = "no session " + std::to_string(number) + " is open for " + client;
        return nullptr;
    }
    return it->second.get();
}

// Rebuilds the whole title from the record, for example "lab #3 (ended)". The page must already be
// in the tab widget, since the tab is found by its page.
void StatusWindow::retitle(Session &session) {
    QString title = q(session.label) + " #" + QString::number(session.number);
    if (session.ended) title += " (ended)";
    tabs_->setTabText(tabs_->indexOf(session.page), title);
}

bool StatusWindow::open_session(const std::string &client, const std::string &label, int number,
                                std::string *error) {
    // Opening again an open session is harmless: it is only shown.
    if (sessions_.count({client, number})) return show_session(client, number, error);
    // Checked after the duplicate test, so a session that is already open can still be shown when
    // the window is full.
    if (sessions_.size() >= kMaxSessions) {
        *error = "too many sessions (" + std::to_string(kMaxSessions) + ")";
        return false;
    }
    auto session = std::make_unique<Session>();
    session->client = client;
    session->label = label;
    session->number = number;
    session->page = new QSplitter(Qt::Vertical);
    session->progress = new QTreeWidget(session->page);
    session->progress->setHeaderLabels({"Task", "Progress", "Detail"});
    session->progress->setRootIsDecorated(false);
    session->progress->setColumnWidth(0, 180);
    session->progress->setColumnWidth(1, 220);
    session->messages = new QTreeWidget(session->page);
    session->messages->setHeaderLabels({"Time", "Kind", "Message", "Detail"});
    session->messages->setRootIsDecorated(false);
    session->messages->setColumnWidth(2, 260);
    // Most of the page for the messages, which grow; progress rows are few.
    static_cast<QSplitter *>(session->page)->setSizes({120, 300});
    // The tab starts without a title because retitle needs the page's index. Adding the page also
    // gives it a parent, which it did not have until now.
    tabs_->addTab(session->page, QString());
    retitle(*session);
    tabs_->setCurrentWidget(session->page);
    // The move leaves the local pointer empty, so every use of it has to come before this line.
    sessions_[{client, number}] = std::move(session);
    bring_to_front();
    return true;
}

// The three texts depend on kind: label, value and detail for progress, otherwise the message and
// two details.
bool StatusWindow::display(const std::string &client, int number, DisplayKind kind,
                           const std::array<std::string, 3> &texts, std::string *error) {
    Session *session = find(client, number, error);
    if (!session) return false;
    if (kind == DisplayKind::Progress) {
        // One row per label, changed in place by every later report.
        QTreeWidgetItem *&row = session->rows[texts[0]];
        // A label seen for the first time has just created a null entry in the map. row refers to
        // that entry, so the assignment below also records the item for later reports.
        if (!row) {
            row = new QTreeWidgetItem(session->progress, {q(texts[0]), QString(), QString()});
            session->progress->setItemWidget(row, 1, new QProgressBar());
        }
        auto *bar = static_cast<QProgressBar *>(session->progress->itemWidget(row, 1));
        int value = percentage(texts[1]);
        if (value >= 0) {
            // The range is set again each time because an earlier report may have left the bar
            // busy. A count keeps its own text, so "3/8" is shown as such over a bar at 38.
            bar->setRange(0, 100);
            bar->setValue(value);
            bar->setFormat(texts[1].find('/') != std::string::npos ? q(texts[1]) : QStringLiteral("%p%"));
        } else {
            // An empty range makes Qt draw a busy bar, and describe recognises that state by the
            // maximum of 0.
            bar->setRange(0, 0);
            bar->setFormat(q(texts[1]));
        }
        bar->setTextVisible(true);
        row->setData(1, Qt::UserRole, q(texts[1]));
        row->setText(2, q(texts[2]));
    } else {
        QString detail = q(texts[1]);
        if (!texts[2].empty()) detail += (detail.isEmpty() ? "" : " ") + q(texts[2]);
        auto *item = new QTreeWidgetItem(session->messages, {QDateTime::currentDateTime().toString("HH:mm:ss"),
                                                             kind_word(kind), q(texts[0]), detail});
        // Column 3 shows both details joined by a blank, so they are also stored separately for
        // describe to print them apart.
        item->setData(2, Qt::UserRole, q(texts[1]));
        item->setData(3, Qt::UserRole, q(texts[2]));
        if (kind == DisplayKind::Warning) {
            for (int c = 0; c < 4; ++c) item->setForeground(c, QColor(0xb0, 0x30, 0x00));
        }
        while (session->messages->topLevelItemCount() > kMaxLines) delete session->messages->takeTopLevelItem(0);
        // Done after trimming. The new item is the last one, so it is never among the old lines
        // removed from the top.
        session->messages->scrollToItem(item);
    }
    bring_to_front();
    return true;
}

bool StatusWindow::clear(const std::string &client, int number, std::string *error) {
    Session *session = find(client, number, error);
    if (!session) return false;
    session->messages->clear();
    session->progress->clear();
    // Clearing the tree deleted the items, so the map must be emptied too. Otherwise the next
    // report with a known label would use a dangling pointer.
    session->rows.clear();
    return true;
}

bool StatusWindow::show_session(const std::string &client, int number, std::string *error) {
    Session *session = find(client, number, error);
    if (!session) return false;
    tabs_->setCurrentWidget(session->page);
    // Shows the window even when to_front_ is off, in which case bring_to_front does nothing.
    show();
    bring_to_front();
    return true;
}

bool StatusWindow::close_session(const std::string &client, int number, std::string *error) {
    Session *session = find(client, number, error);
    if (!session) return false;
    delete session->page;  // the tab goes with its page
    // Comes last because session points into this entry and was still needed to reach the page.
    sessions_.erase({client, number});
    return true;
}

void StatusWindow::set_mapped(bool mapped) {
    if (mapped) {
        show();
        bring_to_front();
    } else {
        hide();
    }
}

void StatusWindow::set_map_to_front(bool on) { to_front_ = on; }

// With the flag off a request leaves the window as it is, hidden or behind others. With it on,
// even a hidden window appears.
void StatusWindow::bring_to_front() {
    if (!to_front_) return;
    show();
    raise();
    activateWindow();
}

void StatusWindow::client_ended(const std::string &client) {
    for (auto &[key, session] : sessions_) {
        // Ended sessions stay in the map with their tabs, so their messages can still be read
        // until close_session.
        if (key.first != client || session->ended) continue;
        session->ended = true;
        retitle(*session);
    }
}

void StatusWindow::note(const std::string &text) {
    // Null when there are no tabs. No session matches then, and the text goes to the status bar.
    auto *current = tabs_->currentWidget();
    for (auto &[key, session] : sessions_) {
        if (session->page != current) continue;
        auto *item = new QTreeWidgetItem(session->messages, {QDateTime::currentDateTime().toString("HH:mm:ss"),
                                                             "server", q(text), QString()});
        while (session->messages->topLevelItemCount() > kMaxLines) delete session->messages->takeTopLevelItem(0);
        session->messages->scrollToItem(item);
        return;
    }
    statusBar()->showMessage(q(text));
}

void StatusWindow::flush() {
    // repaint draws at once, while update would wait for the event loop.
    if (isVisible()) repaint();
}

std::string StatusWindow::describe() const {
    std::string out = std::string("window ") + (isVisible() ? "mapped" : "unmapped") + " front " +
                      (to_front_ ? "on" : "off") + "\n";
    for (int t = 0; t < tabs_->count(); ++t) {
        QWidget *page = tabs_->widget(t);
        const Session *session = nullptr;
        // The outer loop follows the tab order, but the map is ordered by client and number, so
        // each page is matched to its session by search.
        for (const auto &[key, candidate] : sessions_)
            if (candidate->page == page) session = candidate.get();
        if (!session) continue;
        out += "session " + session->client + " " + std::to_string(session->number) + " \"" +
               s(tabs_->tabText(t)) + "\"" + (tabs_->currentIndex() == t ? " current" : "") + "\n";
        for (int i = 0; i < session->progress->topLevelItemCount(); ++i) {
            QTreeWidgetItem *row = session->progress->topLevelItem(i);
            auto *bar = static_cast<QProgressBar *>(session->progress->itemWidget(row, 1));
            std::string value =
                bar->maximum() == 0 ? "busy " + s(bar->format()) : std::to_string(bar->value()) + "%";
            out += "  progress " + s(row->text(0)) + "|" + value + "|" + s(row->text(2)) + "\n";
        }
        for (int i = 0; i < session->messages->topLevelItemCount(); ++i) {
            QTreeWidgetItem *item = session->messages->topLevelItem(i);
            out += "  " + s(item->text(1)) + " " + s(item->text(2)) + "|" + s(item->data(2, Qt::UserRole).toString()) +
                   "|" + s(item->data(3, Qt::UserRole).toString()) + "\n";
        }
    }
    return out;
}

}  // namespace vantixsess
