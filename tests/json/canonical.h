#pragma once
// Our side of the Python comparison: the strict parse of a text in the
// canonical form that python_strict_canonical prints.
#include <string>
#include <vector>

namespace json_test {

// "ok <canonical form>" or "err"; "deep" when only our nesting limit refused it.
std::string strict_canonical(const std::string& text);

// Compares ours with Python's for every text; texts refused only for depth
// must be ones Python accepts or finds too deep. Returns the mismatches.
std::vector<std::string> compare_with_python(const std::vector<std::string>& texts, size_t* accepted);

}  // namespace json_test
