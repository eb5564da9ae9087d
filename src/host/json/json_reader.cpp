#include "host/json/json_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/json/knet_json.h"
#include "platform/utf8.h"

namespace oxbow::json {
namespace detail {

namespace {
bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

void put_utf8(std::string& out, uint32_t cp) {
  unsigned char bytes[4];
  out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(platform_utf8_encode(cp, bytes)));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

void Parser::skip_blanks() {
  while (pos < in_.size() && is_blank(in_[pos])) ++pos;
}

bool Parser::fail(const char* message) {
  if (error.empty()) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s at offset %zu", message, pos);
    error = buf;
  }
  return false;
}

bool Parser::value(Value& out, int depth) {
  if (depth > kMaxDepth) return fail("nesting too deep");
  skip_blanks();
  if (at_end()) return fail("unexpected end");
  switch (peek()) {
    case '"':
      out.type = ValueType::string;
      return string(out.string);
    case '[':
      return array(out, depth);
    case '{':
      return object(out, depth);
    case 't':
      out.type = ValueType::boolean;
      out.boolean = true;
      return literal("true");
    case 'f':
      out.type = ValueType::boolean;
      out.boolean = false;
      return literal("false");
    case 'n':
      out.type = ValueType::null;
      return literal("null");
    default:
      return number(out);
  }
}

// End of the RFC 8259 number starting at at, or at itself when there is none:
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
size_t Parser::strict_number_end(size_t at) const {
  const auto digit = [&](size_t i) { return i < in_.size() && in_[i] >= '0' && in_[i] <= '9'; };
  size_t i = at;
  if (i < in_.size() && in_[i] == '-') ++i;
  if (!digit(i)) return at;
  if (in_[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < in_.size() && in_[i] == '.') {
    if (!digit(i + 1)) return at;
    i += 1;
    while (digit(i)) ++i;
  }
  if (i < in_.size() && (in_[i] == 'e' || in_[i] == 'E')) {
    size_t j = i + 1;
    if (j < in_.size() && (in_[j] == '+' || in_[j] == '-')) ++j;
    if (!digit(j)) return at;
    while (digit(j)) ++j;
    i = j;
  }
  return i;
}

bool Parser::number(Value& out) {
  const size_t start = pos;
  size_t end = pos;
  if (strict_) {
    end = strict_number_end(start);
    if (end == start) return fail("expected value");
  } else {
    if (end < in_.size() && (in_[end] == '+' || in_[end] == '-')) ++end;
    while (end < in_.size()) {
      const char c = in_[end];
      if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E') {
        ++end;
      } else {
        break;
      }
    }
    if (end == start) return fail("expected value");
  }
  out.type = ValueType::number;
  const std::string token(in_.substr(start, end - start));
  char* stop = nullptr;
  out.number = std::strtod(token.c_str(), &stop);
  pos = end;
  if (stop != token.c_str() + token.size()) return fail("bad number");
  return true;
}

bool Parser::literal(std::string_view word) {
  if (in_.substr(pos, word.size()) == word) {
    pos += word.size();
    return true;
  }
  return fail("bad literal");
}

bool Parser::array(Value& out, int depth) {
  ++pos;
  out.type = ValueType::array;
  skip_blanks();
  if (!at_end() && peek() == ']') {
    ++pos;
    return true;
  }
  for (;;) {
    out.array.emplace_back();
    if (!value(out.array.back(), depth + 1)) return false;
    skip_blanks();
    if (!at_end() && peek() == ',') {
      ++pos;
      continue;
    }
    if (!at_end() && peek() == ']') {
      ++pos;
      return true;
    }
    return fail("expected , or ]");
  }
}

bool Parser::object(Value& out, int depth) {
  ++pos;
  out.type = ValueType::object;
  skip_blanks();
  if (!at_end() && peek() == '}') {
    ++pos;
    return true;
  }
  for (;;) {
    skip_blanks();
    if (at_end() || peek() != '"') return fail("expected key");
    std::string key;
    const size_t key_at = pos;
    if (!string(key)) return false;
    if (unique_keys_ && out.object.count(key)) {
      pos = key_at;
      return fail("duplicate key");
    }
    skip_blanks();
    if (at_end() || peek() != ':') return fail("expected :");
    ++pos;
    Value member;
    if (!value(member, depth + 1)) return false;
    out.object[key] = std::move(member);
    skip_blanks();
    if (!at_end() && peek() == ',') {
      ++pos;
      continue;
    }
    if (!at_end() && peek() == '}') {
      ++pos;
      return true;
    }
    return fail("expected , or }");
  }
}

// Reads four hex digits at pos; pos ends just past the digit that failed.
bool Parser::hex4(uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit(in_[pos++]);
    if (d < 0) return fail("bad unicode escape");
    out = out * 16 + static_cast<uint32_t>(d);
  }
  return true;
}

// The code point of a \u escape (pos just past the u), a surrogate pair
// joined; the strict grammar refuses a surrogate without its partner.
bool Parser::escape_u(std::string& out) {
  if (in_.size() - pos < 4) return fail("short unicode escape");
  uint32_t cp = 0;
  if (!hex4(cp)) return false;
  if (cp >= 0xD800 && cp <= 0xDBFF && in_.size() - pos >= 6 && in_[pos] == '\\' && in_[pos + 1] == 'u') {
    const size_t second = pos;
    pos += 2;
    uint32_t low = 0;
    if (!hex4(low)) return false;
    if (low >= 0xDC00 && low <= 0xDFFF) {
      cp = (cp - 0xD800) * 1024 + (low - 0xDC00) + 0x10000;
    } else if (strict_) {
      pos = second;
      return fail("unpaired surrogate escape");
    } else {
      // The looser grammar takes the second value as given.
      cp = (cp - 0xD800) * 1024 + (low - 0xDC00) + 0x10000;
    }
  } else if (strict_ && cp >= 0xD800 && cp <= 0xDFFF) {
    return fail("unpaired surrogate escape");
  }
  put_utf8(out, cp);
  return true;
}

bool Parser::string(std::string& out) {
  ++pos;
  out.clear();
  for (;;) {
    if (at_end()) return fail("unterminated string");
    const char c = in_[pos++];
    if (c == '"') return true;
    if (c != '\\') {
      if (strict_ && static_cast<unsigned char>(c) < 0x20) {
        --pos;
        return fail("control character in string");
      }
      out.push_back(c);
      continue;
    }
    if (at_end()) return fail("unterminated string");
    const char e = in_[pos++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '/': out.push_back('/'); break;
      case '\\': out.push_back('\\'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u':
        if (!escape_u(out)) return false;
        break;
      default:
        return fail("bad escape");
    }
  }
}

}  // namespace detail

ParseResult parse(std::string_view text) { return parse(text, ParseOptions{}); }

ParseResult parse(std::string_view text, const ParseOptions& options) {
  ParseResult r;
  if (options.max_size > 0 && text.size() > options.max_size) {
    r.error = "text longer than " + std::to_string(options.max_size) + " bytes";
    return r;
  }
  if (options.strict && !platform_utf8_valid(text.data(), text.size())) {
    r.error = "text is not valid UTF-8";
    return r;
  }
  detail::Parser p(text, options.strict, options.unique_keys);
  p.skip_blanks();
  if (!p.value(r.value, 0)) {
    r.error = p.error;
    return r;
  }
  p.skip_blanks();
  if (!p.at_end()) {
    r.error = "trailing characters after JSON value";
    return r;
  }
  r.ok = true;
  return r;
}

const Value* Value::get(std::string_view name) const {
  if (type != ValueType::object) return nullptr;
  auto it = object.find(std::string(name));
  return it == object.end() ? nullptr : &it->second;
}

double Value::num(std::string_view name, double fallback) const {
  const Value* v = get(name);
  return v && v->type == ValueType::number ? v->number : fallback;
}

std::string Value::str(std::string_view name, std::string_view fallback) const {
  const Value* v = get(name);
  return v && v->type == ValueType::string ? v->string : std::string(fallback);
}

int64_t Value::integer(std::string_view name, int64_t fallback) const {
  const Value* v = get(name);
  if (!v) return fallback;
  if (v->type == ValueType::number) {
    const double t = std::trunc(v->number);
    // 2^63 is exact in a double; anything at or past it, or not finite, has no int64.
    if (!std::isfinite(t) || t >= 9223372036854775808.0 || t < -9223372036854775808.0) return fallback;
    return static_cast<int64_t>(t);
  }
  if (v->type == ValueType::string) {
    const char* s = v->string.c_str();
    char* stop = nullptr;
    errno = 0;
    const long long n = std::strtoll(s, &stop, 0);
    if (stop == s) return fallback;
    return static_cast<int64_t>(n);
  }
  return fallback;
}

std::string error_reply(std::string_view message) {
  std::string out = "{\"ok\":false,\"error\":\"";
  // The escaper stops at a NUL: pieces between NULs, each NUL escaped here.
  for (size_t at = 0;;) {
    const size_t nul = std::min(message.find('\0', at), message.size());
    const std::string piece(message.substr(at, nul - at));
    std::string escaped(6 * piece.size() + 1, '\0');
    escaped.resize(knet_json_escape(piece.c_str(), escaped.data(), escaped.size()));
    out += escaped;
    if (nul == message.size()) break;
    out += "\\u0000";
    at = nul + 1;
  }
  return out + "\"}";
}

}  // namespace oxbow::json
