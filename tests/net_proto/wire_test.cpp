// Peer wire protocol: golden bytes against an independent writer, the
// decoder's refusals, and a mutation fuzz of the decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "net/proto/knet_proto.h"

namespace {

constexpr uint8_t KNET_BYE_REASON_TEST = 3;

constexpr uint32_t S = 0xA1B2C3D4u;
constexpr uint32_t M = 0x01020304u;

using Bytes = std::vector<uint8_t>;

Bytes from_hex(const std::string& h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
    return b;
}

struct Golden {
    const char* name;
    const char* hex;
};
const Golden kGolden[] = {
#include "golden_wire.inc"
};

std::vector<KNetInputSample> rows21() {
    std::vector<KNetInputSample> r(21);
    for (int i = 0; i < 21; ++i) {
        r[i] = {};
        r[i].tick = 100 + i;
        r[i].length = 32;
        for (int j = 0; j < 32; ++j) r[i].payload[j] = (uint8_t)((i * 7 + j) & 0xFF);
        r[i].present = 1;
    }
    return r;
}

std::vector<KNetInputSample> rows2() {
    std::vector<KNetInputSample> r(2);
    r[0] = {};
    r[0].tick = 5;
    r[1] = {};
    r[1].tick = 6;
    r[1].length = 3;
    r[1].payload[0] = 1;
    r[1].payload[1] = 2;
    r[1].payload[2] = 3;
    return r;
}

const uint8_t kSealRows[2][10] = {{1, 2, 0xFF, 0x80, 4, 1, 1, 6, 7, 0xEE}, {9, 8, 7, 6, 5, 0, 1, 3, 2, 0xEE}};

std::string long_text(size_t n) {
    std::string t;
    for (size_t i = 0; i < n; ++i) t += (char)('a' + i % 26);
    return t;
}

using Encoder = std::function<int(uint8_t*, size_t)>;

std::map<std::string, Encoder> encoders() {
    std::map<std::string, Encoder> e;
    e["hello"] = [](uint8_t* b, size_t c) { return knet_proto_encode_hello(b, c, S, M, 1, 2, 4); };
    e["hello_cookie"] = [](uint8_t* b, size_t c) {
        const uint8_t cookie[KNET_HELLO_COOKIE_BYTES] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
        return knet_proto_encode_hello_cookie(b, c, S, M, 1, 2, 4, cookie);
    };
    e["ready"] = [](uint8_t* b, size_t c) { return knet_proto_encode_ready(b, c, S, M, 1); };
    e["start"] = [](uint8_t* b, size_t c) { return knet_proto_encode_start(b, c, S, M, 0x11223344u); };
    e["input2"] = [](uint8_t* b, size_t c) {
        auto r = rows2();
        return knet_proto_encode_input(b, c, S, M, 1, 0x0203, 77, r.data(), 2);
    };
    e["input21"] = [](uint8_t* b, size_t c) {
        auto r = rows21();
        return knet_proto_encode_input(b, c, S, M, 1, 9, 120, r.data(), 21);
    };
    e["input_acks"] = [](uint8_t* b, size_t c) {
        auto r = rows2();
        const uint32_t acks[3] = {4, 0xFFFFFFFFu, 6};
        return knet_proto_encode_input_acks(b, c, S, M, 2, 1, 6, r.data(), 2, acks, 3);
    };
    e["delay_sync"] = [](uint8_t* b, size_t c) { return knet_proto_encode_delay_sync(b, c, S, M, 7, 114); };
    e["input_confirm"] = [](uint8_t* b, size_t c) {
        return knet_proto_encode_input_confirm(b, c, S, M, 1, 0x0203, 99, 0xDEADBEEFu);
    };
    e["bye"] = [](uint8_t* b, size_t c) { return knet_proto_encode_bye(b, c, S, M, 1); };
    e["state_begin"] = [](uint8_t* b, size_t c) {
        return knet_proto_encode_state_begin(b, c, S, M, 1, 2, 9, 5, 1121, 0x12345678u);
    };
    e["state_chunk"] = [](uint8_t* b, size_t c) {
        const uint8_t d = 0x5a;
        return knet_proto_encode_state_chunk(b, c, S, M, 1, 5, 1120, &d, 1);
    };
    e["state_ack"] = [](uint8_t* b, size_t c) { return knet_proto_encode_state_ack(b, c, S, M, 1, 5, 1120); };
    e["state_probe"] = [](uint8_t* b, size_t c) {
        return knet_proto_encode_state_probe_ex(b, c, S, M, 0, 1, 2, 100, 7, 4);
    };
    e["state_probe_reply"] = [](uint8_t* b, size_t c) {
        return knet_proto_encode_state_probe_reply(b, c, S, M, 2, 1, 2, 5, 100, 7);
    };
    e["sio_multi_xfer"] = [](uint8_t* b, size_t c) {
        return knet_proto_encode_sio_multi_xfer(b, c, S, M, 1, 0x11, 0x22334455u, 0x6677, 0x8899);
    };
    e["state_probe_done"] = [](uint8_t* b, size_t c) {
        return knet_proto_encode_state_probe_done(b, c, S, M, 0, 1, 2, 100, 7);
    };
    e["rb_sync"] = [](uint8_t* b, size_t c) { return knet_proto_encode_rb_sync(b, c, S, M, 1, 3, 10, 9, 20, 1, 2, 1); };
    e["rb_seal_rows"] = [](uint8_t* b, size_t c) {
        return knet_proto_encode_rb_seal_rows(b, c, S, M, 1, 3, 9, 20, 1, 40, kSealRows, 2);
    };
    e["rb_baseline"] = [](uint8_t* b, size_t c) {
        return knet_proto_encode_rb_baseline(b, c, S, M, 1, 3, 9, 0xA, 0xB, 0xC, 0xD);
    };
    e["rb_post"] = [](uint8_t* b, size_t c) { return knet_proto_encode_rb_post(b, c, S, M, 1, 3, 20, 0xCAFE, 0, 7); };
    e["rb_frame_commit"] = [](uint8_t* b, size_t c) {
        return knet_proto_encode_rb_frame_commit(b, c, S, M, 1, 33, 0xF00D);
    };
    e["rb_resolved"] = [](uint8_t* b, size_t c) { return knet_proto_encode_rb_resolved(b, c, S, M, 1, 31); };
    e["modset"] = [](uint8_t* b, size_t c) { return knet_proto_encode_modset(b, c, S, M, 1, "abc"); };
    e["modset_ack"] = [](uint8_t* b, size_t c) { return knet_proto_encode_modset_ack(b, c, S, M, 2, 5, "ok"); };
    e["modset_1023"] = [](uint8_t* b, size_t c) {
        std::string t = long_text(1023);
        return knet_proto_encode_modset(b, c, S, M, 1, t.c_str());
    };
    for (const char* rb : {"rb_sync", "rb_seal_rows", "rb_baseline", "rb_post", "rb_frame_commit", "rb_resolved"}) {
        Encoder plain = e[rb];
        e[std::string(rb) + "_tagged"] = [plain](uint8_t* b, size_t c) {
            int n = plain(b, c);
            return knet_proto_tag_rb_epoch(b, n, c, 0x0102);
        };
    }
    return e;
}

Bytes encode(const Encoder& enc) {
    Bytes b(KNET_MAX_DATAGRAM + 16);
    int n = enc(b.data(), b.size());
    if (n < 0) return {};
    b.resize((size_t)n);
    return b;
}

// Re-encodes a decoded record with the public encoders; the tag follows
// the original length for the rollback control types.
Bytes reencode(const KNetMsg& m, size_t original_length, size_t untagged_length) {
    Bytes b(KNET_MAX_DATAGRAM + 16);
    size_t c = b.size();
    int n = -1;
    std::vector<KNetInputSample> rows(m.rows, m.rows + m.row_count);
    std::string text;
    switch (m.type) {
    case KNET_MSG_HELLO: n = knet_proto_encode_hello(b.data(), c, S, m.match_word, m.slot, m.seat_count, m.delay); break;
    case KNET_MSG_READY: n = knet_proto_encode_ready(b.data(), c, S, m.match_word, m.slot); break;
    case KNET_MSG_START: n = knet_proto_encode_start(b.data(), c, S, m.match_word, m.start_tick); break;
    case KNET_MSG_INPUT:
        n = m.ack_count ? knet_proto_encode_input_acks(b.data(), c, S, m.match_word, m.slot, m.epoch, m.ack_tick,
                                                       rows.data(), m.row_count, m.acks, m.ack_count)
                        : knet_proto_encode_input(b.data(), c, S, m.match_word, m.slot, m.epoch, m.ack_tick,
                                                  rows.data(), m.row_count);
        break;
    case KNET_MSG_DELAY_SYNC: n = knet_proto_encode_delay_sync(b.data(), c, S, m.match_word, m.new_delay, m.apply_tick); break;
    case KNET_MSG_INPUT_CONFIRM:
        n = knet_proto_encode_input_confirm(b.data(), c, S, m.match_word, m.slot, m.epoch, m.tick, m.digest);
        break;
    case KNET_MSG_BYE:
        n = m.bye_has_word ? knet_proto_encode_bye_word(b.data(), c, S, m.match_word, m.slot, m.bye_reason, m.bye_word)
                           : knet_proto_encode_bye(b.data(), c, S, m.match_word, m.slot);
        break;
    case KNET_MSG_STATE_BEGIN:
        n = knet_proto_encode_state_begin(b.data(), c, S, m.match_word, m.slot, m.xfer_kind, m.detail, m.tag, m.size,
                                          m.checksum);
        break;
    case KNET_MSG_STATE_CHUNK:
        n = knet_proto_encode_state_chunk(b.data(), c, S, m.match_word, m.slot, m.tag, m.offset, m.chunk,
                                          m.chunk_length);
        break;
    case KNET_MSG_STATE_ACK: n = knet_proto_encode_state_ack(b.data(), c, S, m.match_word, m.slot, m.tag, m.received); break;
    case KNET_MSG_STATE_PROBE:
        n = knet_proto_encode_state_probe_ex(b.data(), c, S, m.match_word, m.slot, m.xfer_kind, m.detail, m.size,
                                             m.probe_value, m.probe_byte);
        break;
    case KNET_MSG_STATE_PROBE_REPLY:
        n = knet_proto_encode_state_probe_reply(b.data(), c, S, m.match_word, m.slot, m.xfer_kind, m.detail,
                                                m.probe_byte, m.size, m.probe_value);
        break;
    case KNET_MSG_STATE_PROBE_DONE:
        n = knet_proto_encode_state_probe_done(b.data(), c, S, m.match_word, m.slot, m.xfer_kind, m.detail, m.size,
                                               m.probe_value);
        break;
    case KNET_MSG_SIO_MULTI_XFER:
        n = knet_proto_encode_sio_multi_xfer(b.data(), c, S, m.match_word, m.slot, m.sio_a, m.sio_b, m.sio_c, m.sio_d);
        break;
    case KNET_MSG_RB_SYNC:
        n = knet_proto_encode_rb_sync(b.data(), c, S, m.match_word, m.slot, m.rb_epoch, m.mismatch_tick, m.load_tick,
                                      m.target_tick, m.rb_seat, m.rb_kind, m.rb_flags);
        break;
    case KNET_MSG_RB_SEAL_ROWS:
        n = knet_proto_encode_rb_seal_rows(b.data(), c, S, m.match_word, m.slot, m.rb_epoch, m.load_tick,
                                           m.target_tick, m.rb_seat, m.first_row, m.seal_rows, m.seal_row_count);
        break;
    case KNET_MSG_RB_BASELINE:
        n = knet_proto_encode_rb_baseline(b.data(), c, S, m.match_word, m.slot, m.rb_epoch, m.load_tick, m.master,
                                          m.part0, m.part1, m.part2);
        break;
    case KNET_MSG_RB_POST:
        n = knet_proto_encode_rb_post(b.data(), c, S, m.match_word, m.slot, m.rb_epoch, m.target_tick, m.digest,
                                      m.extra, m.rb_flags);
        break;
    case KNET_MSG_RB_FRAME_COMMIT:
        n = knet_proto_encode_rb_frame_commit(b.data(), c, S, m.match_word, m.slot, m.tick, m.digest);
        break;
    case KNET_MSG_RB_RESOLVED: n = knet_proto_encode_rb_resolved(b.data(), c, S, m.match_word, m.slot, m.resolved_tick); break;
    case KNET_MSG_MODSET: n = knet_proto_encode_modset(b.data(), c, S, m.match_word, m.slot, m.text); break;
    case KNET_MSG_MODSET_ACK:
        n = knet_proto_encode_modset_ack(b.data(), c, S, m.match_word, m.slot, m.status, m.ack_text);
        break;
    default: break;
    }
    if (n < 0) return {};
    if (knet_proto_is_rb_control(m.type) && original_length == untagged_length + 2)
        n = knet_proto_tag_rb_epoch(b.data(), n, c, m.epoch);
    b.resize((size_t)n);
    return b;
}

// Byte offsets the format writes as zero and ignores, and flag bytes that
// any nonzero value sets; a re-encoding may differ there.
bool ignored_offset(uint16_t type, size_t off) {
    switch (type) {
    case KNET_MSG_READY:
    case KNET_MSG_BYE:
    case KNET_MSG_DELAY_SYNC:
    case KNET_MSG_STATE_ACK: return off >= 11 && off <= 13;
    case KNET_MSG_HELLO:  // the encoder always writes its own wire version
    case KNET_MSG_INPUT_CONFIRM:
    case KNET_MSG_STATE_BEGIN:
    case KNET_MSG_STATE_PROBE_REPLY:
    case KNET_MSG_STATE_PROBE_DONE: return off == 13;
    case KNET_MSG_STATE_CHUNK: return (off >= 11 && off <= 13) || off == 24 || off == 25;
    case KNET_MSG_RB_BASELINE:
    case KNET_MSG_RB_FRAME_COMMIT:
    case KNET_MSG_RB_RESOLVED:
    case KNET_MSG_RB_POST:
    case KNET_MSG_MODSET: return off == 11;
    default: return false;
    }
}

TEST(Wire, GoldenBytesForEveryType) {
    auto enc = encoders();
    std::set<uint16_t> types;
    for (const Golden& g : kGolden) {
        SCOPED_TRACE(g.name);
        ASSERT_TRUE(enc.count(g.name));
        Bytes want = from_hex(g.hex);
        Bytes got = encode(enc[g.name]);
        EXPECT_EQ(got, want);
        KNetMsg m;
        ASSERT_EQ(knet_proto_decode(want.data(), want.size(), S, &m), 0);
        EXPECT_EQ(m.match_word, M);
        types.insert(m.type);
    }
    EXPECT_EQ(types.size(), 22u);
}

TEST(Wire, LayoutExamplesAndRoundTrips) {
    auto enc = encoders();
    Bytes hello = encode(enc["hello"]);
    ASSERT_EQ(hello.size(), 18u);
    const uint8_t tail[] = {0x01, 0x02, 0x04, 0x04};  // wire version 4
    EXPECT_EQ(0, memcmp(hello.data() + 10, tail, 4));
    EXPECT_EQ(hello[4], 1);
    EXPECT_EQ(hello[5], 0);
    // the cookie form: the same fields, the cookie at 14, read back; the
    // short form carries none
    Bytes with_cookie = encode(enc["hello_cookie"]);
    ASSERT_EQ(with_cookie.size(), 26u);
    EXPECT_EQ(0, memcmp(with_cookie.data(), hello.data(), 14));
    KNetMsg hm;
    ASSERT_EQ(knet_proto_decode(with_cookie.data(), with_cookie.size(), S, &hm), 0);
    EXPECT_TRUE(hm.hello_has_cookie);
    EXPECT_EQ(hm.hello_cookie[0], 0xA0);
    EXPECT_EQ(hm.hello_cookie[7], 0xA7);
    EXPECT_EQ(hm.wire_version, 4);
    ASSERT_EQ(knet_proto_decode(hello.data(), hello.size(), S, &hm), 0);
    EXPECT_FALSE(hm.hello_has_cookie);

    Bytes big = encode(enc["input21"]);
    EXPECT_EQ(big.size(), 820u);
    KNetMsg m;
    ASSERT_EQ(knet_proto_decode(big.data(), big.size(), S, &m), 0);
    EXPECT_EQ(m.row_count, 21);
    EXPECT_EQ(m.rows[20].tick, 120u);
    EXPECT_EQ(m.rows[20].payload[31], (uint8_t)((20 * 7 + 31) & 0xFF));
    EXPECT_EQ(m.rows[20].present, 0);

    // A 1,023-byte text is the longest that travels; longer ones are cut to it.
    std::string t1023 = long_text(1023);
    Bytes b(2048);
    int n = knet_proto_encode_modset(b.data(), b.size(), S, M, 1, t1023.c_str());
    ASSERT_EQ(n, 18 + 1023);
    ASSERT_EQ(knet_proto_decode(b.data(), (size_t)n, S, &m), 0);
    EXPECT_EQ(std::string(m.text), t1023);
    std::string t1500 = long_text(1500);
    n = knet_proto_encode_modset(b.data(), b.size(), S, M, 1, t1500.c_str());
    ASSERT_EQ(n, 18 + 1023);
    ASSERT_EQ(knet_proto_decode(b.data(), (size_t)n, S, &m), 0);
    EXPECT_EQ(std::string(m.text), t1023);
    std::string t200 = long_text(200);
    n = knet_proto_encode_modset_ack(b.data(), b.size(), S, M, 1, 3, t200.c_str());
    ASSERT_EQ(n, 18 + 95);
    ASSERT_EQ(knet_proto_decode(b.data(), (size_t)n, S, &m), 0);
    EXPECT_EQ(std::string(m.ack_text), t200.substr(0, 95));
    EXPECT_EQ(m.status, 3);

    // Untagged rollback control decodes with epoch 0, tagged with its tag.
    Bytes r = encode(enc["rb_resolved"]);
    ASSERT_EQ(r.size(), 20u);
    ASSERT_EQ(knet_proto_decode(r.data(), r.size(), S, &m), 0);
    EXPECT_EQ(m.epoch, 0);
    Bytes rt = encode(enc["rb_resolved_tagged"]);
    ASSERT_EQ(rt.size(), 22u);
    ASSERT_EQ(knet_proto_decode(rt.data(), rt.size(), S, &m), 0);
    EXPECT_EQ(m.epoch, 0x0102);

    EXPECT_EQ(knet_proto_checksum(nullptr, 0), 0x811C9DC5u);
    EXPECT_EQ(knet_checksum("a", 1), 0xE40C292Cu);  // FNV-1a-32 of "a"
    EXPECT_STREQ(knet_version_string(), "0.1.0");
}

// A BYE may carry a reason and the match's word; a plain one carries neither.
TEST(Wire, ByeWithItsReasonAndWord) {
    uint8_t b[32];
    ASSERT_EQ(knet_proto_encode_bye_word(b, 21, S, M, 2, KNET_BYE_REASON_TEST, 0xA1B2C3D4u), -1);
    const int n = knet_proto_encode_bye_word(b, sizeof b, S, M, 2, KNET_BYE_REASON_TEST, 0xA1B2C3D4u);
    ASSERT_EQ(n, 22);
    EXPECT_EQ(b[11], KNET_BYE_REASON_TEST);
    EXPECT_EQ(knet_get32(b + 14), 0xA1B2C3D4u);
    EXPECT_EQ(knet_get32(b + 18), knet_proto_checksum(b, 18));
    KNetMsg m;
    ASSERT_EQ(knet_proto_decode(b, (size_t)n, S, &m), 0);
    EXPECT_EQ(m.type, KNET_MSG_BYE);
    EXPECT_EQ(m.slot, 2);
    EXPECT_EQ(m.bye_reason, KNET_BYE_REASON_TEST);
    EXPECT_EQ(m.bye_has_word, 1);
    EXPECT_EQ(m.bye_word, 0xA1B2C3D4u);
    ASSERT_EQ(knet_proto_encode_bye(b, sizeof b, S, M, 2), 18);
    ASSERT_EQ(knet_proto_decode(b, 18, S, &m), 0);
    EXPECT_EQ(m.bye_reason, 0);
    EXPECT_EQ(m.bye_has_word, 0);
}

TEST(Wire, EncoderRefusals) {
    uint8_t b[2048];
    auto r = rows21();
    KNetInputSample extra[22];
    for (int i = 0; i < 22; ++i) extra[i] = r[i % 21];
    struct Case {
        const char* what;
        int result;
    } cases[] = {
        {"hello capacity 19", knet_proto_encode_hello(b, 19, S, M, 1, 2, 4)},
        {"hello with cookie capacity 25", knet_proto_encode_hello_cookie(b, 25, S, M, 1, 2, 4, b)},
        {"ready capacity 17", knet_proto_encode_ready(b, 17, S, M, 1)},
        {"input 22 rows", knet_proto_encode_input(b, sizeof b, S, M, 1, 0, 0, extra, 22)},
        {"input 0 rows", knet_proto_encode_input(b, sizeof b, S, M, 1, 0, 0, extra, 0)},
        {"input null rows", knet_proto_encode_input(b, sizeof b, S, M, 1, 0, 0, nullptr, 1)},
        {"input capacity 31", knet_proto_encode_input(b, 31, S, M, 1, 0, 0, extra, 1)},
        {"input 33-byte payload", [&] {
             KNetInputSample s = r[0];
             s.length = 33;
             return knet_proto_encode_input(b, sizeof b, S, M, 1, 0, 0, &s, 1);
         }()},
        {"input acks 2", [&] {
             uint32_t acks[8] = {};
             return knet_proto_encode_input_acks(b, sizeof b, S, M, 1, 0, 0, extra, 1, acks, 2);
         }()},
        {"input acks 9", [&] {
             uint32_t acks[9] = {};
             return knet_proto_encode_input_acks(b, sizeof b, S, M, 1, 0, 0, extra, 1, acks, 9);
         }()},
        {"chunk length 0", knet_proto_encode_state_chunk(b, sizeof b, S, M, 1, 1, 0, b, 0)},
        {"chunk length 1121", knet_proto_encode_state_chunk(b, sizeof b, S, M, 1, 1, 0, b, 1121)},
        {"chunk capacity", knet_proto_encode_state_chunk(b, 129, S, M, 1, 1, 0, b, 100)},
        {"seal rows null", knet_proto_encode_rb_seal_rows(b, sizeof b, S, M, 1, 0, 0, 0, 0, 0, nullptr, 1)},
        {"baseline capacity 39", knet_proto_encode_rb_baseline(b, 39, S, M, 1, 0, 0, 0, 0, 0, 0)},
        {"tag short", knet_proto_tag_rb_epoch(b, 13, sizeof b, 1)},
        {"tag capacity", knet_proto_tag_rb_epoch(b, 20, 21, 1)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, -1) << c.what;
    // 21 rows of 32 bytes fit 820 bytes; a null seal array with no rows is fine.
    EXPECT_EQ(knet_proto_encode_input(b, sizeof b, S, M, 1, 0, 0, r.data(), 21), 820);
    EXPECT_EQ(knet_proto_encode_rb_seal_rows(b, sizeof b, S, M, 1, 0, 0, 0, 0, 0, nullptr, 0), 34);
    uint8_t rows30[30][10] = {};
    EXPECT_EQ(knet_proto_encode_rb_seal_rows(b, sizeof b, S, M, 1, 0, 0, 0, 0, 0, rows30, 30), 34 + 9 * 24);
}

// Sets a fresh trailer so a refusal is the field's, not the checksum's.
Bytes resealed(Bytes d) {
    if (d.size() >= 4) knet_put32(d.data() + d.size() - 4, knet_proto_checksum(d.data(), d.size() - 4));
    return d;
}

Bytes golden(const char* name) {
    for (const Golden& g : kGolden)
        if (std::string(g.name) == name) return from_hex(g.hex);
    return {};
}

// Body without trailer, edited, then sealed again.
Bytes edited(const char* name, const std::function<void(Bytes&)>& edit) {
    Bytes d = golden(name);
    d.resize(d.size() - 4);
    edit(d);
    d.resize(d.size() + 4);
    return resealed(d);
}

TEST(Wire, DecoderRefusalTable) {
    struct Case {
        const char* what;
        Bytes data;
        uint32_t session;
        int want;
    };
    std::vector<Case> cases = {
        {"nine bytes", Bytes(9, 0), S, -1},
        {"wrong session word", golden("ready"), S ^ 1, -1},
        {"bad trailer", [] { Bytes d = golden("ready"); d.back() ^= 1; return d; }(), S, -1},
        {"other match word decodes", edited("ready", [](Bytes& d) { d[6] ^= 0xFF; }), S, 0},
        {"type 0", edited("ready", [](Bytes& d) { d[4] = 0; }), S, -1},
        {"type 15", edited("ready", [](Bytes& d) { d[4] = 15; }), S, -1},
        {"type 19", edited("ready", [](Bytes& d) { d[4] = 19; }), S, -1},
        {"type 28", edited("ready", [](Bytes& d) { d[4] = 28; }), S, -1},
        {"input 0 rows", edited("input2", [](Bytes& d) { d[11] = 0; }), S, -1},
        {"input 22 rows", edited("input2", [](Bytes& d) { d[11] = 22; }), S, -1},
        {"input row runs past trailer", edited("input2", [](Bytes& d) { d[11] = 3; }), S, -1},
        {"input 33-byte payload", edited("input2", [](Bytes& d) { d[28] = 33; }), S, -1},
        {"input spare byte", edited("input2", [](Bytes& d) { d.push_back(0); }), S, -1},
        {"input ack count 2", edited("input2", [](Bytes& d) {
             d.push_back(2);
             for (int i = 0; i < 8; ++i) d.push_back(0);
         }), S, -1},
        {"input ack count 9", edited("input2", [](Bytes& d) {
             d.push_back(9);
             for (int i = 0; i < 36; ++i) d.push_back(0);
         }), S, -1},
        {"input acks one short", edited("input_acks", [](Bytes& d) { d.pop_back(); }), S, -1},
        {"input acks one long", edited("input_acks", [](Bytes& d) { d.push_back(0); }), S, -1},
        {"chunk length 0", edited("state_chunk", [](Bytes& d) { d[22] = 0; }), S, -1},
        {"chunk length 1121", edited("state_chunk", [](Bytes& d) { knet_put16(d.data() + 22, 1121); }), S, -1},
        {"chunk longer than datagram", edited("state_chunk", [](Bytes& d) { d[22] = 2; }), S, -1},
        {"seal 25 rows", edited("rb_seal_rows", [](Bytes& d) { d[12] = 25; }), S, -1},
        {"seal rows past end", edited("rb_seal_rows", [](Bytes& d) { d[12] = 3; }), S, -1},
        {"modset length 1024", edited("modset", [](Bytes& d) {
             knet_put16(d.data() + 12, 1024);
             d.resize(14 + 1024, 'x');
         }), S, -1},
        {"modset text past end", edited("modset", [](Bytes& d) { d[12] = 4; }), S, -1},
        {"modset_ack length 96", edited("modset_ack", [](Bytes& d) {
             d[12] = 96;
             d.resize(14 + 96, 'x');
         }), S, -1},
        {"modset_ack length 95", edited("modset_ack", [](Bytes& d) {
             d[12] = 95;
             d.resize(14 + 95, 'x');
         }), S, 0},
        {"resolved 21 bytes", edited("rb_resolved", [](Bytes& d) { d.push_back(0); }), S, -1},
        {"resolved 23 bytes", edited("rb_resolved", [](Bytes& d) { d.insert(d.end(), 3, 0); }), S, -1},
        {"resolved 22 bytes tagged", golden("rb_resolved_tagged"), S, 0},
        {"hello with slack before trailer", edited("hello", [](Bytes& d) { d.insert(d.end(), 5, 0); }), S, 0},
    };
    // Every type below its minimum, and every type at 10 to 17 bytes, with a good trailer.
    const std::pair<uint16_t, size_t> mins[] = {{1, 18},  {2, 18},  {3, 18},  {4, 22},  {5, 22},  {6, 26},
                                                {7, 18},  {8, 30},  {9, 30},  {10, 26}, {11, 26}, {12, 26},
                                                {13, 24}, {14, 26}, {20, 34}, {21, 34}, {22, 40}, {23, 32},
                                                {24, 24}, {25, 20}, {26, 18}, {27, 18}};
    for (auto [type, min] : mins) {
        for (size_t len = 10; len < min; ++len) {
            Bytes d(len, 0);
            knet_put32(d.data(), S);
            knet_put16(d.data() + 4, type);
            cases.push_back({"short", resealed(d), S, -1});
        }
    }
    for (const Case& c : cases) {
        KNetMsg m;
        // an exact-size heap copy so a read past the end is caught under ASan
        std::vector<uint8_t> exact(c.data);
        EXPECT_EQ(knet_proto_decode(exact.data(), exact.size(), c.session, &m), c.want)
            << c.what << " (" << c.data.size() << " bytes)";
    }
    KNetMsg m;
    EXPECT_EQ(knet_proto_decode(nullptr, 20, S, &m), -1);
    Bytes ok = golden("ready");
    EXPECT_EQ(knet_proto_decode(ok.data(), ok.size(), S, nullptr), -1);
}

bool same_except_ignored(const Bytes& original, const Bytes& again, uint16_t type) {
    if (again.size() > original.size()) return false;
    size_t body = again.size() - 4;
    for (size_t i = 0; i < body; ++i)
        if (original[i] != again[i] && !ignored_offset(type, i)) return false;
    return true;
}

size_t untagged_size(const KNetMsg& m) {
    switch (m.type) {
    case KNET_MSG_RB_SYNC: return 34;
    case KNET_MSG_RB_SEAL_ROWS: return 34 + 9u * m.seal_row_count;
    case KNET_MSG_RB_BASELINE: return 40;
    case KNET_MSG_RB_POST: return 32;
    case KNET_MSG_RB_FRAME_COMMIT: return 24;
    case KNET_MSG_RB_RESOLVED: return 20;
    default: return 0;
    }
}

TEST(Wire, DecoderFuzzNeverReadsPastTheLengthAndReencodes) {
    std::vector<Bytes> seeds;
    for (const Golden& g : kGolden) seeds.push_back(from_hex(g.hex));
    std::mt19937 rng(20261219);
    int accepted = 0;
    for (int iter = 0; iter < 200000; ++iter) {
        Bytes d = seeds[rng() % seeds.size()];
        int edits = 1 + rng() % 4;
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 5) {
            case 0: d[rng() % d.size()] ^= (uint8_t)(1u << (rng() % 8)); break;
            case 1: d[rng() % d.size()] = (uint8_t)rng(); break;
            case 2: d.resize(rng() % (d.size() + 1)); break;
            case 3: d.resize(d.size() + 1 + rng() % 40, (uint8_t)rng()); break;
            case 4:
                if (d.size() > 14) d[11 + rng() % 3] = (uint8_t)rng();
                break;
            }
            if (d.empty()) d.push_back(0);
        }
        if (rng() % 4 != 0) d = resealed(d);
        std::vector<uint8_t> exact(d);
        KNetMsg m;
        if (knet_proto_decode(exact.data(), exact.size(), S, &m) != 0) continue;
        ++accepted;
        if (m.type == KNET_MSG_MODSET && strlen(m.text) != m.text_length) continue;  // zero inside the text
        if (m.type == KNET_MSG_MODSET_ACK && strlen(m.ack_text) != m.text_length) continue;
        Bytes again = reencode(m, d.size(), untagged_size(m));
        ASSERT_FALSE(again.empty()) << "type " << m.type;
        ASSERT_TRUE(same_except_ignored(d, again, m.type)) << "type " << m.type << " length " << d.size();
        KNetMsg m2;
        ASSERT_EQ(knet_proto_decode(again.data(), again.size(), S, &m2), 0);
    }
    EXPECT_GT(accepted, 10000);
}

}  // namespace
