/* The mod set texts: the runtime's lines, the published and two-seat LAN
 * forms, the form the runtime checks, and the entries inside them. These
 * texts arrive from other players, so every copy is bounded by its record. */
#include <string.h>

#include "net/netplay_iface/room_mods.h"

/* Converts a mod set text between its forms and reads the entries back out. each_entry cuts a text
   at semicolons and line breaks alike, so the published, LAN and runtime forms can all be walked
   the same way; nph_mods_parse_entry then checks one entry's shape. nph_mods_plan_from_set and
   nph_mods_set_files both run that walk, each with its own callback and a small struct holding its
   bounds. Nothing here keeps state between calls. */
static int is_break(char c) { return c == '\n' || c == '\r'; }
static int is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
static int is_separator(char c) { return c == ';' || c == '\n' || c == '\r'; }

static void copy_bounded(char* out, size_t size, const char* text, size_t len) {
    if (!size) return;
    if (len >= size) len = size - 1;
    memcpy(out, text, len);
    out[len] = '\0';
}

int nph_mods_published_form(const char* runtime, char* out, size_t size) {
    /* One character past the limit is let in while building, so that a semicolon at the end can
       still be taken off: 511 characters plus ';' pass. n stops at 512, which the array holds. */
    char text[NPH_MODS_SET_MAX + 2];
    size_t n = 0;
    int too_long = 0;
    const char* p = runtime ? runtime : "";
    while (is_break(*p)) ++p;
    while (*p && !too_long) {
        if (is_break(*p)) {
            while (is_break(*p)) ++p;
            /* A run of breaks becomes one ';' and only when text follows: "a@1/x\r\n\r\nb@2/y\n"
               gives "a@1/x;b@2/y". */
            if (!*p) break;
            if (n && text[n - 1] == ';') continue;
            if (n >= NPH_MODS_SET_MAX + 1) too_long = 1;
            else text[n++] = ';';
            continue;
        }
        if (n >= NPH_MODS_SET_MAX + 1) too_long = 1;
        else text[n++] = *p++;
    }
    if (n && text[n - 1] == ';') --n;
    if (too_long || n > NPH_MODS_SET_MAX) {
        if (size) out[0] = '\0';
        return -1;
    }
    copy_bounded(out, size, text, n);
    return (int)n;
}

void nph_mods_lan_form(const char* runtime, char* out, size_t size) {
    if (!size) return;
    size_t n = 0;
    /* A '\r' is carried over as it is; is_separator accepts it too when the text is read. */
    for (const char* p = runtime ? runtime : ""; *p && n + 1 < size; ++p) out[n++] = *p == '\n' ? ';' : *p;
    out[n] = '\0';
}

int nph_mods_check_form(const char* set, char* out, size_t size) {
    if (size < 2) {
        if (size) out[0] = '\0';
        return 0;
    }
    size_t n = 0;
    const char* p = set ? set : "";
    /* Room for the closing line break is kept back. */
    for (; *p && n + 2 < size; ++p) out[n++] = *p == ';' ? '\n' : *p;
    /* An empty set comes out as a single line break of length 1, and "a@1/x;b@2/y" as two lines of
       length 12 together. */
    if (n == 0 || out[n - 1] != '\n') out[n++] = '\n';
    out[n] = '\0';
    return (int)n;
}

int nph_mods_names_mods(const char* set) {
    if (!set || !*set) return 0;
    if (strncmp(set, "(none)", 6) != 0) return 1;
    /* "(none)" followed by separators alone still means none, while "(none);a@1/x" names a mod. */
    for (const char* p = set + 6; *p; ++p)
        if (!is_separator(*p)) return 1;
    return 0;
}

int nph_mods_parse_entry(const char* entry, size_t len, char id[96], char ver[32], char* files, size_t files_size) {
    const char* end = entry + len;
    const char* at = memchr(entry, '@', len);
    /* Ids over 95 or versions over 31 characters are refused, since a cut one could match another
       package. Nothing is written to the outputs until all the checks have passed. */
    if (!at || at == entry || (size_t)(at - entry) > 95) return 0;
    const char* slash = memchr(at + 1, '/', (size_t)(end - at - 1));
    if (!slash || slash == at + 1 || (size_t)(slash - at - 1) > 31) return 0;
    for (const char* q = entry; q < slash; ++q)
        if (is_blank(*q)) return 0;
    const char* f = slash + 1;
    const char* f_end = f;
    while (f_end < end && !is_blank(*f_end)) ++f_end;
    copy_bounded(id, 96, entry, (size_t)(at - entry));
    copy_bounded(ver, 32, at + 1, (size_t)(slash - at - 1));
    if (files && files_size) copy_bounded(files, files_size, f, (size_t)(f_end - f));
    return 1;
}

/* Calls take(entry, len, user) for each entry of a set text; stops when it
 * answers 0. */
static void each_entry(const char* set, int (*take)(const char*, size_t, void*), void* user) {
    const char* p = set ? set : "";
    while (*p) {
        while (is_separator(*p)) ++p;
        const char* start = p;
        while (*p && !is_separator(*p)) ++p;
        if (p > start && !take(start, (size_t)(p - start), user)) return;
    }
}

typedef struct PlanWalk {
    KNetLobbyModPkg* rows;
    int capacity, count;
} PlanWalk;

static int take_plan_row(const char* entry, size_t len, void* user) {
    PlanWalk* w = user;
    if (w->count >= w->capacity) return 0;
    KNetLobbyModPkg* row = &w->rows[w->count];
    memset(row, 0, sizeof *row);
    /* A malformed entry isn't counted, so the next one reuses its slot. */
    if (!nph_mods_parse_entry(entry, len, row->id, row->ver, row->files, sizeof row->files)) return 1;
    /* Relies on the id field being at least as long as the name field less one. */
    memcpy(row->name, row->id, sizeof row->name - 1);
    row->name[sizeof row->name - 1] = '\0';
    ++w->count;
    return 1;
}

int nph_mods_plan_from_set(const char* set, KNetLobbyModPkg* rows, int capacity) {
    PlanWalk w = {rows, capacity < 0 ? 0 : capacity, 0};
    if (rows) each_entry(set, take_plan_row, &w);
    return w.count;
}

typedef struct FilesWalk {
    const char* id;
    char* out;
    size_t size, n;
} FilesWalk;

static int take_files(const char* entry, size_t len, void* user) {
    FilesWalk* w = user;
    char id[96], ver[32], files[NPH_MODS_SET_MAX + 1];
    if (!nph_mods_parse_entry(entry, len, id, ver, files, sizeof files) || strcmp(id, w->id) != 0) return 1;
    size_t need = strlen(files) + (w->n ? 1 : 0);
    /* Cuts to what fits, keeping the terminator's byte. With size 10 and "abcdef" held, "xyz1"
       needs 5 with its break; only 3 fit, giving "abcdef\nxy", and the return value then ends the
       walk. */
    if (w->n + need >= w->size) need = w->size - 1 - w->n;
    char line[NPH_MODS_SET_MAX + 2];
    size_t k = 0;
    if (w->n) line[k++] = '\n';
    memcpy(line + k, files, strlen(files));
    memcpy(w->out + w->n, line, need);
    w->n += need;
    w->out[w->n] = '\0';
    return w->n + 1 < w->size;
}

void nph_mods_set_files(const char* set, const char* id, char* out, size_t size) {
    if (!size) return;
    out[0] = '\0';
    if (!id || !*id) return;
    FilesWalk w = {id, out, size, 0};
    each_entry(set, take_files, &w);
}
