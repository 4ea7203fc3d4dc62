// files_probe.cpp -- a standalone program that attaches to a yav over TCP
// and works on files through the stream file interface, locally and on the
// daemon's side, reporting what each call gave as lines "files: ..." on the
// standard error it was started with (kept aside before the library may
// forward descriptor 2 to the daemon).
//
// Usage: files_probe PORT SCENARIO ARGS...
//   table DIR            the same operations on DIR/local.dat (local) and on
//                        DIR/remote.dat (remote); transcripts in DIR/local.txt
//                        and DIR/remote.txt
//   copy SRC DST CHUNK   SRC to DST, both remote, in kirv_fread/kirv_fwrite
//                        pieces of CHUNK bytes
//   copyraw SRC DST      the same with kirv_yav_fread/kirv_yav_fwrite of 100000 bytes
//   limited FILE SIZE    one kirv_yav_fwrite of SIZE bytes to FILE (the daemon
//                        runs with a file size limit below SIZE), then 10
//                        bytes more, the position, 10 bytes at the start
//   many DIR             the buffered table filled and freed, then the remote one
//   faults DIR           refusals and failures reported by the daemon
//   dying FILE           reads FILE remotely; after the first piece waits for a
//                        line on the FIFO named by FILES_PROBE_IN (the test
//                        kills yav meanwhile), then goes on until the reads fail
// The process ends with kirv_deinit; the reports tell what happened.
#include <arpa/inet.h>
#include <fcntl.h>
#include <kirv/kirv.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "program_checks.h"

namespace {

using checks::result_line;

// On the remote side the stream calls take a buffered file's number in the guise of a pointer.
// This cast lets faults open a file with kirv_fileR_fopen and then pass the same file to
// kirv_fscanf or kirv_fgets with local 0. The result is never dereferenced here.
void *as_file(int number) { return reinterpret_cast<void *>(static_cast<std::intptr_t>(number)); }

// Transcript collects "step value" lines for one run of the table.
class Transcript {
  public:
    // add records a call's result; with() then adds what the call left in
    // its buffers (a separate call, so that it is read after the call ran).
    Transcript &add(const char *step, long value) {
        // The newline stands in front of the entry rather than behind it, so that with() can still
        // append to the same line. The first entry of a run is "\n01 fopen-w" followed by its
        // value.
        char head[128];
        std::snprintf(head, sizeof head, "\n%02d %s %ld", ++count_, step, value);
        lines_ += head;
        return *this;
    }
    // Chained calls such as add(...).with(line) need the C++17 rule that the object expression is
    // evaluated before the arguments. Under older rules the buffer could be looked at before the
    // call inside add has filled it. A text holding a newline, as fgets leaves it, spreads the
    // entry over two lines.
    void with(const std::string &text) { lines_ += " [" + text + "]"; }
    // Needs at least one add beforehand, since it skips the newline that opens the first entry.
    // The result of fclose counts because buffered text may reach the disk only then.
    bool save(const std::string &path) const {
        FILE *out = std::fopen(path.c_str(), "w");
        if (out == nullptr) return false;
        std::fputs(lines_.c_str() + 1, out);
        std::fputs("\n", out);
        return std::fclose(out) == 0;
    }

  private:
    std::string lines_;
    int count_ = 0;
};

// Every run of 256 bytes holds each byte value once, zero and newline included, because 7 is odd.
// The term i / 256 shifts each run by one: byte 0 is 0 and byte 256 is 1. A piece delivered from
// the wrong multiple of 256 therefore shows, up to 65536 bytes, where the pattern repeats.
std::string pattern_block(std::size_t size) {
    std::string block(size, '\0');
    for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
    return block;
}

// checksum is FNV-1a: enough to tell two byte runs apart in a transcript.
unsigned long checksum(const char *bytes, std::size_t size) {
    // Each byte is taken as unsigned before the XOR, since a negative char would otherwise spread
    // its sign over the upper bits. The product wraps around, which is defined for unsigned types.
    unsigned long hash = 1469598103934665603UL;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211UL;
    return hash;
}

// run_table does one pass of the operation table on name; local is the
// stream interface's switch.  Every result goes into the transcript, so two
// passes compare call by call.
void run_table(const std::string &name, const std::string &dir, int local, Transcript &t) {
    const std::string block = pattern_block(20000);
    // The line buffer below has 16384 bytes and kirv_readline is given no size, so any line
    // written here must stay shorter than that.
    const std::string long_text(10000, 'L');
    void *f = nullptr;

    // ---- writing ----
    t.add("fopen-w", kirv_fopen(&f, name.c_str(), 0, 0, local));
    // C promises only a non-negative value for success here, so the comparison is recorded, not
    // the number, which might differ between the two passes. Seeks and fgets pointers are reduced
    // to 0 or 1 in the same way.
    t.add("fputs", kirv_fputs(f, "alpha\n", local) >= 0);
    t.add("fprintf", kirv_fprintf(f, local, "%d %s %.3f\n", 42, "beta", 2.5));
    t.add("fwrite-block", kirv_fwrite(f, 1, static_cast<int>(block.size()), block.data(), local));
    t.add("writeline", kirv_writeline(f, 1, "gamma", local));
    t.add("writeline-no-nl", kirv_writeline(f, 0, "delta", local));
    t.add("fputs-nl", kirv_fputs(f, "\n", local) >= 0);
    // Remembered for the scanning steps of the read part. Up to here the file holds 6 + 14 + 20000
    // + 6 + 5 + 1 = 20032 bytes.
    long scan_at = kirv_ftell(f, local);
    t.add("ftell", scan_at);
    t.add("fputs-scan", kirv_fputs(f, "  -12abc 3.5e2x word\n12-34\n", local) >= 0);
    t.add("fprintf-long", kirv_fprintf(f, local, "%s\n", long_text.c_str()));
    t.add("fwrite-items", kirv_fwrite(f, 7, 3, "0123456789abcdefghijk", local));
    // Overwrites the first five bytes in place. "ALPHA" is as long as "alpha", so the newline
    // after it survives and no later offset moves. The seek to the end must follow, or the tail
    // would land inside the second line.
    t.add("fseek-back", kirv_fseek(f, 0, SEEK_SET, local) == 0);
    t.add("fputs-over", kirv_fputs(f, "ALPHA", local) >= 0);
    t.add("fseek-end", kirv_fseek(f, 0, SEEK_END, local) == 0);
    t.add("ftell-end", kirv_ftell(f, local));
    t.add("fputs-tail", kirv_fputs(f, "\nline1\n\nlast line without newline", local) >= 0);
    t.add("fseek-bad-whence", kirv_fseek(f, 0, 7, local) == 0);
    t.add("fclose-w", kirv_fclose(f, local));

    // ---- reading, as text ----
    char line[16384];
    // The read steps follow the order of the write steps: changing one text above changes the
    // offsets and values expected below. In these calls mode 0 writes, 1 reads and 3 appends; the
    // next argument is 1 for text and 0 for binary.
    t.add("fopen-r", kirv_fopen(&f, name.c_str(), 1, 1, local));
    t.add("feof-start", kirv_feof(f, local));
    t.add("readline", kirv_readline(f, line, local)).with(line);
    char *shared = nullptr;
    t.add("fgets", kirv_fgets(f, line, 64, local) != nullptr).with(line);
    // Zero-filled at full size, so the checksum over the whole string is defined even after a
    // short read, and a short read gives a different sum.
    std::string bytes(block.size(), '\0');
    int got = kirv_fread(f, 1, static_cast<int>(bytes.size()), bytes.data(), local);
    t.add("fread-block", got).with(std::to_string(checksum(bytes.data(), bytes.size())));
    // The caller supplies no buffer here, only a pointer for the call to set. The test for null
    // covers a call that leaves it unset.
    t.add("readlineP", kirv_readlineP(f, &shared, local)).with(shared != nullptr ? shared : "");
    t.add("readline-delta", kirv_readline(f, line, local)).with(line);
    // Having read back everything written before scan_at, this should give the same 20032 as the
    // "ftell" step.
    t.add("ftell-r", kirv_ftell(f, local));
    int a = 0, b = 0, c = 0;
    double d = 0;
    char word[64] = {}, rest[64] = {}, letter = 0;
    // Scanning starts at "  -12abc 3.5e2x word". The first format takes -12 and leaves "abc" for
    // the string, so the character that ended the number must not be lost.
    t.add("fseek-scan", kirv_fseek(f, scan_at, SEEK_SET, local) == 0);
    t.add("fscanf-d-s", kirv_fscanf(f, local, "%d %s", &a, rest));
    t.add("scan-values", a).with(rest);
    // Continues with 3.5e2, which is 350, then the letter x directly behind it, then "word". The
    // number is cut to a long for the transcript.
    t.add("fscanf-lf-c-s", kirv_fscanf(f, local, "%lf%c %s", &d, &letter, word));
    t.add("scan-values2", static_cast<long>(d)).with(std::string(1, letter) + word);
    t.add("fscanf-d-d", kirv_fscanf(f, local, "%d %d", &b, &c));
    // Packs both numbers into one value: "12-34" gives 12 and -34, so 12000 - 34 = 11966. The
    // minus sign ends the first number and begins the second.
    t.add("scan-values3", b * 1000L + c);
    // After the newline comes the run of L, which is no hexadecimal digit, so nothing converts and
    // the L stays unread.
    t.add("fscanf-bad", kirv_fscanf(f, local, "%x", &a));
    // Checks that the position takes account of the character given back by the failed scan. Three
    // bytes before the first L is the 3 of "12-34", so the next line read should be "34".
    t.add("fseek-cur-back", kirv_fseek(f, -3, SEEK_CUR, local) == 0);
    t.add("readline-after-back", kirv_readline(f, line, local)).with(line);
    t.add("rewind", kirv_rewind(f, local));
    // The read puts no terminator behind the five bytes, hence the string built with an explicit
    // length.
    t.add("fread-5", kirv_fread(f, 1, 5, line, local)).with(std::string(line, 5));
    // Goes from 5 to 30005, inside the run of L. Five lines remain from there: 54 letters L, the
    // 21 bytes of items, "line1", an empty line, and the last line without a newline.
    t.add("fseek-relative", kirv_fseek(f, 30000, SEEK_CUR, local) == 0);
    t.add("ftell-relative", kirv_ftell(f, local));
    int lines = 0;
    std::string last;
    while (kirv_readline(f, line, local) == 1) {
        ++lines;
        last = line;
    }
    t.add("lines-to-end", lines).with(last);
    // The last ten bytes are "ut newline". They fit the buffer and have no line end, so fgets
    // stops at the end of the file and still delivers them.
    t.add("fseek-last-piece", kirv_fseek(f, -10, SEEK_END, local) == 0);
    t.add("fgets-unterminated", kirv_fgets(f, line, 64, local) != nullptr).with(line);
    t.add("fgets-after-end", kirv_fgets(f, line, 64, local) != nullptr);
    t.add("feof-end", kirv_feof(f, local));
    // In C a successful seek clears the end-of-file mark, and standing at the end does not set it;
    // a read that finds nothing does. The steps around this one record the mark at each of these
    // points.
    t.add("fseek-end-r", kirv_fseek(f, 0, SEEK_END, local) == 0);
    t.add("feof-after-seek", kirv_feof(f, local));
    t.add("ftell-end-r", kirv_ftell(f, local));
    t.add("fread-at-end", kirv_fread(f, 1, 1, line, local));
    t.add("feof-after-read", kirv_feof(f, local));
    t.add("fseek-past-end", kirv_fseek(f, 100, SEEK_END, local) == 0);
    t.add("fread-past-end", kirv_fread(f, 1, 1, line, local));
    t.add("fseek-bad", kirv_fseek(f, 0, 9, local) == 0);
    t.add("fseek-negative", kirv_fseek(f, -1, SEEK_SET, local) == 0);
    t.add("fclose-r", kirv_fclose(f, local));

    // ---- binary read and the other calls ----
    t.add("fopen-rb", kirv_fopen(&f, name.c_str(), 1, 0, local));
    // Larger than the whole file, so one call reads to the end. Only the bytes delivered enter the
    // checksum.
    std::string all(200000, '\0');
    got = kirv_fread(f, 1, static_cast<int>(all.size()), all.data(), local);
    t.add("fread-all", got).with(std::to_string(checksum(all.data(), static_cast<std::size_t>(got))));
    t.add("fclose-rb", kirv_fclose(f, local));
    t.add("fopen-a", kirv_fopen(&f, name.c_str(), 3, 1, local));
    t.add("writeline-a", kirv_writeline(f, 1, "appended", local));
    t.add("ftell-a", kirv_ftell(f, local));
    t.add("fclose-a", kirv_fclose(f, local));
    void *g = kirv_file_fopen(name.c_str(), "rb", local);
    t.add("file_fopen", g != nullptr);
    // Three items of 4 bytes are the first 12 bytes of the file, "ALPHA\n42 bet". The call counts
    // items, not bytes.
    t.add("fread-items", kirv_fread(g, 4, 3, line, local)).with(std::string(line, 12));
    t.add("file_fclose", kirv_file_fclose(g, local));
    t.add("file_fopen-plus", kirv_file_fopen(name.c_str(), "r+", local) != nullptr);
    const std::string missing = dir + "/missing-" + std::to_string(local);
    t.add("fopen-missing", kirv_fopen(&f, missing.c_str(), 1, 1, local));
    int kind = -1;
    t.add("stat-file", kirv_stat(name.c_str(), &kind, local)).with(std::to_string(kind));
    t.add("stat-dir", kirv_stat(dir.c_str(), &kind, local)).with(std::to_string(kind));
    t.add("stat-missing", kirv_stat(missing.c_str(), &kind, local));
    const std::string scratch = name + ".scratch";
    t.add("fopen-scratch", kirv_fopen(&f, scratch.c_str(), 0, 1, local));
    t.add("fclose-scratch", kirv_fclose(f, local));
    t.add("unlink", kirv_unlink(scratch.c_str(), local));
    // The name is gone by now, so this and the next step record how each of the two unlink calls
    // answers for a missing file.
    t.add("unlink-again", kirv_unlink(scratch.c_str(), local));
    t.add("file_unlink-missing", kirv_file_unlink(scratch.c_str(), local));
}

int table(const std::string &dir) {
    Transcript local, remote;
    run_table(dir + "/local.dat", dir, 1, local);
    run_table(dir + "/remote.dat", dir, 0, remote);
    bool saved = local.save(dir + "/local.txt") && remote.save(dir + "/remote.txt");
    result_line("table saved=%d err=%d", saved, kirv_get_error_no());
    return 0;
}

int copy(const std::string &from, const std::string &to, int chunk) {
    void *in = nullptr, *out = nullptr;
    int opened = kirv_fopen(&in, from.c_str(), 1, 0, 0) && kirv_fopen(&out, to.c_str(), 0, 0, 0);
    std::vector<char> buffer(static_cast<std::size_t>(chunk));
    long total = 0;
    bool written = opened != 0;
    while (opened) {
        int got = kirv_fread(in, 1, chunk, buffer.data(), 0);
        if (got <= 0) break;
        if (kirv_fwrite(out, 1, got, buffer.data(), 0) != got) {
            written = false;
            break;
        }
        total += got;
    }
    int eof = kirv_feof(in, 0);
    int closed = kirv_fclose(in, 0) + kirv_fclose(out, 0);
    result_line("copy opened=%d bytes=%ld eof=%d written=%d closed=%d err=%d", opened, total, eof, written, closed,
           kirv_get_error_no());
    return 0;
}

int copyraw(const std::string &from, const std::string &to) {
    int in = -1, out = -1;
    int opened = kirv_yav_fopen(&in, from.c_str(), KIRV_FILE_READ, KIRV_FILE_BINARY) &&
                 kirv_yav_fopen(&out, to.c_str(), KIRV_FILE_WRITE, KIRV_FILE_BINARY);
    std::vector<char> buffer(100000);
    long total = 0, requests = 0;
    int last_error = 0;
    while (opened) {
        int got = kirv_yav_fread(buffer.data(), 1, static_cast<int>(buffer.size()), in);
        int read_error = kirv_get_error_no();
        ++requests;
        if (got > 0 && kirv_yav_fwrite(buffer.data(), 1, got, out) == got) total += got;
        if (got < static_cast<int>(buffer.size())) {
            last_error = read_error;
            break;
        }
    }
    int closed = kirv_yav_fclose(in) + kirv_yav_fclose(out);
    result_line("copyraw opened=%d bytes=%ld reads=%ld end_err=%d closed=%d", opened, total, requests, last_error, closed);
    return 0;
}

// Byte i of what limited writes is i % 251.
int limited(const std::string &name, long size) {
    int out = -1;
    int opened = kirv_yav_fopen(&out, name.c_str(), KIRV_FILE_WRITE, KIRV_FILE_BINARY);
    std::vector<char> bytes(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    int wrote = opened ? kirv_yav_fwrite(bytes.data(), 1, static_cast<int>(size), out) : -1;
    int wrote_err = kirv_get_error_no();
    int again = kirv_yav_fwrite(bytes.data(), 1, 10, out);
    int again_err = kirv_get_error_no();
    long position = kirv_yav_ftell(out);
    long rewound = -1;
    int start = kirv_yav_fseek(out, 0, 0, &rewound) == 0 ? kirv_yav_fwrite(bytes.data(), 1, 10, out) : -1;
    int closed = kirv_yav_fclose(out);
    result_line("limited opened=%d wrote=%d wrote_err=%d again=%d again_err=%d position=%ld start=%d closed=%d", opened,
           wrote, wrote_err, again, again_err, position, start, closed);
    return 0;
}

int many(const std::string &dir) {
    std::vector<int> numbers;
    for (int i = 0; i < 30; ++i) {
        int number = 0;
        std::string name = dir + "/many" + std::to_string(i);
        if (kirv_fileR_fopen(&number, name.c_str(), 0, 1) && kirv_fileR_writeline(number, 1, name.c_str()))
            numbers.push_back(number);
    }
    int extra = -1;
    int full = kirv_fileR_fopen(&extra, (dir + "/extra").c_str(), 0, 1);
    result_line("many filled opened=%zu first=%d last=%d full=%d full_number=%d err=%d", numbers.size(),
           numbers.empty() ? 0 : numbers.front(), numbers.empty() ? 0 : numbers.back(), full, extra,
           kirv_get_error_no());
    int closed5 = kirv_fileR_fclose(5);
    int again = 0;
    int reopened = kirv_fileR_fopen(&again, (dir + "/extra").c_str(), 0, 1);
    int index = -1;
    int by_handle = -1;
    kirv_fileR_find_remote_file_entry_by_fp(again, &index);
    int found = kirv_fileR_find_remote_file_entry_by_handle(4, &by_handle);
    result_line("many reuse closed5=%d reopened=%d number=%d index=%d found=%d by_handle=%d", closed5, reopened, again,
           index, found, by_handle);
    int closed = 0;
    for (int number = 1; number <= 30; ++number) closed += kirv_fileR_fclose(number);
    int closed_twice = kirv_fileR_fclose(1);
    result_line("many emptied closed=%d closed_twice=%d err=%d", closed, closed_twice, kirv_get_error_no());

    // The remote table below the buffered one: 30 slots, then error 52.
    std::vector<int> handles;
    for (int i = 0; i < 31; ++i) {
        int handle = -1;
        if (kirv_yav_fopen(&handle, (dir + "/many" + std::to_string(i % 30)).c_str(), KIRV_FILE_READ,
                           KIRV_FILE_TEXT))
            handles.push_back(handle);
    }
    int error = kirv_get_error_no();
    int freed = 0;
    for (int handle : handles) freed += kirv_yav_fclose(handle);
    int handle = -1;
    int after = kirv_yav_fopen(&handle, (dir + "/many0").c_str(), KIRV_FILE_READ, KIRV_FILE_TEXT);
    result_line("many remote count=%zu err=%d freed=%d after=%d handle=%d", handles.size(), error, freed, after, handle);
    kirv_yav_fclose(handle);
    return 0;
}

int faults(const std::string &dir) {
    int handle = -1;
    struct Open {
        const char *what;
        std::string name;
        int mode;
    };
    for (const Open &o : std::vector<Open>{{"missing", dir + "/nothing", KIRV_FILE_READ},
                                           {"directory", dir, KIRV_FILE_READ},
                                           {"no-dir", dir + "/no/such/file", KIRV_FILE_WRITE},
                                           {"blank name", dir + "/with blank", KIRV_FILE_WRITE}}) {
        int rc = kirv_yav_fopen(&handle, o.name.c_str(), o.mode, KIRV_FILE_TEXT);
        result_line("faults open %s rc=%d err=%d", o.what, rc, kirv_get_error_no());
        if (rc) kirv_yav_fclose(handle);
    }
    int kind = -1;
    int rc = kirv_yav_fstat((dir + "/nothing").c_str(), &kind);
    result_line("faults stat rc=%d err=%d", rc, kirv_get_error_no());
    rc = kirv_yav_funlink((dir + "/nothing").c_str());
    result_line("faults unlink rc=%d err=%d", rc, kirv_get_error_no());

    // 100000 bytes in one call, though each request carries at most 30208.
    const std::string name = dir + "/hundred";
    const std::string block = pattern_block(100000);
    rc = kirv_yav_fopen(&handle, name.c_str(), KIRV_FILE_WRITE, KIRV_FILE_BINARY);
    int wrote = kirv_yav_fwrite(block.data(), 1, 60000, handle);
    int wrote_items = kirv_yav_fwrite(block.data() + 60000, 40000, 0, handle);
    // One item larger than a request can carry goes out in two.
    int big_items = kirv_yav_fwrite(block.data() + 60000, 40000, 1, handle);
    int wrong = kirv_yav_fread(nullptr, 1, 1, handle);
    int wrong_error = kirv_get_error_no();
    int closed = kirv_yav_fclose(handle);
    result_line("faults write rc=%d wrote=%d zero=%d big=%d wrong=%d wrong_err=%d closed=%d", rc, wrote, wrote_items,
           big_items, wrong, wrong_error, closed);
    std::string back(120000, '\0');
    rc = kirv_yav_fopen(&handle, name.c_str(), KIRV_FILE_READ, KIRV_FILE_BINARY);
    int got = kirv_yav_fread(back.data(), 1, 120000, handle);
    int end_error = kirv_get_error_no();
    bool same = back.compare(0, 100000, block) == 0;
    int again = kirv_yav_fread(back.data() + got, 1, 10, handle);
    int again_error = kirv_get_error_no();
    int items = 0;
    long position = -1;
    kirv_yav_fseek(handle, 99990, 0, &position);
    items = kirv_yav_fread(back.data(), 4, 10, handle);
    int eof = kirv_yav_feof(handle);
    closed = kirv_yav_fclose(handle);
    result_line("faults read rc=%d got=%d same=%d end_err=%d again=%d again_err=%d position=%ld items=%d "
           "eof=%d closed=%d",
           rc, got, same, end_error, again, again_error, position, items, eof, closed);

    // Buffered files: the wrong direction, seeks, and a byte given back
    // across the edge of the first refill (the number ends on byte 16383).
    int number = 0;
    rc = kirv_fileR_fopen(&number, name.c_str(), 1, 0);
    int write_on_read = kirv_fileR_fwrite(number, 1, 1, "x");
    int write_error = kirv_get_error_no();
    int seek_bad = kirv_fileR_fseek(number, 0, 3);
    int seek_error = kirv_get_error_no();
    closed = kirv_fileR_fclose(number);
    result_line("faults buffered rc=%d write_on_read=%d write_err=%d seek_bad=%d seek_err=%d closed=%d", rc,
           write_on_read, write_error, seek_bad, seek_error, closed);
    const std::string edge = dir + "/edge";
    rc = kirv_fileR_fopen(&number, edge.c_str(), 0, 0);
    std::string spaces(16380, ' ');
    kirv_fileR_fwrite(number, 1, static_cast<int>(spaces.size()), spaces.data());
    kirv_fileR_writeline(number, 0, "1234x5");
    int read_on_write = kirv_fileR_fread(number, 1, 1, &back[0]);
    int read_error = kirv_get_error_no();
    kirv_fileR_fclose(number);
    rc = kirv_fileR_fopen(&number, edge.c_str(), 1, 0) && rc;
    int value = 0;
    char letter = 0;
    void *file = as_file(number);
    int scanned = kirv_fscanf(file, 0, "%d%c%d", &value, &letter, &items);
    result_line("faults edge rc=%d read_on_write=%d read_err=%d scanned=%d value=%d letter=%c next=%d", rc, read_on_write,
           read_error, scanned, value, letter, items);
    kirv_fileR_fclose(number);

    // Line ends: carriage returns are dropped, an unterminated last line is
    // a line, an empty line is 1 and "".
    const std::string crlf = dir + "/crlf";
    rc = kirv_fileR_fopen(&number, crlf.c_str(), 0, 1);
    kirv_fileR_writeline(number, 0, "ab\r\ncd");
    kirv_fileR_fclose(number);
    rc = kirv_fileR_fopen(&number, crlf.c_str(), 1, 1) && rc;
    char text[64] = {};
    int first = kirv_fileR_readline(number, text);
    std::string first_text = text;
    int second = kirv_fileR_readline(number, text);
    std::string second_text = text;
    int third = kirv_fileR_readline(number, text);
    kirv_fileR_rewind(number);
    char *fgot = kirv_fgets(as_file(number), text, sizeof text, 0);
    bool fgets_lf = fgot != nullptr && std::strcmp(text, "ab\n") == 0;
    kirv_fileR_fclose(number);
    const std::string empty = dir + "/empty-line";
    rc = kirv_fileR_fopen(&number, empty.c_str(), 0, 1) && kirv_fileR_writeline(number, 1, "") && rc;
    kirv_fileR_fclose(number);
    rc = kirv_fileR_fopen(&number, empty.c_str(), 1, 1) && rc;
    char *shared = nullptr;
    int empty_line = kirv_readlineP(as_file(number), &shared, 0);
    bool empty_text = shared != nullptr && shared[0] == '\0';
    int after_empty = kirv_readlineP(as_file(number), &shared, 0);
    kirv_fileR_fclose(number);
    result_line("faults lines rc=%d first=%d first_text=%s second=%d second_text=%s third=%d fgets_lf=%d empty=%d "
           "empty_text=%d after_empty=%d",
           rc, first, first_text.c_str(), second, second_text.c_str(), third, fgets_lf, empty_line, empty_text,
           after_empty);

    // Ten items of 4 bytes with 6 bytes left: the 6 bytes come, one item counts.
    rc = kirv_fileR_fopen(&number, name.c_str(), 1, 0);
    kirv_fileR_fseek(number, 99994, 0);
    char items_buffer[40];
    int partial = kirv_fileR_fread(number, 4, 10, items_buffer);
    long after_items = kirv_fileR_ftell(number);
    kirv_fileR_fclose(number);
    result_line("faults items rc=%d partial=%d after=%ld", rc, partial, after_items);

    // A request made while another wait has named its peer (as from a
    // callback inside kirv_wait): the daemon's reply must still reach it.
    kirv_queue_set_outband(5, nullptr);
    rc = kirv_fileR_fopen(&number, edge.c_str(), 1, 0);
    got = kirv_fileR_fread(number, 1, 10, &back[0]);
    closed = kirv_fileR_fclose(number);
    kirv_queue_reset_outband();
    result_line("faults outband rc=%d got=%d closed=%d err=%d", rc, got, closed, kirv_get_error_no());
    return 0;
}

int dying(const std::string &name) {
    void *file = nullptr;
    int rc = kirv_fopen(&file, name.c_str(), 1, 0, 0);
    constexpr int kPiece = 4096;
    std::vector<char> buffer(20000);
    long total = kirv_fread(file, 1, kPiece, buffer.data(), 0);
    void *out = nullptr;
    int out_rc = kirv_fopen(&out, (name + ".out").c_str(), 0, 0, 0);
    kirv_fwrite(out, 1, 100, buffer.data(), 0);
    result_line("dying started rc=%d out_rc=%d total=%ld err=%d", rc, out_rc, total, kirv_get_error_no());
    const char *fifo = std::getenv("FILES_PROBE_IN");
    int fd = fifo != nullptr ? ::open(fifo, O_RDONLY | O_CLOEXEC) : -1;
    char c = 0;
    while (fd >= 0 && ::read(fd, &c, 1) == 1 && c != '\n') {
    }
    for (;;) {
        int got = kirv_fread(file, 1, kPiece, buffer.data(), 0);
        if (got <= 0) break;
        total += got;
    }
    int read_error = kirv_get_error_no();
    int wrote = kirv_fwrite(out, 1, 20000, buffer.data(), 0);
    int closed = kirv_fclose(out, 0);
    int closed_in = kirv_fclose(file, 0);
    int again = kirv_fopen(&file, name.c_str(), 1, 0, 0);
    result_line("dying ended total=%ld read_err=%d wrote=%d closed=%d closed_in=%d again=%d err=%d", total, read_error,
           wrote, closed, closed_in, again, kirv_get_error_no());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    checks::keep_results("files: ");
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) {
        result_line("init rc=0 err=%d", kirv_get_error_no());
        return 2;
    }
    if (argc < 3) {
        result_line("usage: files_probe PORT SCENARIO ARGS...");
        return 2;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    int port = htons(static_cast<uint16_t>(std::atoi(args[0].c_str())));
    if (!kirv_attach_process_to_yav("files_probe", "files", "0@127.0.0.1", port)) {
        result_line("attach rc=0 err=%d", kirv_get_error_no());
        return 2;
    }
    result_line("attached chan=%d", kirv_chan_type());
    const std::string &scenario = args[1];
    auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : std::string(); };
    if (scenario == "table") table(arg(2));
    else if (scenario == "copy") copy(arg(2), arg(3), std::atoi(arg(4).c_str()));
    else if (scenario == "copyraw") copyraw(arg(2), arg(3));
    else if (scenario == "limited") limited(arg(2), std::atol(arg(3).c_str()));
    else if (scenario == "many") many(arg(2));
    else if (scenario == "faults") faults(arg(2));
    else if (scenario == "dying") dying(arg(2));
    else result_line("unknown scenario %s", scenario.c_str());
    result_line("finished");
    kirv_deinit();
    return 0;
}
