// zuvovaz_graphics_session_test.cpp -- the graphics server's requests on a
// real window: each command gets DONE or ERROR with a text, a discarded or
// refused stream keeps the shown set, SAVE and LOAD round-trip, and every
// new plot is written as the next picture.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include "graphics_session.h"
#include "zuvovaz_stream_lines.h"

namespace {

using namespace zuvovaz_test;

// Drives a graphics session the way the server would, with whole streams, commands and loose data
// lines, against a real plot window and a temporary picture directory. Accepted streams replace
// the shown data set and produce a numbered picture; refused ones only add to the log. The tests
// therefore watch four things together: the returned flag, the answer text, the log and the files
// on disk. Each test builds its own fixture, so picture numbers start again at plot-0001.png.
struct Session {
    QTemporaryDir dir;
    zuvovaz::PlotWindow window;
    std::vector<std::string> log;
    // Must stay the last data member: its initializer uses dir, window and log, and members are
    // built in declaration order. Destruction runs in reverse, so the session goes before the
    // window and log it refers to, and the directory is removed last.
    zuvovaz::GraphicsSession session{&window, zuvovaz::PngOutput(dir.path().toStdString(), QSize(160, 120)),
                                     [this](const std::string &s) { log.push_back(s); }};

    // Results of item() are ignored on purpose. A refusal stays recorded in the parser, and
    // stream_ended has to notice it and report it. A non-empty end_text stands for a stream that
    // the sender gave up, which must be discarded even if its items are all valid.
    bool stream(const std::vector<std::string> &lines, const std::string &end_text = "") {
        zuvovaz::StreamParser parser;
        for (const std::string &l : lines) parser.item(l);
        return session.stream_ended(parser, end_text);
    }
    std::string path(const char *name) const { return dir.filePath(name).toStdString(); }
};

// Yields 12 items: two for the stream start, seven for the group header, two records and the
// closing GRAPHICS_MGEND. Tests that edit the list or check an item number depend on that count.
std::vector<std::string> good_stream(const std::string &caption) {
    std::vector<std::string> lines = stream_start();
    for (const std::string &l : group_header(caption, {{"y", "TYPE_DOUBLE"}})) lines.push_back(l);
    lines.push_back("GRAPHICS_DATA " + dbl(1) + " " + dbl(2));
    lines.push_back("GRAPHICS_DATA " + dbl(2) + " " + dbl(3));
    lines.push_back("GRAPHICS_MGEND");
    return lines;
}

TEST(ZuvovazSession, EveryCommandIsAnsweredWithATextTheClientCanShow) {
    Session s;
    struct Case {
        const char *command;
        bool done;
        const char *answer;
    };
    // The cases share one session and run in order. Saving fails with "no data set to save"
    // because no stream has been shown. Window names 1 and all are accepted, 2 and main are not.
    const Case cases[] = {
        {"GRAPHICS_OPEN", true, "window open"},
        {"GRAPHICS_CLOSE", true, "window closed"},
        {"GRAPHICS_CLOSE 1", true, "window closed"},
        {"UNMAP_WIN all", true, "window minimized"},
        {"MAP_WIN", true, "window restored"},
        {"GRAPHICS_CLEAR", true, "plot cleared"},
        {"GRAPHICS_CLOSE 2", false, "GRAPHICS_CLOSE: no such window: 2"},
        {"MAP_WIN main", false, "MAP_WIN: no such window: main"},
        {"GRAPHICS_PRINT", false, "unknown command: GRAPHICS_PRINT"},
        {"", false, "empty command"},
        {"GRAPHICS_SAVE ", false, "GRAPHICS_SAVE needs a file name"},
        {"GRAPHICS_LOAD ", false, "GRAPHICS_LOAD needs a file name"},
        {"GRAPHICS_SAVE /nonexistent/x.json", false, "GRAPHICS_SAVE: no data set to save"},
        {"GRAPHICS_LOAD /nonexistent/x.json", false, "GRAPHICS_LOAD: cannot load /nonexistent/x.json: "},
    };
    for (const Case &c : cases) {
        std::string answer;
        EXPECT_EQ(s.session.command(c.command, &answer), c.done) << c.command;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It leaves open the system's own wording after the failed load's final colon.
        EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << c.command << ": " << answer;
    }
    // The early GRAPHICS_CLOSE cases closed the window, so a later command must have shown it
    // again.
    EXPECT_TRUE(s.window.isHidden() == false);
}

TEST(ZuvovazSession, DiscardedAndRefusedStreamsKeepTheShownDataSet) {
    Session s;
    ASSERT_TRUE(s.stream(good_stream("kept")));
    EXPECT_FALSE(s.stream(good_stream("discarded"), "DATA_ERROR"));
    std::vector<std::string> bad = good_stream("refused");
    // Inserted before GRAPHICS_MGEND, the short record becomes item 12, the number the log is
    // checked for below. It carries one value where the group has two fields, freq and y.
    bad.insert(bad.end() - 1, "GRAPHICS_DATA " + dbl(3));
    EXPECT_FALSE(s.stream(bad));
    std::vector<std::string> unfinished = good_stream("unfinished");
    // Dropping GRAPHICS_MGEND leaves every remaining item valid, so the fault shows only when the
    // stream ends.
    unfinished.pop_back();
    EXPECT_FALSE(s.stream(unfinished));
    ASSERT_EQ(s.session.data_set().groups.size(), 1u);
    EXPECT_EQ(s.session.data_set().groups[0].caption, "kept");
    // Exactly one log line per stream, in order, which lets the checks below pick them by index.
    ASSERT_EQ(s.log.size(), 4u);
    EXPECT_NE(s.log[0].find("plot written to"), std::string::npos) << s.log[0];
    EXPECT_NE(s.log[1].find("DATA_ERROR"), std::string::npos) << s.log[1];
    EXPECT_NE(s.log[2].find("data set refused: item 12: GRAPHICS_DATA has 1 values"), std::string::npos) << s.log[2];
    EXPECT_NE(s.log[3].find("inside a measurement group"), std::string::npos) << s.log[3];
    // Only the accepted stream became a picture.
    EXPECT_EQ(QDir(s.dir.path()).entryList({"*.png"}), QStringList{"plot-0001.png"});
}

TEST(ZuvovazSession, SaveAndLoadRoundTripAndEachNewPlotIsTheNextPicture) {
    Session s;
    ASSERT_TRUE(s.stream(good_stream("first")));
    std::string answer;
    ASSERT_TRUE(s.session.command("GRAPHICS_SAVE " + s.path("one.json"), &answer)) << answer;
    EXPECT_EQ(answer, s.path("one.json"));
    ASSERT_TRUE(s.stream(good_stream("second")));
    // An empty name saves to the file last used.
    ASSERT_TRUE(s.session.command("GRAPHICS_SAVE ", &answer)) << answer;
    EXPECT_EQ(answer, s.path("one.json"));
    ASSERT_TRUE(s.session.command("GRAPHICS_CLEAR", &answer));
    EXPECT_TRUE(s.session.data_set().groups.empty());
    ASSERT_TRUE(s.session.command("GRAPHICS_LOAD " + s.path("one.json"), &answer)) << answer;
    ASSERT_EQ(s.session.data_set().groups.size(), 1u);
    // The caption proves that the save without a name overwrote one.json, which until then held
    // "first".
    EXPECT_EQ(s.session.data_set().groups[0].caption, "second");
    EXPECT_EQ(s.session.data_set().groups[0].columns[1].numbers, (std::vector<double>{2, 3}));
    // stream, stream, clear, load: four pictures, each complete.
    QStringList pictures = QDir(s.dir.path()).entryList({"*.png"});
    // QDir sorts by name by default, and the zero-padded numbers make that the order of writing.
    EXPECT_EQ(pictures, (QStringList{"plot-0001.png", "plot-0002.png", "plot-0003.png", "plot-0004.png"}));
    QImage last(s.dir.filePath("plot-0004.png"));
    EXPECT_EQ(last.size(), QSize(160, 120));
    ASSERT_TRUE(s.session.command("GRAPHICS_OPEN", &answer));
    EXPECT_EQ(answer, "window open, picture " + s.path("plot-0004.png"));
    // A file that is not a data set changes nothing.
    { QFile f(s.dir.filePath("junk.json")); f.open(QIODevice::WriteOnly); f.write("{\"format\": 1}"); }
    EXPECT_FALSE(s.session.command("GRAPHICS_LOAD " + s.path("junk.json"), &answer));
    EXPECT_NE(answer.find("not a data set file"), std::string::npos) << answer;
    EXPECT_EQ(s.session.data_set().groups[0].caption, "second");
}

TEST(ZuvovazSession, SaveToAPngNameWritesThePictureWhichCannotBeLoaded) {
    Session s;
    ASSERT_TRUE(s.stream(good_stream("pictured")));
    std::string answer;
    // The upper-case ending checks that the picture format is recognised whatever the case of the
    // name.
    ASSERT_TRUE(s.session.command("GRAPHICS_SAVE " + s.path("shot.PNG"), &answer)) << answer;
    EXPECT_EQ(answer, s.path("shot.PNG"));
    QImage shot(QString::fromStdString(s.path("shot.PNG")), "png");
    EXPECT_EQ(shot.size(), QSize(160, 120));
    // The saved picture must match, pixel for pixel, the one written when the stream was accepted.
    EXPECT_EQ(shot, QImage(s.dir.filePath("plot-0001.png")));
    EXPECT_FALSE(s.session.command("GRAPHICS_LOAD " + s.path("shot.PNG"), &answer));
    EXPECT_EQ(answer, "GRAPHICS_LOAD: " + s.path("shot.PNG") + " is a picture; only data set files can be loaded");
    EXPECT_EQ(s.session.data_set().groups[0].caption, "pictured");
}

TEST(ZuvovazSession, ADirectoryChangeMakesRelativeNamesLandThere) {
    Session s;
    // The working directory belongs to the whole process, so it is remembered here and put back at
    // the end; later tests would otherwise inherit a directory that is deleted with s.
    QString before = QDir::currentPath();
    ASSERT_TRUE(s.stream(good_stream("g")));
    s.session.data("CHDIR " + s.dir.path().toStdString());
    std::string answer;
    ASSERT_TRUE(s.session.command("GRAPHICS_SAVE relative.json", &answer)) << answer;
    EXPECT_EQ(answer, s.path("relative.json"));
    // There is no answer to return for a data line, so a failed change can be seen only in the
    // log.
    s.session.data("CHDIR /nonexistent/dir");
    EXPECT_NE(s.log.back().find("CHDIR /nonexistent/dir: No such file or directory"), std::string::npos) << s.log.back();
    s.session.data("SOMETHING else");
    EXPECT_NE(s.log.back().find("DATA outside a stream ignored"), std::string::npos);
    QDir::setCurrent(before);
}

TEST(ZuvovazSession, PictureSizeSettingIsCheckedAndFallsBackToTheDefault) {
    QSize size;
    EXPECT_TRUE(zuvovaz::parse_png_size("320x240", &size));
    EXPECT_EQ(size, QSize(320, 240));
    // 10x10 and 9000x100 are well formed and fail on their size alone; the others fail on their
    // form, including a trailing x, a sign and an inner blank.
    for (const char *bad : {"", "320", "320x", "x240", "320x240x", "-320x240", "10x10", "9000x100", "320 x240"})
        EXPECT_FALSE(zuvovaz::parse_png_size(bad, &size)) << bad;
    qputenv("KIRV_ZUVOVAZ_PNG_SIZE", "huge");
    // With no directory set, whether pictures are enabled depends only on the flag passed to
    // from_environment: true enables them, false does not.
    qunsetenv("KIRV_ZUVOVAZ_PNG_DIR");
    std::string warning;
    zuvovaz::PngOutput offscreen = zuvovaz::PngOutput::from_environment(true, &warning);
    EXPECT_TRUE(offscreen.enabled());
    EXPECT_EQ(offscreen.size(), QSize(640, 480));
    EXPECT_NE(warning.find("\"huge\" is not WIDTHxHEIGHT"), std::string::npos) << warning;
    qunsetenv("KIRV_ZUVOVAZ_PNG_SIZE");
    EXPECT_FALSE(zuvovaz::PngOutput::from_environment(false, &warning).enabled()) << "a display and no directory: no pictures";
}

}  // namespace
