/* The C front door of the one JSON reader, for the network modules: strict
 * RFC 8259 parsing into a handle, members looked up by key, typed reads
 * with range checks, arrays. Every value pointer lives as long as its
 * document. */
#ifndef TOVA_HOST_JSON_KNET_JSON_H
#define TOVA_HOST_JSON_KNET_JSON_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KNetJson KNetJson;
typedef struct KNetJsonValue KNetJsonValue;

enum {
    KNET_JSON_NULL = 0,
    KNET_JSON_BOOL = 1,
    KNET_JSON_NUMBER = 2,
    KNET_JSON_STRING = 3,
    KNET_JSON_ARRAY = 4,
    KNET_JSON_OBJECT = 5,
    KNET_JSON_MISSING = -1
};

/* Parses size bytes of text (strict grammar, at most max_size bytes; 0 means
 * no limit) into *out. 0 on success; -1 on refusal, with *out null and the
 * reason in error (when given, cut to fit). */
int knet_json_parse(const char* text, size_t size, size_t max_size, KNetJson** out, char* error,
                    size_t error_size);
/* Frees the document and clears the slot; a null slot or document is fine. */
void knet_json_free(KNetJson** doc);

const KNetJsonValue* knet_json_root(const KNetJson* doc);
/* The member key of an object; null when v is no object or lacks it. */
const KNetJsonValue* knet_json_get(const KNetJsonValue* v, const char* key);
/* One of the KNET_JSON_ kinds; KNET_JSON_MISSING for a null pointer. */
int knet_json_type(const KNetJsonValue* v);

/* Copies a string value into out, cut at a character boundary to size - 1
 * bytes, NUL-terminated. 1 copied whole, 0 cut, -1 no string (out emptied)
 * or one holding a NUL character (out emptied). */
int knet_json_string(const KNetJsonValue* v, char* out, size_t size);
/* An integral number within [min, max] into *out: 0; -1 otherwise (other
 * kinds, fractions, out of range), *out untouched. */
int knet_json_int(const KNetJsonValue* v, int64_t min, int64_t max, int64_t* out);
/* A finite number into *out: 0; -1 otherwise. */
int knet_json_number(const KNetJsonValue* v, double* out);
/* true or false into *out as 1 or 0: 0; -1 otherwise. */
int knet_json_bool(const KNetJsonValue* v, int* out);

/* Elements of an array; 0 for anything else. */
size_t knet_json_array_size(const KNetJsonValue* v);
const KNetJsonValue* knet_json_array_at(const KNetJsonValue* v, size_t index);

/* Shorthands for one member of an object, as the reads above. */
int knet_json_get_string(const KNetJsonValue* object, const char* key, char* out, size_t size);
int knet_json_get_int(const KNetJsonValue* object, const char* key, int64_t min, int64_t max, int64_t* out);

/* Writes text as the inside of a JSON string: a backslash before a quote
 * or backslash; \n, \r and \t; \u00XX for other bytes below 0x20; the
 * rest byte for byte. Stops before the first escape or whole UTF-8
 * character that would not fit with the NUL. Returns the bytes written. */
size_t knet_json_escape(const char* text, char* out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
