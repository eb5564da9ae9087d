#include "host/json/knet_json.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "host/json/json_reader.h"

using oxbow::json::Value;
using oxbow::json::ValueType;

struct KNetJson {
    Value root;
};

// A value pointer handed out is the address of a Value inside the document.
struct KNetJsonValue {};

namespace {

const Value* in(const KNetJsonValue* v) { return reinterpret_cast<const Value*>(v); }
const KNetJsonValue* out(const Value* v) { return reinterpret_cast<const KNetJsonValue*>(v); }

void put_error(char* error, size_t size, const std::string& text) {
    if (!error || size == 0) return;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(error, text.data(), n);
    error[n] = '\0';
}

}  // namespace

extern "C" {

int knet_json_parse(const char* text, size_t size, size_t max_size, KNetJson** doc, char* error,
                    size_t error_size) {
    if (doc) *doc = nullptr;
    if (!doc || (!text && size > 0)) {
        put_error(error, error_size, "bad argument");
        return -1;
    }
    oxbow::json::ParseOptions options;
    options.strict = true;
    options.max_size = max_size;
    try {
        oxbow::json::ParseResult r = oxbow::json::parse(std::string_view(text ? text : "", size), options);
        if (!r.ok) {
            put_error(error, error_size, r.error);
            return -1;
        }
        *doc = new KNetJson{std::move(r.value)};
    } catch (const std::bad_alloc&) {
        put_error(error, error_size, "out of memory");
        return -1;
    }
    put_error(error, error_size, "");
    return 0;
}

void knet_json_free(KNetJson** doc) {
    if (!doc) return;
    delete *doc;
    *doc = nullptr;
}

const KNetJsonValue* knet_json_root(const KNetJson* doc) { return doc ? out(&doc->root) : nullptr; }

const KNetJsonValue* knet_json_get(const KNetJsonValue* v, const char* key) {
    if (!v || !key) return nullptr;
    return out(in(v)->get(key));
}

int knet_json_type(const KNetJsonValue* v) { return v ? static_cast<int>(in(v)->type) : KNET_JSON_MISSING; }

int knet_json_string(const KNetJsonValue* v, char* dst, size_t size) {
    if (!dst || size == 0) return -1;
    dst[0] = '\0';
    if (!v || in(v)->type != ValueType::string) return -1;
    const std::string& s = in(v)->string;
    if (s.find('\0') != std::string::npos) return -1;
    size_t n = s.size();
    if (n > size - 1) {
        n = size - 1;
        // Back off continuation bytes so the cut text stays whole characters.
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(dst, s.data(), n);
    dst[n] = '\0';
    return n == s.size() ? 1 : 0;
}

int knet_json_int(const KNetJsonValue* v, int64_t min, int64_t max, int64_t* result) {
    if (!v || !result || in(v)->type != ValueType::number) return -1;
    const double d = in(v)->number;
    // 2^63 is exact in a double; anything at or past it has no int64.
    if (!std::isfinite(d) || std::trunc(d) != d || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
        return -1;
    const auto n = static_cast<int64_t>(d);
    if (n < min || n > max) return -1;
    *result = n;
    return 0;
}

int knet_json_number(const KNetJsonValue* v, double* result) {
    if (!v || !result || in(v)->type != ValueType::number || !std::isfinite(in(v)->number)) return -1;
    *result = in(v)->number;
    return 0;
}

int knet_json_bool(const KNetJsonValue* v, int* result) {
    if (!v || !result || in(v)->type != ValueType::boolean) return -1;
    *result = in(v)->boolean ? 1 : 0;
    return 0;
}

size_t knet_json_array_size(const KNetJsonValue* v) {
    return v && in(v)->type == ValueType::array ? in(v)->array.size() : 0;
}

const KNetJsonValue* knet_json_array_at(const KNetJsonValue* v, size_t index) {
    if (!v || in(v)->type != ValueType::array || index >= in(v)->array.size()) return nullptr;
    return out(&in(v)->array[index]);
}

int knet_json_get_string(const KNetJsonValue* object, const char* key, char* dst, size_t size) {
    return knet_json_string(knet_json_get(object, key), dst, size);
}

int knet_json_get_int(const KNetJsonValue* object, const char* key, int64_t min, int64_t max, int64_t* result) {
    return knet_json_int(knet_json_get(object, key), min, max, result);
}

size_t knet_json_escape(const char* text, char* dst, size_t size) {
    if (!dst || size == 0) return 0;
    size_t n = 0;
    for (const char* p = text ? text : ""; *p;) {
        const auto c = static_cast<unsigned char>(*p);
        char piece[8];
        size_t len = 1;    // bytes written
        size_t taken = 1;  // bytes of text consumed
        if (c == '"' || c == '\\') {
            piece[0] = '\\';
            piece[1] = static_cast<char>(c);
            len = 2;
        } else if (c == '\n' || c == '\r' || c == '\t') {
            piece[0] = '\\';
            piece[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
            len = 2;
        } else if (c < 0x20) {
            std::snprintf(piece, sizeof piece, "\\u%04x", c);
            len = 6;
        } else {
            // A lead byte and its continuation bytes travel together.
            piece[0] = static_cast<char>(c);
            while (c >= 0xC0 && taken < 4 && (static_cast<unsigned char>(p[taken]) & 0xC0) == 0x80) {
                piece[taken] = p[taken];
                ++taken;
            }
            len = taken;
        }
        if (n + len + 1 > size) break;
        std::memcpy(dst + n, piece, len);
        n += len;
        p += taken;
    }
    dst[n] = '\0';
    return n;
}

}  // extern "C"
