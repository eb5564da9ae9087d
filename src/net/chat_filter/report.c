/* The JSON text of a chat report, which the lobby client sends. */
#include <string.h>

#include "host/json/knet_json.h"
#include "net/chat_filter/knet_chat_filter.h"
#include "platform/utf8.h"

enum { kMaxIds = 16, kValueBytes = 1024, kIdBytes = 96, kNoteChars = 500 };

typedef struct Out {
    char* p;
    size_t size;
    size_t len;
    int overflow;
} Out;

static void put(Out* o, const char* text) {
    const size_t n = strlen(text);
    if (o->overflow || o->len + n + 1 > o->size) {
        o->overflow = 1;
        return;
    }
    memcpy(o->p + o->len, text, n + 1);
    o->len += n;
}

static void put_string(Out* o, const char* value, size_t escaped_bytes) {
    char escaped[kValueBytes];
    knet_json_escape(value ? value : "", escaped, escaped_bytes);
    put(o, "\"");
    put(o, escaped);
    put(o, "\"");
}

/* The first kNoteChars characters of the note (bytes that are not UTF-8
 * count one each). */
static void cut_note(const char* note, char* out, size_t size) {
    const unsigned char* s = (const unsigned char*)(note ? note : "");
    size_t i = 0;
    for (int chars = 0; s[i] && chars < kNoteChars; ++chars) {
        uint32_t cp;
        const int n = platform_utf8_decode(s + i, strlen((const char*)s + i), &cp);
        i += n > 0 ? (size_t)n : 1;
    }
    if (i > size - 1) i = size - 1;
    memcpy(out, s, i);
    out[i] = '\0';
}

int knet_chat_report_build(char* out, size_t size, const char* const* ids, int count, const char* reason,
                           const char* note, const char* const* context) {
    static const char* const keys[6] = {"game", "game_version", "platform", "server", "lobby", "scope"};
    if (!out || size < 64 || !ids || count <= 0) return 0;
    Out o = {out, size, 0, 0};
    out[0] = '\0';
    put(&o, "{\"op\":\"chat_report\",\"v\":1,\"reason\":");
    put_string(&o, reason && reason[0] ? reason : "other", kValueBytes);
    char cut[4 * kNoteChars + 1];
    cut_note(note, cut, sizeof cut);
    put(&o, ",\"note\":");
    put_string(&o, cut, kValueBytes);
    for (int i = 0; i < 6; ++i) {
        put(&o, ",\"");
        put(&o, keys[i]);
        put(&o, "\":");
        put_string(&o, context ? context[i] : "", kValueBytes);
    }
    put(&o, ",\"mids\":[");
    int written = 0;
    for (int i = 0; i < count && i < kMaxIds; ++i) {
        if (!ids[i] || !ids[i][0]) continue;
        if (written++) put(&o, ",");
        put_string(&o, ids[i], kIdBytes);
    }
    put(&o, "]}");
    if (o.overflow || written == 0) {
        out[0] = '\0';
        return 0;
    }
    return (int)o.len;
}
