// The HTTP answer reader: status only from the first line, fields only at
// line starts, Content-Length digits without overflow, the answer complete
// whichever way it is cut into pieces, and a full buffer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "net/http/knet_http_response.h"

namespace {

struct Read {
    int state;
    int status;
    std::string body;
    std::string server;  // the Server field, "-" when absent
};

// Feeds the text in pieces of `step` bytes (0: one piece), then ends the
// connection when `close` is set.
Read read_answer(const std::string& text, size_t capacity, size_t step, bool close) {
    // The buffer has exactly the capacity asked for, so a small capacity makes the reader run out
    // of room just where a test wants it. It dies on return, hence the copies in Read.
    std::vector<char> buf(capacity);
    KNetHttpResponse r;
    knet_http_response_init(&r, buf.data(), buf.size());
    // The table writes the states as numbers: 1 complete, 0 more bytes wanted, -1 failed. With an
    // empty text the loop never runs, so this starting value stands until the close turns it into
    // -1.
    int st = KNET_HTTP_MORE;
    // Feeding stops at the first state other than MORE, so pieces after completion or failure are
    // not offered.
    for (size_t at = 0; at < text.size() && st == KNET_HTTP_MORE;) {
        const size_t n = step ? std::min(step, text.size() - at) : text.size() - at;
        st = knet_http_response_feed(&r, text.data() + at, n);
        at += n;
    }
    // The result of the close replaces that of the last feed, so a row that expects -1 with a
    // close passes only if a failure found while feeding outlives the end call.
    if (close) st = knet_http_response_end(&r);
    Read out{st, r.status, "", "-"};
    size_t len = 0;
    // A null body leaves the string empty. Assigning by length keeps the copy inside the held
    // bytes, because the body has no terminator of its own to rely on.
    if (const char* b = knet_http_response_body(&r, &len)) out.body.assign(b, len);
    char server[64];
    // A negative result means the field is absent and "-" stays, which keeps an absent field apart
    // from one that is present but empty.
    if (knet_http_response_field_copy(&r, "server", server, sizeof server) >= 0) out.server = server;
    return out;
}

// The rows go in as one piece into 4,096 bytes, far more than they need, so a failing row points
// at the reading rules and not at cuts or room. The tests below vary those two.
TEST(HttpResponse, CasesAsATable) {
    struct Case {
        const char* name;
        std::string text;
        bool close;
        int state, status;
        const char* body;
        const char* server;
    } const cases[] = {
        {"plain", "HTTP/1.1 200 OK\r\nServer: r\r\nContent-Length: 3\r\n\r\nabc", false, 1, 200, "abc", "r"},
        {"any case, blanks", "HTTP/1.0 404 Nope\r\nSERVER:\t r x \r\ncontent-LENGTH:  2 \r\n\r\nhi", false, 1, 404,
         "hi", "r x"},
        {"extra bytes past the length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabcdef", false, 1, 200, "ab",
         "-"},
        {"no length: to the close", "HTTP/1.1 200 OK\r\n\r\nbody", true, 1, 200, "body", "-"},
        {"no length, still open", "HTTP/1.1 200 OK\r\n\r\nbody", false, 0, 200, "body", "-"},
        {"101 ends with its headers", "HTTP/1.1 101 Switching\r\nUpgrade: websocket\r\n\r\n\x81\x02", false, 1, 101,
         "\x81\x02", "-"},
        {"status outside the first line", "garbage\r\nHTTP/1.1 200 OK\r\n\r\n", true, -1, 0, "", "-"},
        {"two-digit status", "HTTP/1.1 20\r\n\r\n", true, -1, 0, "", "-"},
        {"status glued to text", "HTTP/1.1 200x\r\n\r\n", true, -1, 0, "", "-"},
        {"not HTTP/1.x", "HTTP/2 200 OK\r\n\r\n", true, -1, 0, "", "-"},
        {"leading blank", " HTTP/1.1 200 OK\r\n\r\n", true, -1, 0, "", "-"},
        {"Content-Length 70,000 waits for the bytes", "HTTP/1.1 200 OK\r\nContent-Length: 70000\r\n\r\nab", false, 0,
         200, "ab", "-"},
        {"Content-Length 1e3", "HTTP/1.1 200 OK\r\nContent-Length: 1e3\r\n\r\n", false, -1, 200, "", "-"},
        {"Content-Length -1", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, -1, 200, "", "-"},
        {"Content-Length overflowing", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", false, -1,
         200, "", "-"},
        {"the name inside a value", "HTTP/1.1 200 OK\r\nX-Note: content-length: 2\r\n\r\nabcdef", true, 1, 200,
         "abcdef", "-"},
        {"the name in the status line", "HTTP/1.1 200 content-length: 2\r\n\r\nabcdef", true, 1, 200, "abcdef", "-"},
        {"a field that only begins with the name", "HTTP/1.1 200 OK\r\nServerX: no\r\n\r\n", true, 1, 200, "", "-"},
        {"a field in the body", "HTTP/1.1 200 OK\r\n\r\nServer: no\r\n", true, 1, 200, "Server: no\r\n", "-"},
        {"cut inside the headers", "HTTP/1.1 200 OK\r\nServer: r\r\n", true, -1, 0, "", "-"},
        {"empty", "", true, -1, 0, "", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = read_answer(c.text, 4096, 0, c.close);
        EXPECT_EQ(r.state, c.state);
        // A failed row with status 0 leaves the status unchecked: "cut inside the headers" fails
        // although its first line holds 200. The bad Content-Length rows list 200, so there the
        // status must survive the failure.
        if (c.state >= 0 || c.status) {
            EXPECT_EQ(r.status, c.status);
        }
        // Body and server are compared for complete and still open answers only; after a failure
        // the table promises nothing about them.
        if (c.state >= 0) {
            EXPECT_EQ(r.body, c.body);
            EXPECT_EQ(r.server, c.server);
        }
    }
}

// Every split point, in pieces of every size: the same answer; and the
// answer cut short at every byte and then closed fails unless its header
// block was all there.
TEST(HttpResponse, CutAtEveryByte) {
    const std::string text =
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 26\r\n\r\nabcdefghijklmnopqrstuvwxyz";
    // The header block is 17 + 24 + 20 + 2 = 63 bytes with its blank line, and the whole text is
    // 89.
    const size_t header = text.find("\r\n\r\n") + 4;
    // Steps run from 1 byte to 89, the last being the whole text at once. The connection stays
    // open, so only the 26 counted body bytes can complete the answer.
    for (size_t step = 1; step <= text.size(); ++step) {
        const Read r = read_answer(text, 4096, step, false);
        ASSERT_EQ(r.state, 1) << step;
        ASSERT_EQ(r.body, "abcdefghijklmnopqrstuvwxyz") << step;
    }
    for (size_t cut = 0; cut < text.size(); ++cut) {
        const Read r = read_answer(text.substr(0, cut), 4096, 7, true);
        // A cut at 62 lacks only the last LF of the blank line and must still fail; 63 is the
        // first cut that passes.
        if (cut < header) {
            EXPECT_EQ(r.state, -1) << cut;
        } else {
            // After the header block a close completes the answer with what has come, even below
            // the announced 26: a cut at 70 gives the body "abcdefg".
            EXPECT_EQ(r.state, 1) << cut;
            EXPECT_EQ(r.body, text.substr(header, cut - header)) << cut;
        }
    }
}

TEST(HttpResponse, AFullBuffer) {
    // a header block that fills the buffer without its blank line fails
    std::string headers = "HTTP/1.1 200 OK\r\n";
    while (headers.size() < 300) headers += "X-Pad: aaaaaaaaaaaaaaaa\r\n";
    // The block grows to 17 + 12 * 25 = 317 bytes, so 256 bytes fill up before any blank line. It
    // must fail at once, without waiting for a close.
    EXPECT_EQ(read_answer(headers, 256, 0, false).state, -1);
    // In pieces of 5 the 52nd piece finds one byte of room, so the buffer fills in the middle of a
    // piece.
    EXPECT_EQ(read_answer(headers, 256, 5, false).state, -1);
    // a blank line exactly at the end of the buffer is a whole answer
    const std::string exact = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    // The 39 header bytes fill the buffer, so none of the 10 announced bytes could be stored. The
    // answer counts as complete with an empty body instead of waiting forever.
    const Read r = read_answer(exact, exact.size(), 0, false);
    EXPECT_EQ(r.state, 1);
    EXPECT_EQ(r.body, "");
    // a body longer than the room completes with what fits
    const Read big = read_answer("HTTP/1.1 200 OK\r\nContent-Length: 70000\r\n\r\n" + std::string(500, 'x'), 200, 64,
                                 false);
    EXPECT_EQ(big.state, 1);
    // The header block takes 42 bytes, which leaves 158 of the 200 for the body.
    EXPECT_EQ(big.body.size(), 200u - 42u);
    // nothing more is taken once complete or failed
    char b[64];
    KNetHttpResponse rr;
    knet_http_response_init(&rr, b, sizeof b);
    // A 204 is complete with its headers: no Content-Length and no close are needed, unlike for a
    // 200.
    EXPECT_EQ(knet_http_response_feed(&rr, "HTTP/1.1 204 No\r\n\r\n", 19), 1);
    // Starts at a value other than 0, so the check below proves that the call wrote the zero.
    size_t room = 9;
    EXPECT_EQ(knet_http_response_space(&rr, &room), nullptr);
    EXPECT_EQ(room, 0u);
    // Bytes reported after completion are not counted: the state stays 1 and the length stays 19,
    // not 24.
    EXPECT_EQ(knet_http_response_received(&rr, 5), 1);
    EXPECT_EQ(rr.length, 19u);
    // A null buffer fails at init whatever size is claimed, and the failure holds for later feeds.
    knet_http_response_init(&rr, nullptr, 10);
    EXPECT_EQ(rr.state, -1);
    EXPECT_EQ(knet_http_response_feed(&rr, "x", 1), -1);
}

// Random bytes and mutated answers in random pieces, each piece received
// into an exact-size buffer: under the sanitizers any read past the held
// bytes shows.
TEST(HttpResponseFuzz, MutatedAnswersInPieces) {
    // The fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 rng(57);
    const std::string seeds[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nLocation: http://x/\r\n\r\nhello",
        "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: abc\r\n\r\n",
        "HTTP/1.0 500 E\r\n\r\n",
    };
    for (int iter = 0; iter < 4000; ++iter) {
        std::string t = seeds[iter % 3];
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int k = 0; k < edits; ++k) {
            // The position may equal the size, which is valid for the insert and the resize; the
            // other two edits check for it first.
            const size_t at = rng() % (t.size() + 1);
            switch (rng() % 4) {
                case 0: if (at < t.size()) t[at] = static_cast<char>(rng()); break;
                case 1: t.insert(at, 1, "\r\n:0 9"[rng() % 6]); break;
                case 2: if (at < t.size()) t.erase(at, 1 + rng() % 4); break;
                default: t.resize(at); break;
            }
        }
        // The capacity runs from 1 to 8 more than the text, so some rounds run out of room and
        // others have some to spare.
        const size_t cap = 1 + rng() % (t.size() + 8);
        std::vector<char> buf(cap);
        KNetHttpResponse r;
        knet_http_response_init(&r, buf.data(), cap);
        size_t at = 0;
        while (at < t.size()) {
            size_t room = 0;
            // This path writes straight into the reader's buffer, unlike feed. Null means that
            // nothing more is taken, and the loop must end there.
            char* space = knet_http_response_space(&r, &room);
            if (!space) break;
            // The piece must not exceed the room offered, since the copy goes directly into the
            // buffer.
            const size_t n = std::min<size_t>({room, 1 + rng() % 9, t.size() - at});
            std::copy(t.begin() + static_cast<long>(at), t.begin() + static_cast<long>(at + n), space);
            knet_http_response_received(&r, n);
            at += n;
        }
        // Only about half the rounds are closed, so the lookups below also run on answers that are
        // still open.
        if (rng() & 1) knet_http_response_end(&r);
        const char* v;
        size_t n;
        for (const char* name : {"content-length", "location", "sec-websocket-accept", ""})
            if (knet_http_response_field(&r, name, &v, &n)) {
                // Value and body are pointers into the buffer, so they must lie within the bytes
                // held so far, not merely within the capacity.
                ASSERT_GE(v, buf.data());
                ASSERT_LE(v + n, buf.data() + r.length);
            }
        const char* body = knet_http_response_body(&r, &n);
        if (body) {
            ASSERT_LE(body + n, buf.data() + r.length);
        }
        ASSERT_LE(r.length, cap);
    }
}

}  // namespace
