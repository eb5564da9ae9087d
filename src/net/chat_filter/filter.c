/* The word table and the masking scan of the chat filter. */
#include <stdlib.h>
#include <string.h>

#include "net/chat_filter/chat_filter_internal.h"
#include "net/chat_filter/knet_chat_filter.h"
#include "platform/utf8.h"

/* Masks listed words in a text with asterisks, in place. The word list is parsed once, on first
   use, into folded letters; each text is then decoded into two parallel arrays, one as typed and
   one folded. Matching compares the folded letters, masking changes the typed ones, and
   encode_back writes those out again. The table and both arrays live in one static record without
   a lock, so calls must not overlap. */
enum { kMaxWords = 1024, kMaxWordLetters = 32, kMaxChars = 1024 };

/* One list entry in folded form. Letters past the 32nd are dropped, and anywhere, set by a leading
   ~, lets the word match inside longer words. */
typedef struct Word {
    uint32_t letters[kMaxWordLetters];
    int count;
    int anywhere;
} Word;

static struct {
    int loaded;
    int disabled;
    int word_count;
    Word words[kMaxWords];
    uint32_t decoded[kMaxChars];
    uint32_t folded[kMaxChars];
} g;

static void build_table(void) {
    if (g.loaded) return;
    g.loaded = 1;
    const char* env = getenv("KNET_CHAT_FILTER");
    /* Only the first character counts, so "0", "false" and "no" switch the filter off. The test
       for an empty value is needed because strchr also finds the terminator. */
    g.disabled = env && strchr("0fFnN", env[0]) && env[0] != '\0';
    const unsigned char* p = (const unsigned char*)knet_chat_filter_words;
    const unsigned char* end = p + strlen(knet_chat_filter_words);
    Word* w = &g.words[0];
    memset(w, 0, sizeof *w);
    int at_line_start = 1;
    while (p < end && g.word_count < kMaxWords) {
        if (*p == '\n') {
            /* A word is counted when its newline is reached, so the list has to end with one. An
               empty line adds nothing and its slot is used again. */
            if (w->count > 0 && ++g.word_count < kMaxWords) w = &g.words[g.word_count];
            memset(w, 0, sizeof *w);
            at_line_start = 1;
            ++p;
            continue;
        }
        if (at_line_start && *p == '~') {
            w->anywhere = 1;
            at_line_start = 0;
            ++p;
            continue;
        }
        at_line_start = 0;
        uint32_t cp;
        const int n = platform_utf8_decode(p, (size_t)(end - p), &cp);
        if (n == 0) {
            ++p;
            continue;
        }
        p += n;
        /* Blanks inside an entry are dropped, so a phrase is stored as one run of letters. */
        if (cp == ' ' || cp == '\r') continue;
        if (w->count < kMaxWordLetters) w->letters[w->count++] = knet_chat_fold(cp);
    }
}

/* The end of a match of word w starting at position at of n characters, or
 * 0 when it does not match there. */
static int match_word(const Word* w, int at, int n) {
    /* The neighbour is judged as typed, not folded, so a symbol that folds to a letter is still
       looked at as a symbol. */
    if (!w->anywhere && at > 0 && !knet_chat_is_boundary(g.decoded[at - 1])) return 0;
    int t = at;
    /* For the word "hello", the text "heelllo" matches: the second e is absorbed, the first l
       takes one letter because another l follows, the second l takes the other two, and the end is
       7. */
    for (int k = 0; k < w->count; ++k) {
        /* Fillers between letters are skipped only for words of four letters or more; shorter
           words must stand without gaps. */
        if (k > 0 && w->count > 3) {
            while (t < n && knet_chat_is_filler(g.folded[t])) ++t;
        }
        if (t >= n || g.folded[t] != w->letters[k]) return 0;
        ++t;
        /* Repeats are absorbed unless the word itself doubles the letter. */
        if (k + 1 == w->count || w->letters[k + 1] != w->letters[k]) {
            while (t < n && g.folded[t] == w->letters[k]) ++t;
        }
    }
    if (!w->anywhere && t < n && !knet_chat_is_boundary(g.decoded[t])) return 0;
    return t;
}

/* Decodes the text into the work arrays; an invalid byte becomes one raw
 * character. The character count, or -1 when there are too many. */
static int decode(const unsigned char* s, size_t len) {
    int n = 0;
    for (size_t i = 0; i < len;) {
        /* Checked before storing, so exactly 1024 characters still fit and the next one gives -1. */
        if (n == kMaxChars) return -1;
        uint32_t cp;
        int step = platform_utf8_decode(s + i, len - i, &cp);
        if (step == 0) {
            /* The byte stays in the low eight bits, so 0xFF becomes 0x800000FF and encode_back can
               restore it unchanged. */
            cp = KNET_CHAT_RAW_BYTE | s[i];
            step = 1;
        }
        g.decoded[n] = cp;
        g.folded[n] = (cp & KNET_CHAT_RAW_BYTE) ? cp : knet_chat_fold(cp);
        ++n;
        i += (size_t)step;
    }
    return n;
}

static void encode_back(char* text, size_t size, int n) {
    size_t out = 0;
    for (int i = 0; i < n; ++i) {
        unsigned char bytes[4];
        int len = 1;
        if (g.decoded[i] & KNET_CHAT_RAW_BYTE)
            bytes[0] = (unsigned char)(g.decoded[i] & 0xFF);
        else
            len = platform_utf8_encode(g.decoded[i], bytes);
        /* A character is written whole or not at all, with one byte kept for the terminator. */
        if (out + (size_t)len + 1 > size) break;
        memcpy(text + out, bytes, (size_t)len);
        out += (size_t)len;
    }
    text[out] = '\0';
}

int knet_chat_filter_apply(char* text, size_t size) {
    build_table();
    if (!text || size == 0 || g.disabled || g.word_count == 0) return 0;
    const void* nul = memchr(text, '\0', size);
    const size_t len = nul ? (size_t)((const char*)nul - text) : size;
    if (len == 0) return 0;
    const int n = decode((const unsigned char*)text, len);
    if (n < 0) return 0;
    int spans = 0;
    for (int i = 0; i < n;) {
        if (knet_chat_is_boundary(g.folded[i])) {
            ++i;
            continue;
        }
        int end = 0;
        for (int k = 0; k < g.word_count; ++k) {
            if (g.words[k].letters[0] != g.folded[i]) continue;
            const int e = match_word(&g.words[k], i, n);
            /* The longest match at this position wins, so the order of the list does not matter. */
            if (e > end) end = e;
        }
        if (end == 0) {
            ++i;
            continue;
        }
        /* Each character becomes one asterisk whatever its byte length, so a masked two-byte
           letter makes the text a byte shorter. */
        for (int j = i; j < end; ++j) g.decoded[j] = '*';
        ++spans;
        /* The scan goes on after the match, so spans never overlap and each is counted once. */
        i = end;
    }
    /* Without a match the caller's buffer is not written to at all. */
    if (spans > 0) encode_back(text, size, n);
    return spans;
}

int knet_chat_filter_copy(const char* source, char* dest, size_t size) {
    if (!dest || size == 0) return 0;
    if (!source) {
        dest[0] = '\0';
        return 0;
    }
    size_t n = strlen(source);
    /* The text is cut to fit before filtering, so a word is matched only by the part that reached
       dest. */
    if (n > size - 1) n = size - 1;
    memcpy(dest, source, n);
    dest[n] = '\0';
    return knet_chat_filter_apply(dest, size);
}

int knet_chat_filter_enabled(void) {
    /* Builds the table if needed, so the answer is right even before the first text is filtered. */
    build_table();
    return !g.disabled && g.word_count > 0;
}

int knet_chat_filter_word_count(void) {
    build_table();
    return g.word_count;
}
