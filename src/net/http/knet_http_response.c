/* The HTTP answer reader. Fields are looked up only at line starts of the
 * header block, so a field name inside another field's value never counts. */
#include "net/http/knet_http_response.h"

#include <string.h>

/* Collects one HTTP/1.x answer in a buffer the caller owns and tracks how far it has come in
   r->state. Init comes first; bytes then enter through space and received, or through feed, which
   wraps both, and settle decides after each piece whether the answer is complete. Once the state
   leaves KNET_HTTP_MORE, no more bytes are taken. Field and body lookups return pointers into that
   same buffer, so they last only as long as it does. */
void knet_http_response_init(KNetHttpResponse* r, char* buf, size_t capacity) {
    if (!r) return;
    memset(r, 0, sizeof *r);
    r->buf = buf;
    r->capacity = buf ? capacity : 0;
    r->state = buf && capacity ? KNET_HTTP_MORE : KNET_HTTP_FAILED;
}

static int lower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
static int is_digit(int c) { return c >= '0' && c <= '9'; }
static int is_blank(int c) { return c == ' ' || c == '\t'; }

/* "HTTP/1.x NNN" then a blank or the line's end. */
static int status_of(const char* line, size_t length) {
    /* The length test comes first so that the fixed positions up to line[11] can be read.
       "HTTP/1.1 404 Not Found" has its digits at 9 to 11 and gives 404. */
    if (length < 12 || memcmp(line, "HTTP/1.", 7) != 0 || !is_digit(line[7]) || line[8] != ' ') return 0;
    for (int i = 9; i < 12; ++i)
        if (!is_digit(line[i])) return 0;
    if (length > 12 && line[12] != ' ') return 0;
    /* A leading zero is refused, so a result of 0 can only mean a bad line. */
    if (line[9] == '0') return 0;
    return (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
}

/* Finds "\r\n" in [from, end) of the buffer; end when none. */
static size_t line_end(const char* b, size_t from, size_t end) {
    for (size_t i = from; i + 1 < end; ++i)
        if (b[i] == '\r' && b[i + 1] == '\n') return i;
    return end;
}

int knet_http_response_field(const KNetHttpResponse* r, const char* name, const char** value, size_t* length) {
    if (!r || !name || !r->header_length) return 0;
    const size_t name_len = strlen(name);
    /* For "A\r\nB: 1\r\n\r\n" header_length is 11 and block is 9: the scan starts at 3, finds the
       line's end at 7, and stops when at reaches 9. */
    const size_t block = r->header_length - 2; /* the last line's CR LF ends the block */
    size_t at = line_end(r->buf, 0, block) + 2;
    while (at < block) {
        size_t end = line_end(r->buf, at, block);
        const char* line = r->buf + at;
        size_t n = end - at;
        /* n > name_len keeps line[name_len] inside this line. The colon must follow the name
           directly. */
        if (n > name_len && line[name_len] == ':') {
            size_t i = 0;
            while (i < name_len && lower((unsigned char)line[i]) == lower((unsigned char)name[i])) ++i;
            if (i == name_len) {
                /* A value of blanks alone ends with v equal to e: the field is found, with length
                   0. */
                size_t v = name_len + 1, e = n;
                while (v < e && is_blank(line[v])) ++v;
                while (e > v && is_blank(line[e - 1])) --e;
                if (value) *value = line + v;
                if (length) *length = e - v;
                return 1;
            }
        }
        at = end + 2;
    }
    return 0;
}

int knet_http_response_field_copy(const KNetHttpResponse* r, const char* name, char* out, size_t size) {
    const char* v;
    size_t n;
    if (out && size) out[0] = 0;
    if (!knet_http_response_field(r, name, &v, &n)) return -1;
    if (out && size) {
        /* One byte is kept for the NUL: a value of 10 characters with size 8 copies 7 and returns
           10, so a result of size or more tells the caller it was cut. */
        size_t c = n < size - 1 ? n : size - 1;
        memcpy(out, v, c);
        out[c] = 0;
    }
    return n > 2147483647u ? 2147483647 : (int)n;
}

/* Digits only, at most 18 of them: no overflow, no sign, no exponent. */
static int read_length(const char* v, size_t n, uint64_t* out) {
    if (n == 0 || n > 18) return -1;
    uint64_t x = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!is_digit(v[i])) return -1;
        x = x * 10 + (uint64_t)(v[i] - '0');
    }
    *out = x;
    return 0;
}

static int fail(KNetHttpResponse* r) {
    r->state = KNET_HTTP_FAILED;
    return r->state;
}

/* The header block has just been found: status and body length. */
static int read_header(KNetHttpResponse* r) {
    /* header_length must already be set here, because the field lookup below reports nothing while
       it is 0. */
    r->status = status_of(r->buf, line_end(r->buf, 0, r->header_length));
    if (!r->status) return fail(r);
    const char* v;
    size_t n;
    if (knet_http_response_field(r, "content-length", &v, &n)) {
        if (read_length(v, n, &r->content_length) != 0) return fail(r);
        r->has_content_length = 1;
    }
    return KNET_HTTP_MORE;
}

static int settle(KNetHttpResponse* r, size_t before) {
    if (!r->header_length) {
        /* The blank line may be split between two pieces, so the search steps back three bytes.
           With 10 bytes held before, it starts at 7, where "\r\n\r" may be waiting for its "\n". */
        size_t from = before > 3 ? before - 3 : 0;
        for (size_t i = from; i + 3 < r->length; ++i)
            if (memcmp(r->buf + i, "\r\n\r\n", 4) == 0) {
                r->header_length = i + 4;
                if (read_header(r) != KNET_HTTP_MORE) return r->state;
                break;
            }
        if (!r->header_length) return r->length == r->capacity ? fail(r) : KNET_HTTP_MORE;
    }
    /* answers that never carry a body end with their header block */
    const int s = r->status;
    /* With a 40-byte header block and Content-Length 10, the answer completes at 50 bytes held. A
       full buffer also completes it, with a shorter body. KNET_HTTP_MORE therefore implies free
       room. */
    if ((s >= 100 && s < 200) || s == 204 || s == 304) r->state = KNET_HTTP_COMPLETE;
    else if (r->has_content_length && r->length - r->header_length >= r->content_length)
        r->state = KNET_HTTP_COMPLETE;
    else if (r->length == r->capacity)
        r->state = KNET_HTTP_COMPLETE;
    return r->state;
}

char* knet_http_response_space(KNetHttpResponse* r, size_t* room) {
    if (room) *room = 0;
    if (!r || r->state != KNET_HTTP_MORE) return NULL;
    if (room) *room = r->capacity - r->length;
    return r->buf + r->length;
}

int knet_http_response_received(KNetHttpResponse* r, size_t n) {
    if (!r) return KNET_HTTP_FAILED;
    if (r->state != KNET_HTTP_MORE || n == 0) return r->state;
    if (n > r->capacity - r->length) return fail(r);
    const size_t before = r->length;
    r->length += n;
    return settle(r, before);
}

int knet_http_response_feed(KNetHttpResponse* r, const void* data, size_t n) {
    size_t room;
    char* at = knet_http_response_space(r, &room);
    if (!at) return r ? r->state : KNET_HTTP_FAILED;
    if (!data && n) return fail(r);
    if (n > room) n = room;
    if (n) memcpy(at, data, n);
    return knet_http_response_received(r, n);
}

int knet_http_response_end(KNetHttpResponse* r) {
    if (!r) return KNET_HTTP_FAILED;
    if (r->state == KNET_HTTP_MORE) r->state = r->header_length ? KNET_HTTP_COMPLETE : KNET_HTTP_FAILED;
    return r->state;
}

const char* knet_http_response_body(const KNetHttpResponse* r, size_t* length) {
    if (length) *length = 0;
    if (!r || !r->header_length) return NULL;
    size_t n = r->length - r->header_length;
    /* The comparison is made in 64 bits before the cast, so the cast value is below n and fits
       size_t. */
    if (r->has_content_length && r->content_length < n) n = (size_t)r->content_length;
    if (length) *length = n;
    return r->buf + r->header_length;
}
