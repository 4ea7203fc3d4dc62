// graphics_session.cpp -- the requests of the graphics server.  Window
// commands take an optional window argument: the server has one window,
// called "1" (or "all"); anything else is refused rather than ignored.
#include "graphics_session.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include <cerrno>
#include <cstring>

#include "data_set_file.h"

namespace zuvovaz {
namespace {

// Carries out the requests of the graphics server: a command is cut at its first blank into
// keyword and rest, then handed to saving, loading or the window. A finished stream, a loaded file
// and a clear all end in show, which replaces the current set, passes it to the window and writes
// the picture when that output is enabled. New data is completed elsewhere first, so a failed load
// or a refused stream leaves the shown set in place. Relative file names depend on the process
// directory, which clients can change.
void split(const std::string &text, std::string *keyword, std::string *rest) {
    std::size_t blank = text.find(' ');
    *keyword = text.substr(0, blank);
    *rest = blank == std::string::npos ? std::string() : text.substr(blank + 1);
}

// Resolved against the directory of this moment, so a later CHDIR does not change which file a
// remembered name means.
std::string absolute(const std::string &name) {
    return QFileInfo(QString::fromStdString(name)).absoluteFilePath().toStdString();
}

// Without a display there is nothing to raise (and Qt says so on stderr).
void bring_up(QWidget *window) {
    // showNormal also brings back a window that UNMAP_WIN has minimized.
    window->showNormal();
    if (QGuiApplication::platformName() != "offscreen") window->raise();
}

constexpr const char *kWindowCommands[] = {"GRAPHICS_OPEN", "GRAPHICS_CLOSE", "GRAPHICS_CLEAR", "UNMAP_WIN",
                                           "MAP_WIN"};

}  // namespace

GraphicsSession::GraphicsSession(PlotWindow *window, PngOutput png, Log log)
    : window_(window), png_(std::move(png)), log_(std::move(log)) {
    window_->set_data_set(&set_);
}

bool GraphicsSession::command(const std::string &text, std::string *answer) {
    std::string keyword, rest;
    split(text, &keyword, &rest);
    if (keyword == "GRAPHICS_SAVE") return save(rest, answer);
    if (keyword == "GRAPHICS_LOAD") return load(rest, answer);
    for (const char *word : kWindowCommands)
        if (keyword == word) return window_command(keyword, rest, answer);
    *answer = keyword.empty() ? "empty command" : "unknown command: " + keyword.substr(0, 80);
    return false;
}

bool GraphicsSession::window_command(const std::string &keyword, const std::string &argument, std::string *answer) {
    // No argument means the one window, just as "1" and "all" do.
    if (!argument.empty() && argument != "1" && argument != "all") {
        *answer = keyword + ": no such window: " + argument.substr(0, 80) + " (this server has one window, 1)";
        return false;
    }
    if (keyword == "GRAPHICS_OPEN") {
        bring_up(window_);
        *answer = "window open";
        if (!picture_.empty()) *answer += ", picture " + picture_;
    } else if (keyword == "GRAPHICS_CLOSE") {
        window_->hide();
        *answer = "window closed";
    } else if (keyword == "GRAPHICS_CLEAR") {
        // Clearing goes through show like any new set, so with picture output enabled a picture of
        // the empty plot is written too.
        show(DataSet());
        *answer = "plot cleared";
    } else if (keyword == "UNMAP_WIN") {
        window_->showMinimized();
        *answer = "window minimized";
    } else {
        // Only MAP_WIN is left here, since command passes on just the words of kWindowCommands.
        bring_up(window_);
        *answer = "window restored";
    }
    return true;
}

bool GraphicsSession::save(const std::string &name, std::string *answer) {
    // Without a name the last file is used again. After a save to plot.png, a bare GRAPHICS_SAVE
    // therefore writes the picture again, not the data.
    std::string path = name.empty() ? file_ : name;
    if (path.empty()) {
        *answer = "GRAPHICS_SAVE needs a file name (no data set was saved or loaded before)";
        return false;
    }
    if (set_.empty()) {
        *answer = "GRAPHICS_SAVE: no data set to save";
        return false;
    }
    // A name ending in .png saves the plot as a picture, any other the
    // data set itself.
    bool picture = QString::fromStdString(path).endsWith(".png", Qt::CaseInsensitive);
    std::string why;
    if (!(picture ? write_png(set_, png_.size(), path, &why) : save_data_set(set_, path, &why))) {
        *answer = "GRAPHICS_SAVE: cannot save to " + path + ": " + why;
        return false;
    }
    // Set only after success, so a failed save does not change where the next bare GRAPHICS_SAVE
    // goes.
    file_ = absolute(path);
    *answer = file_;
    log_((picture ? "plot saved to " : "data set saved to ") + file_);
    return true;
}

bool GraphicsSession::load(const std::string &name, std::string *answer) {
    if (name.empty()) {
        *answer = "GRAPHICS_LOAD needs a file name";
        return false;
    }
    if (QString::fromStdString(name).endsWith(".png", Qt::CaseInsensitive)) {
        *answer = "GRAPHICS_LOAD: " + name + " is a picture; only data set files can be loaded";
        return false;
    }
    // Loaded into a local set, so that a failure keeps both the shown data and file_.
    DataSet loaded;
    std::string why;
    if (!load_data_set(name, &loaded, &why)) {
        *answer = "GRAPHICS_LOAD: cannot load " + name + ": " + why;
        return false;
    }
    file_ = absolute(name);
    show(std::move(loaded));
    *answer = file_;
    log_("data set loaded from " + file_);
    return true;
}

bool GraphicsSession::change_directory(const std::string &directory) {
    // The directory belongs to the whole process, so later relative names in GRAPHICS_SAVE and
    // GRAPHICS_LOAD start from it.
    if (::chdir(directory.c_str()) == 0) return true;
    log_("CHDIR " + directory + ": " + std::strerror(errno));
    return false;
}

void GraphicsSession::data(const std::string &text) {
    std::string keyword, rest;
    split(text, &keyword, &rest);
    if (keyword == "CHDIR" && !rest.empty()) {
        change_directory(rest);
        return;
    }
    log_("DATA outside a stream ignored: " + text.substr(0, 80));
}

bool GraphicsSession::stream_ended(StreamParser &parser, const std::string &end_text) {
    // Directory changes are applied before the stream is judged, so they hold even when its data
    // set is discarded.
    for (const std::string &directory : parser.directories()) change_directory(directory);
    if (end_text == "DATA_ERROR") {
        log_("data set discarded: the client ended the stream with DATA_ERROR");
        return false;
    }
    // finish has to succeed before take is called below.
    if (!parser.finish()) {
        log_("data set refused: " + parser.error());
        return false;
    }
    show(parser.take());
    return true;
}

void GraphicsSession::stream_lost(const std::string &why) { log_("data set discarded: " + why); }

void GraphicsSession::show(DataSet set) {
    set_ = std::move(set);
    // The window is told after set_ has its new contents, although the address is the same as
    // before.
    window_->set_data_set(&set_);
    if (!png_.enabled()) return;
    std::string path, why;
    if (png_.write(set_, &path, &why)) {
        picture_ = path;
        log_("plot written to " + path);
    } else {
        // A failed picture is only logged. The new set stays shown, and picture_ keeps the earlier
        // path that GRAPHICS_OPEN reports.
        log_("cannot write the plot picture: " + why);
    }
}

}  // namespace zuvovaz
