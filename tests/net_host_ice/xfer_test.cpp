// The blob transfer between two transfers on the scripted ICE library: the
// test carries (or drops) each datagram and drives the clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driven.h"
#include "knet_ice_xfer.h"

namespace {

using driven::now;


// The header fields of one parsed data datagram. The order matters: chunk() and the expected rows
// fill it by position.
struct Chunk {
    uint32_t id;
    uint64_t total, offset;
    uint16_t length;
};

// Two connected transfers, `a` the offerer and `b` the answerer, both on the same scripted
// library. Nothing crosses between them unless a test takes datagrams from one handle and hands
// them to the other, so a loss is simply a datagram that is left out.
class Xfer : public ::testing::Test {
protected:
    driven::Scope scope;
    KNetIceXfer* a = nullptr;
    KNetIceXfer* b = nullptr;
    fake_ice::Handle *ha = nullptr, *hb = nullptr;

    void SetUp() override {
        KNetIceConfig c{};
        c.offerer = 1;
        ASSERT_EQ(knet_ice_xfer_open_with(&fake_ice::lib, &a, &c, nullptr, nullptr), 0);
        // last() has to be read between the two opens, because after the second one it names the
        // handle of `b`.
        ha = fake_ice::last();
        c.offerer = 0;
        ASSERT_EQ(knet_ice_xfer_open_with(&fake_ice::lib, &b, &c, nullptr, nullptr), 0);
        hb = fake_ice::last();
        // The connected state is reported by hand. Tests that need another state or a fresh
        // failure slot open a transfer of their own.
        knet_ice_lib_on_state(ha->owner, KNET_ICE_CONNECTED);
        knet_ice_lib_on_state(hb->owner, KNET_ICE_CONNECTED);
    }
    void TearDown() override {
        // close takes the address of the pointer because it also clears it, which the check below
        // relies on.
        knet_ice_xfer_close(&a);
        knet_ice_xfer_close(&b);
        EXPECT_EQ(a, nullptr);
    }
    // Empties the handle as it reads, so a later take() shows just what was sent in between.
    // Called without using the result, it drops the datagrams.
    static std::vector<std::string> take(fake_ice::Handle* h) {
        auto out = h->sent;
        h->sent.clear();
        return out;
    }
    // Hands datagrams to the owner of `h`, in the order given. The tests pump that side afterwards
    // before they look for replies.
    static void to(fake_ice::Handle* h, const std::vector<std::string>& ds) {
        for (auto& d : ds) driven::deliver(h->owner, d);
    }
    // Parses a datagram that must be a valid data chunk. The checks are EXPECT and not ASSERT
    // because gtest's ASSERT macros return without a value and so need a void function.
    static Chunk chunk(const std::string& d) {
        KNetIceXferWire w{};
        EXPECT_EQ(knet_ice_xfer_parse(reinterpret_cast<const uint8_t*>(d.data()), d.size(), &w), 1);
        EXPECT_EQ(w.type, KNET_ICE_XFER_DATA);
        return {w.blob_id, w.total, w.offset, w.chunk_length};
    }
    // An acknowledgement carries the length received in order so far, and the parser puts it into
    // `total`, the field that holds the blob's size for data.
    static uint64_t ack(const std::string& d) {
        KNetIceXferWire w{};
        EXPECT_EQ(knet_ice_xfer_parse(reinterpret_cast<const uint8_t*>(d.data()), d.size(), &w), 1);
        EXPECT_EQ(w.type, KNET_ICE_XFER_ACK);
        return w.total;
    }
    // Makes a malloc'ed blob, since queue_blob takes ownership and frees it. Byte i is seed + 7i
    // modulo 256, so seed 1 gives 1, 8, 15; byte 0 is the seed itself, which lets a test tell
    // blobs apart. A length of 0 still asks malloc for one byte.
    static void* blob(size_t n, uint8_t seed) {
        auto* p = static_cast<uint8_t*>(std::malloc(n ? n : 1));
        for (size_t i = 0; i < n; i++) p[i] = (uint8_t)(seed + i * 7);
        return p;
    }
    // Pumps both sides, carrying everything, until a is idle or rounds run out.
    void run(int rounds = 50) {
        // One round carries the data of `a` and brings the answers of `b` back, but `a` handles
        // those answers at its pump in the next round. Hence the loop also waits for both outboxes
        // to be empty. The limit on rounds keeps a stalled transfer from hanging the test; callers
        // check the outcome themselves.
        for (int i = 0; i < rounds && !(knet_ice_xfer_send_idle(a) && ha->sent.empty() && hb->sent.empty()); i++) {
            knet_ice_xfer_pump(a);
            to(hb, take(ha));
            knet_ice_xfer_pump(b);
            to(ha, take(hb));
            now() += 17;
        }
    }
    // Gives the failure text, or an empty string if the transfer has not failed. Returning
    // std::string copies the text before the local array goes away.
    std::string failure(KNetIceXfer* x) {
        char text[96] = "";
        return knet_ice_xfer_failed(x, text, sizeof text) ? text : "";
    }
    // Builds a data datagram whose fields need not agree with each other, for example 16 bytes of
    // a blob said to hold 10. The payload is the string's own tail of 'x', so the source pointer
    // lies in the same buffer.
    static std::string data_datagram(uint32_t id, uint64_t total, uint64_t offset, uint16_t c) {
        std::string d(KNET_ICE_XFER_HEADER + c, 'x');
        knet_ice_xfer_write_data(reinterpret_cast<uint8_t*>(d.data()), id, total, offset,
                                 reinterpret_cast<const uint8_t*>(d.data()) + KNET_ICE_XFER_HEADER, c);
        return d;
    }
};

TEST_F(Xfer, ThreeThousandBytesGoOutAsThreeChunksAndAreAcknowledgedInOrder) {
    ASSERT_EQ(knet_ice_xfer_queue_blob(a, blob(3000, 1), 3000), 0);
    knet_ice_xfer_pump(a);
    auto sent = take(ha);
    ASSERT_EQ(sent.size(), 3u);
    // 3000 splits into 1024 + 1024 + 952, and the first blob of a transfer has id 1.
    const Chunk expect[] = {{1, 3000, 0, 1024}, {1, 3000, 1024, 1024}, {1, 3000, 2048, 952}};
    for (int i = 0; i < 3; i++) {
        Chunk c = chunk(sent[i]);
        EXPECT_EQ(c.id, expect[i].id);
        EXPECT_EQ(c.total, expect[i].total);
        EXPECT_EQ(c.offset, expect[i].offset);
        EXPECT_EQ(c.length, expect[i].length);
        // Each datagram is a 30-byte header followed by its chunk.
        EXPECT_EQ(sent[i].size(), 30u + c.length);
    }
    to(hb, sent);
    knet_ice_xfer_pump(b);
    auto acks = take(hb);
    ASSERT_EQ(acks.size(), 3u);
    // Acknowledgements are cumulative: each one names the end of the data held without a gap, not
    // the chunk that caused it.
    EXPECT_EQ(ack(acks[0]), 1024u);
    EXPECT_EQ(ack(acks[1]), 2048u);
    EXPECT_EQ(ack(acks[2]), 3000u);
    EXPECT_EQ(acks[0].size(), 20u);
    void* got = nullptr;
    uint64_t n = 0;
    ASSERT_EQ(knet_ice_xfer_take_blob(b, &got, &n), 1);
    ASSERT_EQ(n, 3000u);
    void* ref = blob(3000, 1);
    EXPECT_EQ(std::memcmp(got, ref, 3000), 0);
    std::free(ref);
    // The taken blob belongs to the caller, who releases it with free.
    std::free(got);
    // Progress on the sending side counts acknowledged bytes. It is still 0 here, although `b`
    // already holds the whole blob, because the acknowledgements have not been delivered.
    EXPECT_EQ(knet_ice_xfer_progress(a), 0);
    to(ha, acks);
    knet_ice_xfer_pump(a);
    EXPECT_EQ(knet_ice_xfer_send_idle(a), 1);
    // With nothing left to send, progress is -1 and not 100.
    EXPECT_EQ(knet_ice_xfer_progress(a), -1);
}

TEST_F(Xfer, AGapIsAnsweredWithTheInOrderLengthAndResentAfter200ms) {
    ASSERT_EQ(knet_ice_xfer_queue_blob(a, blob(3000, 2), 3000), 0);
    knet_ice_xfer_pump(a);
    auto sent = take(ha);
    ASSERT_EQ(sent.size(), 3u);
    to(hb, {sent[0], sent[2]});  // the chunk at 1,024 is lost
    knet_ice_xfer_pump(b);
    auto acks = take(hb);
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(ack(acks[1]), 1024u) << "the chunk at 2,048 is answered with 1,024";
    // 1024 of 3000 bytes is 34.1 percent, cut to 34. The chunk at 2048 does not count while the
    // gap before it is open.
    EXPECT_EQ(knet_ice_xfer_progress(b), 34);
    to(ha, acks);
    // One millisecond short of the resend time; the next step reaches exactly 200 and must trigger
    // it.
    now() += 199;
    knet_ice_xfer_pump(a);
    EXPECT_TRUE(take(ha).empty()) << "the window is open and nothing is silent long enough";
    now() += 1;
    knet_ice_xfer_pump(a);
    auto resent = take(ha);
    // The sender goes back to the acknowledged length and repeats everything from there, so the
    // chunk at 2048 goes out again although it did arrive once.
    ASSERT_EQ(resent.size(), 2u);
    EXPECT_EQ(chunk(resent[0]).offset, 1024u);
    EXPECT_EQ(chunk(resent[1]).offset, 2048u);
    EXPECT_EQ(knet_ice_xfer_progress(a), 34);
}

TEST_F(Xfer, AStaleAcknowledgementChangesNothing) {
    // 40000 bytes need 40 chunks, more than the window holds, so the first pump stops at 16 chunks
    // of 1024, which is 16384 bytes.
    ASSERT_EQ(knet_ice_xfer_queue_blob(a, blob(40000, 3), 40000), 0);
    knet_ice_xfer_pump(a);
    EXPECT_EQ(take(ha).size(), 16u) << "16 KiB in flight";
    uint8_t d[20];
    // Every call reuses the same array, so the datagram is copied into a string before the next
    // one overwrites it.
    auto ack_of = [&](uint32_t id, uint64_t v) {
        knet_ice_xfer_write_ack(d, id, v);
        return std::string(reinterpret_cast<char*>(d), 20);
    };
    to(ha, {ack_of(1, 8192)});
    knet_ice_xfer_pump(a);
    // Acknowledging 8192 moves the window's end from 16384 to 24576, which is room for eight more
    // chunks.
    EXPECT_EQ(take(ha).size(), 8u);
    const int progress = knet_ice_xfer_progress(a);
    // In turn: below the highest acknowledgement so far, for a blob id that is not in flight, one
    // past the blob's 40000 bytes, and one byte shorter than an acknowledgement. Had any of them
    // been accepted, the window or the progress would have moved.
    to(ha, {ack_of(1, 4096), ack_of(2, 30000), ack_of(1, 40001), ack_of(1, 8192).substr(0, 19)});
    knet_ice_xfer_pump(a);
    EXPECT_TRUE(take(ha).empty());
    EXPECT_EQ(knet_ice_xfer_progress(a), progress);
    now() += 200;
    knet_ice_xfer_pump(a);
    auto resent = take(ha);
    ASSERT_FALSE(resent.empty());
    EXPECT_EQ(chunk(resent[0]).offset, 8192u) << "go-back-N from the highest acknowledgement";
}

TEST_F(Xfer, OversizedTotalsFailBeforeAnythingIsAllocated) {
    // The first two rows sit on either side of the sign bit of a 64-bit value, where signed
    // arithmetic would go wrong. The others show that the limit is inclusive: 4096 passes under a
    // limit of 4096 and 4097 does not.
    struct Row {
        uint64_t limit, total;
        const char* failure;
    } rows[] = {
        {KNET_ICE_XFER_DEFAULT_LIMIT, 1ull << 63, "package too large"},
        {KNET_ICE_XFER_DEFAULT_LIMIT, (1ull << 63) - 1, "package too large"},
        {KNET_ICE_XFER_DEFAULT_LIMIT, KNET_ICE_XFER_DEFAULT_LIMIT + 1, "package too large"},
        {4096, 4097, "package too large"},
        {4096, 4096, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.total);
        // Each row needs a new transfer, because a failure stays with the transfer that had it.
        KNetIceXfer* x = nullptr;
        KNetIceConfig c{};
        ASSERT_EQ(knet_ice_xfer_open_with(&fake_ice::lib, &x, &c, nullptr, nullptr), 0);
        knet_ice_xfer_set_limit(x, row.limit);
        auto* h = fake_ice::last();
        knet_ice_lib_on_state(h->owner, KNET_ICE_CONNECTED);
        driven::deliver(h->owner, data_datagram(1, row.total, 0, 16));
        knet_ice_xfer_pump(x);
        EXPECT_EQ(failure(x), row.failure);
        // A failed transfer reports -2. The accepted row has 16 of 4096 bytes, 0.4 percent, which
        // is cut to 0.
        EXPECT_EQ(knet_ice_xfer_progress(x), row.failure[0] ? -2 : 0);
        knet_ice_xfer_close(&x);
    }
}

TEST_F(Xfer, TheSeventeenthBlobIsRefusedAndFreed) {
    // `a` is not pumped here, so nothing leaves the queue and all sixteen places stay taken.
    for (int i = 0; i < 16; i++) ASSERT_EQ(knet_ice_xfer_queue_blob(a, blob(10, 0), 10), 0);
    EXPECT_EQ(knet_ice_xfer_queue_blob(a, blob(10, 0), 10), -1);  // LeakSanitizer shows it freed
    // A null blob is refused with a length other than 0; with length 0 it is a valid empty blob.
    EXPECT_EQ(knet_ice_xfer_queue_blob(a, nullptr, 5), -1);
    // Ownership passes even when there is no transfer to queue on, so the caller must not free the
    // blob after a refusal.
    EXPECT_EQ(knet_ice_xfer_queue_blob(nullptr, blob(10, 0), 10), -1);
    knet_ice_xfer_fail(a, "gone");
    EXPECT_EQ(knet_ice_xfer_queue_blob(a, blob(10, 0), 10), -1) << "a failed transfer refuses";
}

TEST_F(Xfer, FailureDatagramsCarryTheReasonAndTheFirstFailureStays) {
    knet_ice_xfer_fail(a, "disk full on the other side");
    EXPECT_EQ(failure(a), "disk full on the other side");
    // The failure datagram is sent by the fail call itself, with no pump in between.
    auto sent = take(ha);
    ASSERT_EQ(sent.size(), 1u);
    // Seven bytes of magic, the type and a length byte make 9; the reason adds its 27 characters
    // without a terminator.
    EXPECT_EQ(sent[0].size(), 9u + 27u);
    to(hb, sent);
    knet_ice_xfer_pump(b);
    EXPECT_EQ(failure(b), "disk full on the other side");
    knet_ice_xfer_fail(b, "later");
    EXPECT_EQ(failure(b), "disk full on the other side");

    // The explicit sizes keep the zero byte in the first row. The literals are split before "ab"
    // and "a" because a hex escape would otherwise swallow those letters as further digits. An
    // empty or cut-off reason gives the default text, a control byte becomes '?', and a datagram
    // without its length byte is ignored.
    struct Row {
        std::string datagram;
        const char* failure;
    } rows[] = {
        {std::string("KNETXF1\x03\x00", 9), "peer failed"},
        {std::string("KNETXF1\x03\x05" "ab", 11), "peer failed"},  // shorter than its length
        {std::string("KNETXF1\x03\x03" "a\x01z", 12), "a?z"},
        {std::string("KNETXF1\x03", 8), ""},
    };
    for (const Row& row : rows) {
        KNetIceXfer* x = nullptr;
        KNetIceConfig c{};
        ASSERT_EQ(knet_ice_xfer_open_with(&fake_ice::lib, &x, &c, nullptr, nullptr), 0);
        auto* h = fake_ice::last();
        knet_ice_lib_on_state(h->owner, KNET_ICE_CONNECTED);
        driven::deliver(h->owner, row.datagram);
        knet_ice_xfer_pump(x);
        EXPECT_EQ(failure(x), row.failure);
        knet_ice_xfer_close(&x);
    }
    KNetIceXfer* x = nullptr;
    KNetIceConfig c{};
    ASSERT_EQ(knet_ice_xfer_open_with(&fake_ice::lib, &x, &c, nullptr, nullptr), 0);
    // This transfer has not been reported connected, and a null reason falls back to a fixed text.
    knet_ice_xfer_fail(x, nullptr);
    EXPECT_EQ(failure(x), "transfer failed");
    knet_ice_xfer_close(&x);
}

TEST_F(Xfer, AnEmptyBlobArrivesAsOneEmptyChunk) {
    // An empty blob still has to cost one chunk, or the receiver would not learn of it and there
    // would be nothing to acknowledge.
    ASSERT_EQ(knet_ice_xfer_queue_blob(a, nullptr, 0), 0);
    ASSERT_EQ(knet_ice_xfer_queue_blob(a, blob(5, 9), 5), 0);
    run();
    EXPECT_EQ(knet_ice_xfer_send_idle(a), 1);
    void* got = nullptr;
    // Starts at 99 so that the 0 checked below must have been written by the call.
    uint64_t n = 99;
    ASSERT_EQ(knet_ice_xfer_take_blob(b, &got, &n), 1);
    EXPECT_EQ(n, 0u);
    std::free(got);
    ASSERT_EQ(knet_ice_xfer_take_blob(b, &got, &n), 1);
    EXPECT_EQ(n, 5u);
    std::free(got);
    EXPECT_EQ(knet_ice_xfer_take_blob(b, &got, &n), 0);
}

TEST_F(Xfer, ALostFinalAcknowledgementIsAnsweredWithTheWholeLength) {
    ASSERT_EQ(knet_ice_xfer_queue_blob(a, blob(3000, 4), 3000), 0);
    knet_ice_xfer_pump(a);
    to(hb, take(ha));
    knet_ice_xfer_pump(b);
    auto acks = take(hb);
    ASSERT_EQ(acks.size(), 3u);
    to(ha, {acks[0], acks[1]});  // 3,000 is lost
    knet_ice_xfer_pump(a);
    now() += 200;
    knet_ice_xfer_pump(a);
    auto resent = take(ha);
    // 2048 bytes are acknowledged, so just the last chunk is repeated.
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(chunk(resent[0]).offset, 2048u);
    // `b` has already completed this blob. It must answer with the full 3000 again, or `a` would
    // keep resending, and it must not take the chunk as the start of a new blob.
    to(hb, resent);
    knet_ice_xfer_pump(b);
    auto late = take(hb);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(ack(late[0]), 3000u);
    to(ha, late);
    knet_ice_xfer_pump(a);
    EXPECT_EQ(knet_ice_xfer_send_idle(a), 1);
    void* got = nullptr;
    uint64_t n = 0;
    ASSERT_EQ(knet_ice_xfer_take_blob(b, &got, &n), 1);
    std::free(got);
    EXPECT_EQ(knet_ice_xfer_take_blob(b, &got, &n), 0) << "the late chunk started no second blob";
}

TEST_F(Xfer, BadDatagramsChangeNothingAndTheTransferGoesOn) {
    ASSERT_EQ(knet_ice_xfer_queue_blob(a, blob(3000, 5), 3000), 0);
    knet_ice_xfer_pump(a);
    auto sent = take(ha);
    to(hb, {sent[0]});
    knet_ice_xfer_pump(b);
    // Discards the acknowledgement for the first chunk.
    take(hb);
    std::string oversized = data_datagram(1, 3000, 1024, 1024);
    // The chunk length sits in bytes 28 and 29, low byte first: 0x0401 is 1025. The extra "y"
    // appended below makes the datagram really that long, so the cap of 1024 is the one rule it
    // breaks.
    oversized[28] = 0x01;
    oversized[29] = 0x04;  // 1,025
    std::string nomagic = sent[1];
    nomagic[0] = 'X';
    // `b` holds 1024 bytes at this point, so the row with another total has the offset expected
    // next and can be turned down just for its total.
    const std::vector<std::string> bad = {
        sent[1].substr(0, 29),                 // shorter than a header
        sent[1].substr(0, 30 + 1023),          // shorter than its chunk
        oversized + "y",                       // above 1,024
        nomagic,                               //
        data_datagram(1, 5000, 1024, 16),      // another total for the same blob
        data_datagram(2, 4000, 0, 16),         // another blob while this one is in flight
        std::string("KNETXF1\x09" "abcdefghijkl", 20),  // unknown type
        std::string(),
    };
    to(hb, bad);
    knet_ice_xfer_pump(b);
    EXPECT_EQ(failure(b), "");
    EXPECT_EQ(knet_ice_xfer_progress(b), 34);
    // The genuine chunks still complete the blob, which shows that the bad ones left the receiving
    // state as it was.
    to(hb, {sent[1], sent[2]});
    knet_ice_xfer_pump(b);
    void* got = nullptr;
    uint64_t n = 0;
    ASSERT_EQ(knet_ice_xfer_take_blob(b, &got, &n), 1);
    EXPECT_EQ(n, 3000u);
    std::free(got);
    // a chunk running past its total fails the transfer
    to(hb, {data_datagram(7, 10, 0, 16)});
    // 16 bytes at offset 0 run past a total of 10. Unlike the datagrams above, this one ends the
    // transfer.
    knet_ice_xfer_pump(b);
    EXPECT_EQ(failure(b), "chunk overrun");
}

TEST_F(Xfer, AFifthWaitingBlobIsDroppedAndTheConnectLimitHolds) {
    for (int i = 0; i < 5; i++) ASSERT_EQ(knet_ice_xfer_queue_blob(a, blob(100, (uint8_t)i), 100), 0);
    run();
    int taken = 0;
    void* got = nullptr;
    uint64_t n = 0;
    // The first byte is the blob's index, so this checks that blobs 0 to 3 were kept in order and
    // that the last one was dropped.
    while (knet_ice_xfer_take_blob(b, &got, &n)) {
        EXPECT_EQ(static_cast<uint8_t*>(got)[0], (uint8_t)taken);
        std::free(got);
        taken++;
    }
    EXPECT_EQ(taken, 4);

    // `after` is the time in milliseconds since the open: connecting may last 24999, and 25000 is
    // too long. A reported ICE failure needs no time to pass.
    struct Row {
        int state;
        uint64_t after;
        const char* failure;
    } rows[] = {{KNET_ICE_CONNECTING, 24999, ""}, {KNET_ICE_CONNECTING, 25000, "ICE connect timed out"},
                {KNET_ICE_FAILED, 0, "ICE failed"}};
    for (const Row& row : rows) {
        KNetIceXfer* x = nullptr;
        KNetIceConfig c{};
        const uint64_t opened = now();
        ASSERT_EQ(knet_ice_xfer_open_with(&fake_ice::lib, &x, &c, nullptr, nullptr), 0);
        knet_ice_lib_on_state(fake_ice::last()->owner, row.state);
        now() = opened + row.after;
        knet_ice_xfer_pump(x);
        EXPECT_EQ(failure(x), row.failure);
        // The ICE state is reported apart from the failure: after the timeout it still reads as
        // connecting.
        EXPECT_EQ(knet_ice_xfer_state(x), row.state);
        knet_ice_xfer_close(&x);
    }
}

}  // namespace
