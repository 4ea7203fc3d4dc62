// graphics_server_test.cpp -- the graphics server zuvovaz through its
// client and the real yav: the streamed data set is plotted (the picture
// matches the expected one, from text records and from binary records
// alike), SAVE/CLEAR/LOAD round-trip to the same picture, a stream ended
// with DATA_ERROR and a malformed one are discarded, and every command is
// answered.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "server_run.h"

namespace {

using kirv::test::ServerRun;

const char *kExpected = KIRV_SOURCE_DIR "/tests/data/zuvovaz_two_groups_320x240.png";

// start_paused runs the driver with -pause go (a FIFO it makes) and waits
// until the driver, in the middle of its stream, has reported its STREAMING
// line.
::testing::AssertionResult start_paused(ServerRun &run, const std::string &go) {
    if (::mkfifo(go.c_str(), 0600) != 0) return ::testing::AssertionFailure() << "mkfifo " << go << " failed";
    auto started = run.start({kirv::test::program_path("graphics_server_driver"), "-pause", go},
                             {{"QT_QPA_PLATFORM", "offscreen"}, {"KIRV_ZUVOVAZ_PNG_DIR", run.dir()}});
    if (!started) return started;
    if (!run.read_until("STREAMING ", kirv::test::deadline_in(ServerRun::kWait)) ||
        !run.read_until("\n", kirv::test::deadline_in(ServerRun::kWait)))
        return ::testing::AssertionFailure() << "no STREAMING line; report:\n" << run.report;
    return ::testing::AssertionSuccess();
}

// differing_pixels counts pixels whose colour differs by more than a
// quarter of the range in any channel.
long differing_pixels(const QImage &a, const QImage &b) {
    long count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 64 || std::abs(qGreen(p) - qGreen(q)) > 64 ||
                std::abs(qBlue(p) - qBlue(q)) > 64)
                ++count;
        }
    return count;
}

// The plotted lines are the saturated pixels; text, axes and grid are grey.
// Comparing them apart keeps the check strict for the data while a machine
// with other fonts only moves some grey pixels.
bool line_ink(QRgb p) {
    int high = std::max({qRed(p), qGreen(p), qBlue(p)}), low = std::min({qRed(p), qGreen(p), qBlue(p)});
    return high - low > 60;
}

struct Comparison {
    long line_pixels = 0;      // line pixels of the expected picture
    long line_mismatches = 0;  // pixels that are line in one picture only, or differ in colour
    long differing = 0;        // all pixels that differ
};

Comparison compare(const QImage &plotted, const QImage &expected) {
    Comparison c;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            QRgb p = plotted.pixel(x, y), q = expected.pixel(x, y);
            bool lp = line_ink(p), lq = line_ink(q);
            c.line_pixels += lq;
            if (lp != lq || (lp && (std::abs(qRed(p) - qRed(q)) > 64 || std::abs(qGreen(p) - qGreen(q)) > 64 ||
                                    std::abs(qBlue(p) - qBlue(q)) > 64)))
                ++c.line_mismatches;
        }
    c.differing = differing_pixels(plotted, expected);
    return c;
}

class GraphicsServer : public ::testing::TestWithParam<bool> {};

TEST_P(GraphicsServer, PlotsSavesLoadsAndDiscardsBadStreams) {
    const bool text_records = GetParam();
    ServerRun run("zuvovaz-e2e");
    std::vector<std::string> driver = {kirv::test::program_path("graphics_server_driver"), "-dir", run.dir()};
    if (text_records) driver.push_back("-yav_asciionly");
    ASSERT_TRUE(run.start(driver, {{"QT_QPA_PLATFORM", "offscreen"},
                                   {"KIRV_ZUVOVAZ_PNG_DIR", run.dir()},
                                   {"KIRV_ZUVOVAZ_PNG_SIZE", "320x240"}}));
    ASSERT_TRUE(run.finish());
    const std::string picture = run.dir() + "/plot-0001.png";
    EXPECT_EQ(run.line("MODE"), text_records ? "text" : "binary");
    EXPECT_EQ(run.line("OPEN"), "window open, picture " + picture);
    EXPECT_EQ(run.line("SAVE"), run.dir() + "/data set.json");
    EXPECT_EQ(run.line("CLEAR"), "plot cleared");
    EXPECT_EQ(run.line("LOAD"), run.dir() + "/data set.json");
    EXPECT_EQ(run.line("LOAD-ABSENT").rfind("GRAPHICS_LOAD: cannot load " + run.dir() + "/absent.json: ", 0), 0u)
        << run.line("LOAD-ABSENT");
    EXPECT_EQ(run.line("CLOSE-7"), "GRAPHICS_CLOSE: no such window: 7 (this server has one window, 1)");
    EXPECT_EQ(run.line("FROB"), "unknown command: GRAPHICS_FROB");
    EXPECT_EQ(run.line("EMPTY"), "empty command");
    // The discarded streams made no picture: the last is still the loaded set's.
    EXPECT_EQ(run.line("OPEN-AFTER"), "window open, picture " + run.dir() + "/plot-0003.png");
    QStringList pictures = QDir(QString::fromStdString(run.dir())).entryList({"plot-*.png"});
    EXPECT_EQ(pictures, (QStringList{"plot-0001.png", "plot-0002.png", "plot-0003.png"}));
    EXPECT_TRUE(run.yav.wait_log_contains("zuvovaz: data set discarded: the client ended the stream with DATA_ERROR"));
    EXPECT_TRUE(run.yav.wait_log_contains("zuvovaz: data set refused: item 4: GRAPHICS_BINARY has 2 bytes beyond"))
        << run.yav.log();

    QImage plotted(QString::fromStdString(picture));
    ASSERT_EQ(plotted.size(), QSize(320, 240));
    if (std::getenv("KIRV_UPDATE_EXPECTED_IMAGES") && !text_records) plotted.save(kExpected);
    QImage expected(kExpected);
    ASSERT_EQ(expected.size(), QSize(320, 240)) << kExpected;
    Comparison c = compare(plotted.convertToFormat(QImage::Format_RGB32), expected.convertToFormat(QImage::Format_RGB32));
    EXPECT_GT(c.line_pixels, 1000) << "the expected picture shows the lines";
    EXPECT_LT(c.line_mismatches, c.line_pixels / 50) << c.line_mismatches << " of " << c.line_pixels
                                                     << " line pixels differ from " << kExpected;
    EXPECT_LT(c.differing, 320 * 240 / 40) << c.differing << " pixels differ from " << kExpected;
    if (std::getenv("KIRV_SHOW_IMAGE_DIFFERENCE"))
        std::printf("line pixels %ld, line mismatches %ld, differing %ld\n", c.line_pixels, c.line_mismatches, c.differing);
    // The loaded set draws exactly as the streamed one; the cleared plot is empty.
    QImage loaded(QString::fromStdString(run.dir() + "/plot-0003.png"));
    EXPECT_EQ(loaded, plotted);
    QImage cleared(QString::fromStdString(run.dir() + "/plot-0002.png"));
    EXPECT_GT(differing_pixels(cleared.convertToFormat(QImage::Format_RGB32), plotted.convertToFormat(QImage::Format_RGB32)), 2000);
}

// While a client's stream is open and it pauses between records, the
// server's loop goes on: another peer's commands are answered at once, and
// nothing of the unfinished stream is shown or saved before its END.
TEST(GraphicsServerLoop, AnswersOtherPeersWhileAStreamIsOpen) {
    ServerRun run("zuvovaz-e2e-pause");
    const std::string go = run.dir() + "/go";
    ASSERT_TRUE(start_paused(run, go));
    const std::string server = run.line("STREAMING");

    kirv::test::PacketClient peer;
    const std::string me = "1000077@tester";
    ASSERT_TRUE(peer.connect(run.yav.port()));
    ASSERT_TRUE(peer.attach(me, "tester"));
    auto command = [&](const std::string &text, const std::string &category, const std::string &answer) {
        ASSERT_TRUE(peer.send(server, me, "CMD", text));
        kirv::test::Packet packet;
        ASSERT_TRUE(peer.receive(&packet)) << "no ACK for " << text;
        EXPECT_EQ(packet.category, "ACK");
        ASSERT_TRUE(peer.receive(&packet)) << "no answer for " << text;
        EXPECT_EQ(packet.source, server);
        EXPECT_EQ(packet.category, category) << text;
        EXPECT_EQ(packet.text(), answer) << text;
    };
    command("GRAPHICS_OPEN", "DONE", "window open");
    command("GRAPHICS_SAVE " + run.dir() + "/early.json", "ERROR", "GRAPHICS_SAVE: no data set to save");

    { std::ofstream(go) << "go\n"; }
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.line("OPEN"), "window open, picture " + run.dir() + "/plot-0001.png");
}

// A client that dies inside its stream leaves nothing behind: the server
// drops the half stream, shows no picture of it, and says why.
TEST(GraphicsServerLoop, AClientThatDiesInsideItsStreamLeavesNothingBehind) {
    ServerRun run("zuvovaz-e2e-died");
    const std::string go = run.dir() + "/go";
    ASSERT_TRUE(start_paused(run, go));
    pid_t driver = static_cast<pid_t>(std::atol(run.line("DRIVER").c_str()));
    ASSERT_GT(driver, 0);
    ASSERT_EQ(::kill(driver, SIGKILL), 0);
    EXPECT_TRUE(run.yav.wait_log_contains("zuvovaz: data set discarded: the client went away in the middle of its stream"))
        << run.yav.log();
    EXPECT_NE(run.yav.exit_code(kirv::test::deadline_in(ServerRun::kWait)), -1) << "yav did not end";
    EXPECT_TRUE(QDir(QString::fromStdString(run.dir())).entryList({"plot-*.png"}).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Records, GraphicsServer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Text" : "Binary"; });

}  // namespace
