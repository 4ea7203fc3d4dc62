// files.h -- the files layer: remote files through the daemon, buffered
// remote files, scanning, and the stream file interface over local and
// remote files.  Not for outside use.
#pragma once

#include <cstdio>

#include "protocol/protocol.h"

namespace kirv {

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
