#include "diagnostics/sidecar_filter.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace rovezo::diagnostics {

namespace {

std::string normalise(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (const char c : key) {
        const auto u = static_cast<unsigned char>(c);
        out.push_back(std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '_');
    }
    return out;
}

bool has_word(const std::string& key, std::string_view word) {
    std::size_t at = 0;
    while ((at = key.find(word, at)) != std::string::npos) {
        const bool left = at == 0 || key[at - 1] == '_';
        const bool right = at + word.size() == key.size() || key[at + word.size()] == '_';
        if (left && right) return true;
        ++at;
    }
    return false;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

bool secret_key(std::string_view key) {
    const std::string k = normalise(key);
    static constexpr std::array<std::string_view, 10> kParts = {
        "secret", "token", "password", "passwd", "passphrase", "credential", "cookie", "apikey", "api_key",
        "private_key"};
    for (const auto part : kParts)
        if (k.find(part) != std::string::npos) return true;
    return has_word(k, "auth") || has_word(k, "pwd") || has_word(k, "pass");
}

bool text_sidecar(std::string_view target) {
    return ends_with(target, ".ini") || ends_with(target, ".toml") || ends_with(target, ".txt") ||
           ends_with(target, ".cfg");
}

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Past the string that starts at p (a quote): a basic or literal string
// ends in its line, a triple-quoted one may span lines. `closed` is false
// when the text or the line ends first.
std::size_t skip_string(std::string_view t, std::size_t p, bool& closed) {
    const char q = t[p];
    const std::string triple(3, q);
    const bool multi = t.substr(p, 3) == triple;
    std::size_t i = p + (multi ? 3 : 1);
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '\\' && q == '"') {
            ++i;
            continue;
        }
        if (!multi && c == '\n') break;
        if (!multi && c == q) {
            closed = true;
            return i + 1;
        }
        if (multi && t.substr(i, 3) == triple) {
            i += 3;
            // Up to two quotes may stand right before the closing three.
            for (int extra = 0; extra < 2 && i < t.size() && t[i] == q; ++extra) ++i;
            closed = true;
            return i;
        }
    }
    closed = false;
    return std::min(i, t.size());
}

void put(std::string* out, std::string_view s) {
    if (out) out->append(s);
}

// Blanks, line ends and comments inside an array or an inline table.
void copy_gaps(std::string_view t, std::size_t& p, std::string* out) {
    while (p < t.size()) {
        const char c = t[p];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            put(out, t.substr(p++, 1));
        } else if (c == '#') {
            const std::size_t nl = t.find('\n', p);
            const std::size_t e = nl == npos ? t.size() : nl;
            put(out, t.substr(p, e - p));
            p = e;
        } else {
            return;
        }
    }
}

// Where the key that starts at p ends: the position of its '=', or npos
// when the line holds no key.
std::size_t key_end(std::string_view t, std::size_t p) {
    while (p < t.size()) {
        const char c = t[p];
        if (c == '=') return p;
        if (c == '"' || c == '\'') {
            bool closed = false;
            p = skip_string(t, p, closed);
            if (!closed) return npos;
            continue;
        }
        if (c == ',' || c == '}' || c == ']' || c == '\n' || c == '{' || c == '[' || c == '#' || c == ';') return npos;
        ++p;
    }
    return npos;
}

std::string unquoted_key(std::string_view key) {
    key = trim(key);
    std::string out;
    for (const char c : key)
        if (c != '"' && c != '\'') out.push_back(c);
    return out;
}

// Copies (or, with no out, skips) one value at p: a string, an array, an
// inline table (the values of its secret keys replaced) or a bare word,
// which inside an array or a table ends at ',', ']', '}', a comment or
// the line's end. False when the value never closes.
bool copy_value(std::string_view t, std::size_t& p, const std::string& path, std::string* out) {
    if (p >= t.size()) return false;
    const char c = t[p];
    if (c == '"' || c == '\'') {
        bool closed = false;
        const std::size_t e = skip_string(t, p, closed);
        put(out, t.substr(p, e - p));
        p = e;
        return closed;
    }
    if (c == '[' || c == '{') {
        const char close = c == '[' ? ']' : '}';
        put(out, t.substr(p++, 1));
        for (;;) {
            copy_gaps(t, p, out);
            if (p >= t.size()) return false;
            if (t[p] == close) {
                put(out, t.substr(p++, 1));
                return true;
            }
            if (t[p] == ',') {
                put(out, t.substr(p++, 1));
                continue;
            }
            if (c == '{') {
                const std::size_t eq = key_end(t, p);
                if (eq == npos) return false;
                const std::string key = path + "." + unquoted_key(t.substr(p, eq - p));
                put(out, t.substr(p, eq + 1 - p));
                p = eq + 1;
                while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) put(out, t.substr(p++, 1));
                const bool hide = secret_key(key);
                if (hide) {
                    put(out, "\"");
                    put(out, kRedacted);
                    put(out, "\"");
                }
                if (!copy_value(t, p, key, hide ? nullptr : out)) return false;
                continue;
            }
            const std::size_t before = p;
            if (!copy_value(t, p, path, out) || p == before) return false;
        }
    }
    const std::size_t start = p;
    while (p < t.size() && t[p] != ',' && t[p] != ']' && t[p] != '}' && t[p] != '\n' && t[p] != '#') ++p;
    put(out, t.substr(start, p - start));
    return true;
}

// The table a header line names ("[a.b]" or "[[a]]"), without quotes.
std::string table_name(std::string_view body) {
    while (!body.empty() && body.front() == '[') body.remove_prefix(1);
    const std::size_t close = body.find(']');
    return unquoted_key(close == npos ? body : body.substr(0, close));
}

}  // namespace

std::string redact_settings_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::string table;
    std::size_t p = 0;
    while (p < text.size()) {
        const std::size_t nl = text.find('\n', p);
        const std::size_t line_end = nl == npos ? text.size() : nl;
        const std::string_view body = trim(text.substr(p, line_end - p));
        const bool plain = body.empty() || body.front() == '#' || body.front() == ';' || body.front() == '[';
        if (!body.empty() && body.front() == '[') table = table_name(body);
        const std::size_t eq = plain ? npos : key_end(text, p);
        std::string key = eq == npos ? std::string() : unquoted_key(text.substr(p, eq - p));
        if (key.empty()) {
            out.append(text.substr(p, line_end - p));
            if (nl != npos) out.push_back('\n');
            p = nl == npos ? text.size() : nl + 1;
            continue;
        }
        // Keys are judged by their whole name: "[login]" then "token" is
        // "login.token".
        if (!table.empty()) key = table + "." + key;
        std::size_t v = eq + 1;
        while (v < line_end && (text[v] == ' ' || text[v] == '\t')) ++v;
        // A value that opens a string, an array or a table may run over
        // several lines; one that never closes ends with its line.
        const bool opens = v < line_end && (text[v] == '"' || text[v] == '\'' || text[v] == '[' || text[v] == '{');
        std::size_t value_end = v;
        const bool closed = opens && copy_value(text, value_end, key, nullptr);
        if (!closed) value_end = line_end;
        const std::size_t next_nl = text.find('\n', std::max(value_end, line_end));
        const std::size_t stop = next_nl == npos ? text.size() : next_nl;
        if (secret_key(key)) {
            out.append(text.substr(p, eq - p));
            out.append("= \"");
            out.append(kRedacted);
            out.append("\"");
        } else if (closed && (text[v] == '[' || text[v] == '{')) {
            out.append(text.substr(p, v - p));
            std::size_t q = v;
            (void)copy_value(text, q, key, &out);
            out.append(text.substr(q, stop - q));
        } else {
            out.append(text.substr(p, stop - p));
        }
        if (next_nl != npos) out.push_back('\n');
        p = next_nl == npos ? text.size() : next_nl + 1;
    }
    return out;
}

std::string redacted_arguments_text(const std::vector<std::string>& args) {
    std::string out;
    bool hide_next = false;
    for (const std::string& arg : args) {
        std::string shown = arg;
        if (hide_next) {
            shown = kRedacted;
            hide_next = false;
        } else {
            const std::size_t eq = arg.find('=');
            std::string_view name = eq == std::string::npos ? std::string_view(arg) : std::string_view(arg).substr(0, eq);
            const bool option = name.size() > 1 && name.front() == '-';
            while (!name.empty() && name.front() == '-') name.remove_prefix(1);
            if (!name.empty() && secret_key(name)) {
                if (eq != std::string::npos) shown = arg.substr(0, eq + 1) + kRedacted;
                else if (option) hide_next = true;
            }
        }
        out.append(shown);
        out.push_back('\n');
    }
    return out;
}

}  // namespace rovezo::diagnostics
