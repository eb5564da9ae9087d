#pragma once
// Python's json module as an outside reference: each input line is sent
// hex-encoded, each answer comes back as one line.
#include <string>
#include <vector>

namespace touch_test {

std::string to_hex(const std::string& bytes);
bool python_available();
// For each text: "ok <hex of the decoded value as UTF-8 with surrogates passed>"
// when json.loads accepts it (strings only; other values give "ok"), else "err <pos>".
std::vector<std::string> python_loads(const std::vector<std::string>& texts);
// For each text: true when json.loads accepts it as one JSON value.
std::vector<bool> python_valid(const std::vector<std::string>& texts);
// Runs script with the path of a file of hex-encoded texts, one a line, as
// its first argument; returns the lines it prints.
std::vector<std::string> python_run(const char* script, const std::vector<std::string>& texts);
// For each text, read as strict UTF-8 with NaN, Infinity and lone surrogates
// refused: "ok <canonical form>" (see canonical_form) or "err".
std::vector<std::string> python_strict_canonical(const std::vector<std::string>& texts);

}  // namespace touch_test
