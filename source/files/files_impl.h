// files_impl.h -- what the file modules (remote files, buffered remote files,
// scanning, the stream file interface) share among themselves.  Not for
// outside use; the rest of the library goes through kirv_impl.h.
#pragma once

#include <cstdio>

namespace kirv {

// ---- remote-file table (remote_file_table.cpp) ----------------------------------

// A slot that waits for several answers keeps those that come while it
// still holds one not yet taken.  take_later_reply moves the oldest of them
// into the slot (false when there is none); drop_later_replies forgets them.
bool take_later_reply(int index);
void drop_later_replies(int index);

// ---- buffered remote files (buffered_remote_files.cpp) --------------------------

// buffered_next_byte takes the next byte (0..255) of the buffered file
// number, refilling its buffer when it is empty; -1 at the end of the file,
// on failure, for a bad number or a file not open for reading.
int buffered_next_byte(int number);
// buffered_step_back gives the byte just taken back to the file: the next
// read delivers it again.  Nothing happens when no byte was taken since the
// last refill or seek.
void buffered_step_back(int number);

// ---- scanning (remote_scan.cpp) ----------------------------------------------------

// ScanKind is one conversion of kirv_fileR_fscanf, chosen by its letters.
enum class ScanKind { kChar, kInt, kFloat, kDouble, kString };

// The longest token a conversion collects; the destination of a string
// conversion must hold kScanTokenMax + 1 bytes.
constexpr int kScanTokenMax = 39;

// scan_kind chooses the conversion for letters: "c", "d", "e", "f", "s",
// "le", "lf"; false for anything else.
bool scan_kind(const char *letters, ScanKind *kind);

// ScanSource hands a scanner bytes one at a time and takes the last one back.
class ScanSource {
  public:
    virtual ~ScanSource() = default;
    // next is the next byte (0..255), or -1 at the end.
    virtual int next() = 0;
    // give_back returns the byte that next delivered last.
    virtual void give_back() = 0;
};

// scan_source converts one value of kind from source into destination: 1
// when a value was stored, else -1.  Numbers are read in the C locale.
int scan_source(ScanSource &source, ScanKind kind, void *destination);
// scan_stream is the same conversion done by the C library on a local
// stream, with the same token bound and in the C locale.
int scan_stream(FILE *stream, ScanKind kind, void *destination);

}  // namespace kirv
