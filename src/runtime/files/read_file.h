#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oxbow {

// Whole file through a UTF-8 path. Empty on failure; *error (when given) is
// written only on failure: "invalid UTF-8 file path: ", "open failed: ",
// "ftell failed: " or "short read: " followed by the path.
std::vector<std::uint8_t> read_file(const std::string& path, std::string* error = nullptr);

// At most max_bytes of a regular file through a UTF-8 path, read to its end
// or to the limit. The buffer holds what arrived, never sized from a length
// taken beforehand, so a file that changes meanwhile cannot make it over-read.
// False when the file cannot be opened or a read fails.
bool read_file_prefix(const std::string& path, std::size_t max_bytes, std::vector<std::uint8_t>& out);

namespace session {

// The session's reader: false with "could not open ", "could not stat " or
// "could not read " followed by the path. An empty file is a success.
bool read_file(const std::string& path, std::vector<std::uint8_t>& out, std::string& error);

}  // namespace session

}  // namespace oxbow
