// graphics_session.h -- what the graphics server does with its requests:
// the window commands, SAVE and LOAD of the data set, the directory change,
// and the data set that a finished stream delivers.
#pragma once

#include <functional>
#include <string>

#include "data_set.h"
#include "plot_window.h"
#include "png_output.h"
#include "stream_parser.h"

namespace zuvovaz {

class GraphicsSession {
  public:
    using Log = std::function<void(const std::string &)>;

    GraphicsSession(PlotWindow *window, PngOutput png, Log log);

    // command answers one CMD: true for DONE, false for ERROR, the text in
    // *answer either way.
    bool command(const std::string &text, std::string *answer);
    // data takes a DATA packet that came outside a stream.
    void data(const std::string &text);
    // stream_ended takes a stream at its END: end_text "DATA_ERROR" (or a
    // stream the parser refused) discards it and keeps the shown data set;
    // otherwise the new data set replaces it.  True when it was taken.
    bool stream_ended(StreamParser &parser, const std::string &end_text);
    // stream_lost drops a stream whose sender went away before its END.
    void stream_lost(const std::string &why);

    const DataSet &data_set() const { return set_; }

  private:
    void show(DataSet set);
    bool window_command(const std::string &keyword, const std::string &argument, std::string *answer);
    bool save(const std::string &name, std::string *answer);
    bool load(const std::string &name, std::string *answer);
    bool change_directory(const std::string &directory);

    PlotWindow *window_;
    PngOutput png_;
    Log log_;
    DataSet set_;
    std::string file_;     // the file last saved or loaded
    std::string picture_;  // the picture last written
};

}  // namespace zuvovaz
