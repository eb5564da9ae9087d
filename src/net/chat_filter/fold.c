/* Character folding and the boundary and filler classes of the chat filter. */
#include "net/chat_filter/chat_filter_internal.h"

#include <stddef.h>

static uint32_t fold_ascii(uint32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    switch (c) {
        case '|': return 'l';
        case '!':
        case '1': return 'i';
        case '$':
        case '5': return 's';
        case '+':
        case '7': return 't';
        case '0': return 'o';
        case '3': return 'e';
        case '4':
        case '@': return 'a';
        default: return c;
    }
}

/* U+00C0-U+00FF to base letters; "x" marks the two signs that stay. */
static const char k_latin1[65] = "aaaaaaaceeeeiiiidnooooo" "xouuuuyts" "aaaaaaaceeeeiiiidnooooo" "xouuuuyty";

struct Range {
    uint16_t first, last;
    char base;
};

/* Latin Extended-A, U+0100-U+017F. */
static const struct Range k_latin_ext[] = {
    {0x100, 0x105, 'a'}, {0x106, 0x10D, 'c'}, {0x10E, 0x111, 'd'}, {0x112, 0x11B, 'e'}, {0x11C, 0x123, 'g'},
    {0x124, 0x127, 'h'}, {0x128, 0x131, 'i'}, {0x132, 0x135, 'j'}, {0x136, 0x138, 'k'}, {0x139, 0x142, 'l'},
    {0x143, 0x14B, 'n'}, {0x14C, 0x153, 'o'}, {0x154, 0x159, 'r'}, {0x15A, 0x161, 's'}, {0x162, 0x167, 't'},
    {0x168, 0x173, 'u'}, {0x174, 0x175, 'w'}, {0x176, 0x178, 'y'}, {0x179, 0x17E, 'z'}, {0x17F, 0x17F, 's'},
};

struct Pair {
    uint16_t from, to;
};

/* Greek with tonos, final sigma, and the Cyrillic letters outside the
 * capital block that fold to another letter. */
static const struct Pair k_pairs[] = {
    {0x386, 0x3B1}, {0x388, 0x3B5}, {0x389, 0x3B7}, {0x38A, 0x3B9}, {0x38C, 0x3BF}, {0x38E, 0x3C5},
    {0x38F, 0x3C9}, {0x3AC, 0x3B1}, {0x3AD, 0x3B5}, {0x3AE, 0x3B7}, {0x3AF, 0x3B9}, {0x3CC, 0x3BF},
    {0x3CD, 0x3C5}, {0x3CE, 0x3C9}, {0x3C2, 0x3C3}, {0x401, 0x435}, {0x451, 0x435}, {0x404, 0x454},
    {0x406, 0x456}, {0x407, 0x457}, {0x490, 0x491}, {0x20AC, 'e'},
};

uint32_t knet_chat_fold(uint32_t c) {
    if (c < 0x80) return fold_ascii(c);
    if (c >= 0xFF01 && c <= 0xFF5E) {
        /* Fullwidth forms: the ASCII character, then its own folding. */
        return fold_ascii(c - 65248);
    }
    if (c >= 0x391 && c <= 0x3A9) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0xC0 && c <= 0xFF) {
        const char base = k_latin1[c - 0xC0];
        return base == 'x' ? c : (uint32_t)base;
    }
    if (c >= 0x100 && c <= 0x17F) {
        for (size_t i = 0; i < sizeof k_latin_ext / sizeof k_latin_ext[0]; ++i)
            if (c >= k_latin_ext[i].first && c <= k_latin_ext[i].last) return (uint32_t)k_latin_ext[i].base;
    }
    for (size_t i = 0; i < sizeof k_pairs / sizeof k_pairs[0]; ++i)
        if (c == k_pairs[i].from) return k_pairs[i].to;
    return c;
}

int knet_chat_is_boundary(uint32_t c) {
    if (c & KNET_CHAT_RAW_BYTE) return 1;
    if (c < 128) return !(c >= 'a' && c <= 'z');
    return c == 0xA0 || c == 0xA1 || c == 0xB7 || c == 0xBF || (c >= 0x2000 && c <= 0x206F) ||
           (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F);
}

int knet_chat_is_filler(uint32_t c) {
    return c == ' ' || c == '\'' || c == '*' || c == ',' || c == '-' || c == '.' || c == '_' || c == 0xA0 ||
           c == 0x2019;
}
