// files_requests_test.cpp -- remote-file requests seen from the daemon's
// side of the pipes: the exact request texts, FREADs split at 30208 bytes
// and sent back to back, FWRITEs split at the room one request has and sent
// back to back, a failed one refusing those behind it, the
// count in front of the bytes of an FREAD answer (the packet's padding is
// never data), answers that claim more than was asked, strays that arrive
// during a wait, and FNAK with reasons.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kirv/kirv.h"
#include "packet/packet.h"
#include "support/played_daemon.h"

namespace {


std::string pattern(std::size_t from, std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((from + i) % 251);
    return bytes;
}

class FileRequests : public ::testing::Test, public kirv::test::PlayedDaemon {
  protected:
    void start(const std::vector<std::string> &steps) {
        kirv::test::PlayedProgram program;
        program.program = "files_wire_probe";
        program.trailing = steps;
        ASSERT_TRUE(PlayedDaemon::start(program));
    }

    // expect_request reads the child's next packet: a request to "yav" from
    // the child's own address in category with exactly data.
    void expect_request(const char *category, const std::string &data) {
        kirv::test::Packet p;
        ASSERT_TRUE(next(&p)) << "no request " << category;
        EXPECT_EQ(p.destination, "yav");
        EXPECT_EQ(p.source, own());
        EXPECT_EQ(p.category, category);
        std::string got = p.data.substr(0, data.size());
        EXPECT_TRUE(got == data) << category << ": got " << got.substr(0, 40) << " want " << data.substr(0, 40);
        // Past the data there is only the packet's padding.
        EXPECT_LE(p.data.size() - got.size(), 3u) << category;
        EXPECT_EQ(p.data.find_first_not_of('\0', got.size()), std::string::npos) << category;
    }

    // answer is the daemon's answer, data present when not empty.
    void answer(int category, const std::string &data = "") { send(category, data, "yav"); }

    // result waits for the next report of step and splits its pairs.
    std::map<std::string, std::string> result(const std::string &step) {
        std::map<std::string, std::string> pairs;
        if (!expect_line("files-wire " + step + " ")) {
            ADD_FAILURE() << "no report " << step;
            return pairs;
        }
        std::istringstream words(last_line());
        for (std::string word; words >> word;) {
            std::size_t equals = word.find('=');
            if (equals != std::string::npos) pairs[word.substr(0, equals)] = word.substr(equals + 1);
        }
        return pairs;
    }
};

TEST_F(FileRequests, EveryOperationSendsItsTextAndReadsItsAnswer) {
    start({"open", "/data/in put", "1", "2", "read", "100000", "seek", "-5", "2", "tell", "eof", "rewind", "close",
           "close", "unlink", "/data/old", "stat", "/data"});
    // A name with a blank stays whole: the two words at the end are fixed.
    expect_request("FOPEN", "/data/in put READ BINARY");
    answer(KIRV_FACK, "3");
    EXPECT_EQ(result("open")["rc"], "1");

    // 100000 bytes: four requests of at most 30208 bytes go out before the
    // first answer comes; the answers carry their count in front.
    for (const char *want : {"3 30208", "3 30208", "3 30208", "3 9376"}) expect_request("FREAD", want);
    std::size_t from = 0;
    for (std::size_t count : {30208u, 30208u, 30208u, 9376u}) {
        answer(KIRV_FACK, std::to_string(count) + " " + pattern(from, count));
        from += count;
    }
    auto read = result("read");
    EXPECT_EQ(read["got"], "100000");
    EXPECT_EQ(read["same"], "1");
    EXPECT_EQ(read["untouched"], "1");

    expect_request("FSEEK", "3 -5 2");
    answer(KIRV_FACK, "99995");
    EXPECT_EQ(result("seek")["position"], "99995");
    expect_request("FTELL", "3");
    answer(KIRV_FACK, "99995");
    EXPECT_EQ(result("tell")["position"], "99995");
    expect_request("FEOF", "3");
    answer(KIRV_FACK, "0");
    EXPECT_EQ(result("eof")["rc"], "0");
    expect_request("FREWIND", "3");
    answer(KIRV_FACK);
    EXPECT_EQ(result("rewind")["rc"], "1");

    // A refused close leaves the file open, so a second close can succeed.
    expect_request("FCLOSE", "3");
    answer(KIRV_FNAK, "close failed: Input/output error");
    auto refused = result("close");
    EXPECT_EQ(refused["rc"], "0");
    EXPECT_EQ(refused["err"], "45");
    expect_request("FCLOSE", "3");
    answer(KIRV_FACK);
    EXPECT_EQ(result("close")["rc"], "1");

    expect_request("FUNLINK", "/data/old");
    answer(KIRV_FNAK, "cannot remove /data/old: No such file or directory");
    auto unlinked = result("unlink");
    EXPECT_EQ(unlinked["rc"], "0");
    EXPECT_EQ(unlinked["err"], "56");
    expect_request("FSTAT", "/data");
    answer(KIRV_FACK, "1");
    auto stat = result("stat");
    EXPECT_EQ(stat["rc"], "1");
    EXPECT_EQ(stat["kind"], "1");
}

TEST_F(FileRequests, AnswersDispatchedByANestedWaitAreTakenInOrder) {
    start({"open", "f", "1", "2", "read", "100000"});
    expect_request("FOPEN", "f READ BINARY");
    answer(KIRV_FACK, "5");
    ASSERT_EQ(result("open")["rc"], "1");
    for (const char *want : {"5 30208", "5 30208", "5 30208", "5 9376"}) expect_request("FREAD", want);
    // A message from an address without an entry makes the library ask the
    // daemon who that is; that wait dispatches all four answers before the
    // read can take any of them.
    send_from("77@elsewhere", KIRV_DATA, "x");
    expect_request("QUERYP?", "NULL@NULL NULL NULL AllProcess ByName");
    std::size_t from = 0;
    for (std::size_t count : {30208u, 30208u, 30208u, 9376u}) {
        answer(KIRV_FACK, std::to_string(count) + " " + pattern(from, count));
        from += count;
    }
    answer(KIRV_QUERYP, "other 77@elsewhere IDLE 0");
    auto read = result("read");
    EXPECT_EQ(read["got"], "100000");
    EXPECT_EQ(read["same"], "1") << "every answer's bytes in their place";
    EXPECT_EQ(read["err"], "0");
}

TEST_F(FileRequests, AnswersThatClaimTooMuchStraysAndTheEndOfTheFile) {
    start({"open", "f", "1", "1", "read", "10", "read", "10", "read", "10", "read", "0"});
    expect_request("FOPEN", "f READ TEXT");
    answer(KIRV_FACK, "0");
    ASSERT_EQ(result("open")["rc"], "1");

    // More bytes claimed than asked for are never copied.
    expect_request("FREAD", "0 10");
    answer(KIRV_FACK, "12 " + pattern(0, 12));
    auto claimed = result("read");
    EXPECT_EQ(claimed["got"], "0");
    EXPECT_EQ(claimed["err"], "53");
    EXPECT_EQ(claimed["untouched"], "1");

    // A packet of an unknown category and a message from the parent arrive
    // during the wait: neither ends it, the answer that follows does.
    expect_request("FREAD", "0 10");
    std::string body = own() + " yav NOSUCHCATEGORY";
    char length[8];
    std::snprintf(length, sizeof length, "%06zu", body.size());
    send_raw(length + body);
    send_from(kirv::test::kParent, KIRV_DATA, "x");
    answer(KIRV_FACK, "3 " + pattern(0, 3));
    // A short answer is followed by a request for the rest.
    expect_request("FREAD", "0 7");
    answer(KIRV_FNAK, "0");
    auto short_read = result("read");
    EXPECT_EQ(short_read["got"], "3");
    EXPECT_EQ(short_read["same"], "1");
    EXPECT_EQ(short_read["err"], "57");

    expect_request("FREAD", "0 10");
    answer(KIRV_FNAK, "0");
    auto at_end = result("read");
    EXPECT_EQ(at_end["got"], "0");
    EXPECT_EQ(at_end["err"], "57");

    // A text file may ask for 0 bytes.
    expect_request("FREAD", "0 0");
    answer(KIRV_FACK, "0 ");
    EXPECT_EQ(result("read")["got"], "0");
}

TEST_F(FileRequests, WritesAreSplitByBytesAndAShortWriteCountsWhatArrived) {
    start({"open", "out", "2", "2", "write", "70000", "write", "100"});
    expect_request("FOPEN", "out WRITE BINARY");
    answer(KIRV_FACK, "3");
    ASSERT_EQ(result("open")["rc"], "1");
    // "3 " is two characters: 30201 - 2 bytes per request.  All three go
    // out before the first answer comes.
    std::size_t from = 0;
    for (std::size_t count : {30199u, 30199u, 9602u}) {
        expect_request("FWRITE", "3 " + std::to_string(count) + " " + pattern(from, count));
        from += count;
    }
    for (std::size_t count : {30199u, 30199u, 9602u}) answer(KIRV_FACK, std::to_string(count));
    auto whole = result("write");
    EXPECT_EQ(whole["put"], "70000");
    EXPECT_EQ(whole["err"], "0");

    expect_request("FWRITE", "3 100 " + pattern(0, 100));
    answer(KIRV_FACK, "40");
    auto part = result("write");
    EXPECT_EQ(part["put"], "40");
    EXPECT_EQ(part["err"], "54");
}

TEST_F(FileRequests, AWriteFailingBehindOthersCountsOnlyWhatWasWrittenInOrder) {
    start({"open", "out", "2", "2", "write", "100000", "write", "10"});
    expect_request("FOPEN", "out WRITE BINARY");
    answer(KIRV_FACK, "3");
    ASSERT_EQ(result("open")["rc"], "1");
    // Four requests are on their way when the second is written short; the
    // daemon refuses the two behind it, and the call counts the first and
    // the part of the second: the bytes the file holds, in order.
    std::size_t from = 0;
    for (std::size_t count : {30199u, 30199u, 30199u, 9403u}) {
        expect_request("FWRITE", "3 " + std::to_string(count) + " " + pattern(from, count));
        from += count;
    }
    answer(KIRV_FACK, "30199");
    answer(KIRV_FACK, "1000");
    answer(KIRV_FNAK, "an earlier write to this file failed");
    answer(KIRV_FNAK, "an earlier write to this file failed");
    auto failed = result("write");
    EXPECT_EQ(failed["put"], "31199");
    EXPECT_EQ(failed["err"], "54");

    // The next write first asks the position, which ends the daemon's
    // refusal, then writes.
    expect_request("FTELL", "3");
    answer(KIRV_FACK, "31199");
    expect_request("FWRITE", "3 10 " + pattern(0, 10));
    answer(KIRV_FACK, "10");
    auto again = result("write");
    EXPECT_EQ(again["put"], "10");
    EXPECT_EQ(again["err"], "0");
}

TEST_F(FileRequests, AFailedFlushKeepsOnlyWhatWasNotAcknowledgedAndCloseStillCloses) {
    start({"bopen", "out", "0", "0", "bwrite", "10", "bwrite", "16374", "bclose", "bopen", "out2", "0", "0",
           "bwrite", "10", "bclose", "bclose"});
    expect_request("FOPEN", "out WRITE BINARY");
    answer(KIRV_FACK, "3");
    ASSERT_EQ(result("bopen")["rc"], "1");

    // Ten bytes wait in the buffer; the next write fills it and it is
    // flushed.  The daemon takes 100 bytes, then refuses the rest: the bytes
    // stay taken, waiting in the buffer.
    EXPECT_EQ(result("bwrite")["put"], "10");
    // After each failed write the next one first asks the position, which
    // ends the daemon's refusal of the file's writes.
    expect_request("FWRITE", "3 16384 " + pattern(0, 16384));
    answer(KIRV_FACK, "100");
    expect_request("FTELL", "3");
    answer(KIRV_FACK, "100");
    expect_request("FWRITE", "3 16284 " + pattern(100, 16284));
    answer(KIRV_FNAK, "write failed: No space left on device");
    auto taken = result("bwrite");
    EXPECT_EQ(taken["put"], "16374");
    EXPECT_EQ(taken["err"], "54");

    // The close sends only what was never acknowledged, then closes.
    expect_request("FTELL", "3");
    answer(KIRV_FACK, "100");
    expect_request("FWRITE", "3 16284 " + pattern(100, 16284));
    answer(KIRV_FACK, "16284");
    expect_request("FCLOSE", "3");
    answer(KIRV_FACK);
    EXPECT_EQ(result("bclose")["rc"], "1");

    // A flush that fails at close gives the bytes up and still closes the
    // file, so the entry is not left open for ever.
    expect_request("FOPEN", "out2 WRITE BINARY");
    answer(KIRV_FACK, "4");
    ASSERT_EQ(result("bopen")["rc"], "1");
    EXPECT_EQ(result("bwrite")["put"], "10") << "ten bytes wait in the buffer";
    expect_request("FWRITE", "4 10 " + pattern(16384, 10));
    answer(KIRV_FNAK, "write failed: Input/output error");
    expect_request("FCLOSE", "4");
    answer(KIRV_FACK);
    auto failed = result("bclose");
    EXPECT_EQ(failed["rc"], "0");
    EXPECT_EQ(failed["err"], "54");
    auto again = result("bclose");
    EXPECT_EQ(again["rc"], "0");
    EXPECT_EQ(again["err"], "48") << "the entry was released";
}

}  // namespace
