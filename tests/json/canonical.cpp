#include "canonical.h"

#include <cstdio>

#include "host/json/json_reader.h"
#include "python_oracle.h"

namespace json_test {
namespace {

using oxbow::json::Value;
using oxbow::json::ValueType;

std::string canon(const Value& v) {
  switch (v.type) {
    case ValueType::null: return "n";
    case ValueType::boolean: return v.boolean ? "t" : "f";
    case ValueType::number: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "d%.17g", v.number == 0 ? 0.0 : v.number);
      return buf;
    }
    case ValueType::string: return "s" + touch_test::to_hex(v.string);
    case ValueType::array: {
      std::string out = "[";
      for (size_t i = 0; i < v.array.size(); ++i) out += (i ? "," : "") + canon(v.array[i]);
      return out + "]";
    }
    case ValueType::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, member] : v.object) {
        out += (first ? "" : ",") + touch_test::to_hex(key) + ":" + canon(member);
        first = false;
      }
      return out + "}";
    }
  }
  return "?";
}

}  // namespace

std::string strict_canonical(const std::string& text) {
  oxbow::json::ParseOptions options;
  options.strict = true;
  const auto r = oxbow::json::parse(text, options);
  if (r.ok) return "ok " + canon(r.value);
  return r.error.rfind("nesting too deep", 0) == 0 ? "deep" : "err";
}

std::vector<std::string> compare_with_python(const std::vector<std::string>& texts, size_t* accepted) {
  std::vector<std::string> mismatches;
  const auto py = touch_test::python_strict_canonical(texts);
  if (py.size() != texts.size()) return {"python answered " + std::to_string(py.size()) + " lines"};
  size_t ok = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string ours = strict_canonical(texts[i]);
    if (ours.rfind("ok", 0) == 0) ++ok;
    const bool same = ours == "deep" ? py[i] != "err" : ours == py[i];
    if (!same) mismatches.push_back(touch_test::to_hex(texts[i]) + ": ours " + ours + ", python " + py[i]);
  }
  if (accepted) *accepted = ok;
  return mismatches;
}

}  // namespace json_test
