// data_set_file.h -- saving a data set to a file and loading it back
// (GRAPHICS_SAVE, GRAPHICS_LOAD): a JSON document that replays the group
// headers through the stream parser, so a loaded set is checked exactly as a
// streamed one is.
#pragma once

#include <string>

#include "data_set.h"

namespace zuvovaz {

// Files larger than this are refused before they are read.
inline constexpr long long kMaxDataSetFileBytes = 512LL << 20;

// save_data_set writes set to path, replacing the file only once it is
// complete; false with the reason in *error.
bool save_data_set(const DataSet &set, const std::string &path, std::string *error);

// load_data_set reads path into *set; on failure *set is left alone and
// *error says why.
bool load_data_set(const std::string &path, DataSet *set, std::string *error);

// The document itself, for the file functions and their tests.
bool data_set_to_json(const DataSet &set, std::string *json, std::string *error);
bool data_set_from_json(const std::string &json, DataSet *set, std::string *error);

}  // namespace zuvovaz
