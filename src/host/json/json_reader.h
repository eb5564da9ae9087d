#pragma once
// The one JSON reader: a value tree, a parser with a nesting limit and
// offset-stamped errors, typed member accessors, and the error answer.
// The touch commands use the looser grammar; everything read from the
// network uses the strict one (RFC 8259 exactly, valid UTF-8, a size limit).
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace oxbow::json {

enum class ValueType : int32_t { null = 0, boolean = 1, number = 2, string = 3, array = 4, object = 5 };

struct Value {
  ValueType type = ValueType::null;
  bool boolean = false;
  double number = 0.0;
  std::string string;
  std::vector<Value> array;
  std::map<std::string, Value> object;

  const Value* get(std::string_view name) const;
  double num(std::string_view name, double fallback) const;
  std::string str(std::string_view name, std::string_view fallback) const;
  // Fallback for missing members, other types, unreadable strings, and
  // numbers that are not finite or do not fit in 64 bits.
  int64_t integer(std::string_view name, int64_t fallback) const;
};

struct ParseResult {
  bool ok = false;
  Value value;
  std::string error;
};

struct ParseOptions {
  // RFC 8259 numbers only, no raw control characters in strings, surrogate
  // escapes in pairs, the whole text valid UTF-8.
  bool strict = false;
  // Texts longer than this are refused before parsing; 0 means no limit.
  size_t max_size = 0;
  // An object that names a member twice (after unescaping) is refused, so
  // no two readers of one text can take different values.
  bool unique_keys = false;
};

// Nesting deeper than this many levels below the top value is refused.
inline constexpr int kMaxDepth = 64;

ParseResult parse(std::string_view text);
ParseResult parse(std::string_view text, const ParseOptions& options);

std::string error_reply(std::string_view message);

namespace detail {

class Parser {
 public:
  Parser(std::string_view text, bool strict, bool unique_keys = false)
      : in_(text), strict_(strict), unique_keys_(unique_keys) {}
  bool value(Value& out, int depth);
  bool array(Value& out, int depth);
  bool object(Value& out, int depth);
  bool string(std::string& out);
  bool literal(std::string_view word);
  bool fail(const char* message);
  void skip_blanks();
  size_t pos = 0;
  std::string error;
  bool at_end() const { return pos >= in_.size(); }
  char peek() const { return in_[pos]; }

 private:
  bool number(Value& out);
  size_t strict_number_end(size_t at) const;
  bool escape_u(std::string& out);
  bool hex4(uint32_t& out);
  std::string_view in_;
  bool strict_ = false;
  bool unique_keys_ = false;
};

}  // namespace detail
}  // namespace oxbow::json
