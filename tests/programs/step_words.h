// step_words.h -- the words a test program is given as its steps, handed
// out one at a time to the entry of its step table that takes them.
#pragma once

#include <string>
#include <vector>

class StepWords {
  public:
    StepWords(int argc, char **argv) : words_(argv + 1, argv + argc) {}
    bool more() const { return at_ < words_.size(); }
    // next is the next word, "" past the last one.
    const char *next() { return more() ? words_[at_++].c_str() : ""; }

  private:
    std::vector<std::string> words_;
    std::size_t at_ = 0;
};
