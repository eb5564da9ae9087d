// The cable's transfers with the endpoints driven directly.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "cable_fixture.h"

namespace {

using namespace cable_test;
using gba::GbaLinkHub;

TEST(GbaLinkHub, PortCountsAndRanges) {
    expect_throw<std::invalid_argument>([] { GbaLinkHub h(1); }, "GBA cable requires two to four ports");
    expect_throw<std::invalid_argument>([] { GbaLinkHub h(5); }, "GBA cable requires two to four ports");
    for (std::uint64_t n = 2; n <= 4; ++n) {
        GbaLinkHub h(n);
        EXPECT_NE(h.endpoint(n - 1), nullptr);
        expect_throw<std::out_of_range>([&] { h.endpoint(n); }, "GBA cable port");
        expect_throw<std::out_of_range>([&] { (void)h.cycle(n); }, "GBA cable port");
        EXPECT_TRUE(h.synchronized());
        EXPECT_FALSE(h.ready());  // no port is attached yet
    }
}

// The bound a session uses to let a port's console read IF in a stretch:
// the fastest transfer port 0 can start must interrupt port 1 exactly then,
// and a port the bound calls safe must not be interrupted at all.
TEST(GbaLinkHub, ShortestInterruptingTransferIsTheFastestStart) {
    constexpr std::uint32_t kNone = GbaLinkHub::kNoInterrupt;
    const struct Case {
        const char* name;
        std::uint64_t ports;
        std::uint16_t rcnt1, siocnt1;  // port 1 as its console set it up
        std::uint16_t rcnt0, start0;   // port 0's set-up, then its start
        std::uint32_t shortest;
    } cases[] = {
        {"multi-player, 2 ports", 2, 0, 0x6000, 0, 0x6083, 5755},
        {"multi-player, 3 ports", 3, 0, 0x6000, 0, 0x6083, 8376},
        {"multi-player, 4 ports", 4, 0, 0x6000, 0, 0x6083, 10486},
        {"multi-player, no interrupt", 2, 0, 0x2000, 0, 0x6083, kNone},
        {"normal 8-bit, started", 2, 0, 0x4080, 0, 0x4083, 64},
        {"normal 32-bit, started", 2, 0, 0x5080, 0, 0x5083, 256},
        {"normal, not started", 2, 0, 0x4000, 0, 0x4083, kNone},
        {"general-purpose mode", 2, 0x8000, 0x4080, 0, 0x4083, kNone},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Cable c(k.ports);
        for (std::uint64_t i = 2; i < k.ports; ++i) {
            c.write(i, kRcnt, 0);
            c.write(i, kSiocnt, k.siocnt1 & 0x3000);
        }
        c.write(1, kRcnt, k.rcnt1);
        c.write(1, kSiocnt, k.siocnt1);
        c.write(0, kRcnt, k.rcnt0);
        c.write(0, kSiocnt, static_cast<std::uint16_t>(k.start0 & ~0x0080));
        const std::uint32_t bound = c.hub.shortest_interrupting_transfer(1);
        // 32-bit is not the fastest normal transfer: the bound stays 64.
        EXPECT_EQ(bound, k.shortest == 256 ? 64u : k.shortest);
        c.write(0, kSiocnt, k.start0);
        ASSERT_TRUE(c.hub.busy());
        std::uint32_t cycles = 0;
        while (c.hub.busy() && !c.irq(1)) {
            c.tick_all(1);
            ++cycles;
        }
        if (k.shortest == kNone) {
            EXPECT_FALSE(c.irq(1)) << "interrupted after " << cycles;
        } else {
            EXPECT_TRUE(c.irq(1));
            EXPECT_EQ(cycles, k.shortest);
            EXPECT_GE(cycles, bound);
        }
    }
}

TEST(GbaLinkHub, MultiplayerWordsAfterTheTableTime) {
    for (std::uint64_t n = 2; n <= 4; ++n) {
        for (std::uint16_t baud = 0; baud < 4; ++baud) {
            SCOPED_TRACE("ports " + std::to_string(n) + " baud " + std::to_string(baud));
            Cable c(n);
            c.multiplayer(baud);
            // The last port does not ask for the interrupt.
            c.write(n - 1, kSiocnt, baud);
            c.write(n - 1, kSiocnt, static_cast<std::uint16_t>(0x2000 | baud));
            const std::uint16_t words[4] = {0x1234, 0xABCD, 0x5555, 0x0F0F};
            for (std::uint64_t i = 0; i < n; ++i) c.write(i, kSend, words[i]);
            EXPECT_EQ(c.read(0, kSiocnt) & 0x0008, 0x0008);  // all ready
            c.write(0, kSiocnt, static_cast<std::uint16_t>(0x6080 | baud));
            const std::uint32_t length = GbaLinkHub::kTransferCycles[baud][n - 2];
            ASSERT_TRUE(c.hub.busy());
            for (std::uint64_t i = 0; i < n; ++i) {
                EXPECT_EQ(c.ep(i).cycles_until_event(), length);
                EXPECT_EQ(c.read(i, kSiocnt) & 0x0080, 0x0080);
                EXPECT_EQ((c.read(i, kSiocnt) >> 4) & 3, i);
                EXPECT_EQ((c.read(i, kSiocnt) >> 2) & 1, i != 0 ? 1u : 0u);
                for (std::uint32_t w = 0; w < 4; ++w) EXPECT_EQ(c.read(i, kMulti0 + 2 * w), 0xFFFF);
            }
            c.tick_all(length - 1);
            EXPECT_TRUE(c.hub.busy());
            EXPECT_FALSE(c.irq(0));
            c.tick_all(1);
            EXPECT_FALSE(c.hub.busy());
            for (std::uint64_t i = 0; i < n; ++i) {
                for (std::uint32_t w = 0; w < 4; ++w) {
                    EXPECT_EQ(c.read(i, kMulti0 + 2 * w), w < n ? words[w] : 0xFFFF);
                }
                EXPECT_EQ(c.irq(i), i != n - 1);
                EXPECT_EQ(c.read(i, kSiocnt) & 0x0080, 0);
            }
        }
    }
}

// One scripted situation on a two- or three-port cable and what it must show.
struct CableCase {
    const char* name;
    std::uint64_t ports;
    std::function<void(Cable&)> run;
};

const CableCase kCases[] = {
    {"the reference pair: 0x1234/0xABCD after 5,755 cycles with IF bit 7", 2,
     [](Cable& c) {
         c.multiplayer(3);
         c.write(0, kSend, 0x1234);
         c.write(1, kSend, 0xABCD);
         c.write(0, kSiocnt, 0x6083);
         EXPECT_EQ(c.read(1, kRcnt) & 0x0007, 0x0006);  // busy, all ready, child
         c.tick_all(5755);
         for (std::uint64_t i = 0; i < 2; ++i) {
             EXPECT_EQ(c.read(i, 0x120), 0x1234);
             EXPECT_EQ(c.read(i, 0x122), 0xABCD);
             EXPECT_EQ(c.read(i, 0x124), 0xFFFF);
             EXPECT_EQ(c.read(i, 0x126), 0xFFFF);
             EXPECT_TRUE(c.irq(i));
             EXPECT_EQ(c.read(i, kRcnt) & 0x0001, 1);
         }
         EXPECT_EQ(c.read(0, 0x121), 0);  // odd offsets read 0
     }},
    {"start dropped while a port is in normal mode", 2,
     [](Cable& c) {
         c.multiplayer(3);
         c.write(1, kSiocnt, 0x0000);
         EXPECT_EQ(c.read(0, kSiocnt) & 0x0008, 0);
         c.write(0, kSiocnt, 0x6083);
         EXPECT_FALSE(c.hub.busy());
         EXPECT_EQ(c.ep(0).cycles_until_event(), 0xFFFFFFFFu);
     }},
    {"start dropped while a port is unplugged", 2,
     [](Cable& c) {
         c.multiplayer(3);
         c.io[1].set_serial_device(nullptr);
         EXPECT_EQ(c.read(0, kSiocnt) & 0x0008, 0);
         c.write(0, kSiocnt, 0x6083);
         EXPECT_FALSE(c.hub.busy());
     }},
    {"start refused away from a rendezvous, SIOCNT as before", 2,
     [](Cable& c) {
         c.multiplayer(3);
         c.ep(1).tick(10);
         const std::uint16_t before = c.read(0, kSiocnt);
         expect_throw<std::logic_error>([&] { c.write(0, kSiocnt, 0x6081); },
                                        "SIO start requires a session rendezvous");
         EXPECT_EQ(c.read(0, kSiocnt), before);
         EXPECT_FALSE(c.hub.busy());
     }},
    {"a child's start bit or a second start does nothing", 2,
     [](Cable& c) {
         c.multiplayer(3);
         c.write(1, kSiocnt, 0x6083);
         EXPECT_FALSE(c.hub.busy());
         c.write(0, kSiocnt, 0x6083);
         c.tick_all(100);
         c.write(0, kSiocnt, 0x6083);  // busy: no restart
         EXPECT_EQ(c.ep(0).cycles_until_event(), 5755u - 100u);
     }},
    {"ticking past event_cycle throws and keeps the clock", 2,
     [](Cable& c) {
         c.multiplayer(3);
         c.write(0, kSiocnt, 0x6083);
         c.ep(0).tick(5000);
         EXPECT_EQ(c.ep(0).cycles_until_event(), 755u);
         expect_throw<std::logic_error>([&] { c.ep(0).tick(756); }, "GBA crossed an unprocessed cable event");
         EXPECT_EQ(c.hub.cycle(0), 5000u);
         c.ep(0).tick(755);
         EXPECT_EQ(c.ep(0).cycles_until_event(), 0u);
         EXPECT_TRUE(c.hub.busy());  // port 1 has not arrived
         c.ep(1).tick(5755);
         EXPECT_FALSE(c.hub.busy());
     }},
    {"normal 8-bit in 64 cycles; a port without its start bit keeps its registers", 3,
     [](Cable& c) {
         for (std::uint64_t i = 0; i < 3; ++i) c.write(i, kRcnt, 0);
         c.write(1, kSiocnt, 0x4080);  // external clock, waiting
         c.write(2, kSiocnt, 0x4000);  // not started
         c.write(0, kSend, 0x5A);
         c.write(1, kSend, 0xC3);
         c.write(2, kSend, 0x77);
         // Port 0's SO bit (3) is low, so port 1 sees SI low until port 0 raises it.
         EXPECT_EQ(c.read(1, kSiocnt) & 0x0004, 0);
         c.write(0, kSiocnt, 0x4008);
         EXPECT_EQ(c.read(1, kSiocnt) & 0x0004, 0x0004);
         c.write(0, kSiocnt, 0x4083);
         ASSERT_TRUE(c.hub.busy());
         EXPECT_EQ(c.ep(0).cycles_until_event(), 64u);
         c.tick_all(64);
         EXPECT_EQ(c.read(0, kSend) & 0xFF, 0xFF);
         EXPECT_EQ(c.read(1, kSend) & 0xFF, 0x5A);
         EXPECT_EQ(c.read(2, kSend), 0x77);
         EXPECT_EQ(c.read(0, kSiocnt) & 0x0080, 0);
         EXPECT_EQ(c.read(1, kSiocnt) & 0x0080, 0);
         EXPECT_TRUE(c.irq(0));
         EXPECT_TRUE(c.irq(1));
         EXPECT_FALSE(c.irq(2));
     }},
    {"normal 8-bit at 256 kHz lasts 512 cycles", 2,
     [](Cable& c) {
         c.write(0, kRcnt, 0);
         c.write(1, kRcnt, 0);
         c.write(0, kSiocnt, 0x0081);
         EXPECT_EQ(c.ep(1).cycles_until_event(), 512u);
     }},
    {"normal 32-bit: each participant gets the word of the port before it", 3,
     [](Cable& c) {
         for (std::uint64_t i = 0; i < 3; ++i) {
             c.write(i, kRcnt, 0);
             c.write(i, kSiocnt, i == 0 ? 0x5002 : 0x5000);
             c.write(i, 0x120, static_cast<std::uint16_t>(0x1110 * (i + 1)));
             c.write(i, 0x122, static_cast<std::uint16_t>(0xA000 + i));
         }
         c.write(1, kSiocnt, 0x5080);
         c.write(2, kSiocnt, 0x5080);
         c.write(0, kSiocnt, 0x5083);
         EXPECT_EQ(c.ep(2).cycles_until_event(), 256u);
         c.tick_all(256);
         EXPECT_EQ(c.read(0, 0x120), 0xFFFF);
         EXPECT_EQ(c.read(0, 0x122), 0xFFFF);
         EXPECT_EQ(c.read(1, 0x120), 0x1110);
         EXPECT_EQ(c.read(1, 0x122), 0xA000);
         EXPECT_EQ(c.read(2, 0x120), 0x2220);
         EXPECT_EQ(c.read(2, 0x122), 0xA001);
         EXPECT_TRUE(c.irq(0) && c.irq(1) && c.irq(2));
     }},
    {"a normal start away from a rendezvous keeps the start bit", 2,
     [](Cable& c) {
         c.write(0, kRcnt, 0);
         c.write(1, kRcnt, 0);
         c.ep(1).tick(3);
         expect_throw<std::logic_error>([&] { c.write(0, kSiocnt, 0x0083); },
                                        "normal serial start requires a session rendezvous");
         EXPECT_EQ(c.read(0, kSiocnt) & 0x0080, 0x0080);
     }},
    {"a mode change cancels: no interrupt, SIOMULTI stays 0xFFFF", 2,
     [](Cable& c) {
         c.multiplayer(3);
         c.write(0, kSend, 0x1234);
         c.write(0, kSiocnt, 0x6083);
         c.tick_all(100);
         c.write(1, kSiocnt, 0x4003);
         EXPECT_FALSE(c.hub.busy());
         EXPECT_EQ(c.read(1, kSiocnt) & 0x3000, 0);  // the writer keeps what it wrote
         c.tick_all(10000);
         EXPECT_FALSE(c.irq(0));
         EXPECT_FALSE(c.irq(1));
         EXPECT_EQ(c.read(0, 0x120), 0xFFFF);
     }},
    {"an RCNT mode change cancels", 2,
     [](Cable& c) {
         c.multiplayer(3);
         c.write(0, kSiocnt, 0x6083);
         c.write(1, kRcnt, 0x8000);
         EXPECT_FALSE(c.hub.busy());
     }},
    {"a participant clearing its start bit cancels a normal transfer", 2,
     [](Cable& c) {
         c.write(0, kRcnt, 0);
         c.write(1, kRcnt, 0);
         c.write(1, kSiocnt, 0x4080);
         c.write(0, kSiocnt, 0x4083);
         c.write(1, kSiocnt, 0x4000);
         EXPECT_FALSE(c.hub.busy());
         EXPECT_EQ(c.read(0, kSiocnt) & 0x0080, 0);
         c.tick_all(64);
         EXPECT_FALSE(c.irq(0));
     }},
    {"unplugging a console cancels", 2,
     [](Cable& c) {
         c.multiplayer(3);
         c.write(0, kSiocnt, 0x6083);
         c.io[1].set_serial_device(nullptr);
         EXPECT_FALSE(c.hub.busy());
     }},
    {"a UART start is unqualified", 2,
     [](Cable& c) {
         c.write(0, kRcnt, 0);
         c.write(0, kSiocnt, 0x3000);
         expect_throw<std::logic_error>([&] { c.write(0, kSiocnt, 0x3080); },
                                        "unqualified serial start: SIOCNT=3080 RCNT=0000");
     }},
    {"a normal start during a multi-player transfer conflicts", 2,
     [](Cable& c) {
         c.multiplayer(3);
         c.write(0, kSiocnt, 0x6083);
         c.write(1, kSiocnt, 0x0000);  // cancels, so start again with the child in multi mode
         c.write(1, kSiocnt, 0x6003);
         c.write(0, kSiocnt, 0x6083);
         ASSERT_TRUE(c.hub.busy());
         expect_throw<std::logic_error>([&] { c.hub.start_normal(0); }, "conflicting serial clock drivers");
     }},
    {"SIOMULTI words are only written in normal 32-bit mode", 2,
     [](Cable& c) {
         c.multiplayer(3);
         c.write(0, 0x120, 0x1111);
         EXPECT_EQ(c.read(0, 0x120), 0xFFFF);
         c.write(0, kSiocnt, 0x1000);
         c.write(0, 0x120, 0x2222);
         c.write(0, 0x124, 0x3333);
         EXPECT_EQ(c.read(0, 0x120), 0x2222);
         EXPECT_EQ(c.read(0, 0x124), 0xFFFF);
     }},
};

TEST(GbaLinkHub, CableCases) {
    for (const CableCase& tc : kCases) {
        SCOPED_TRACE(tc.name);
        Cable c(tc.ports);
        tc.run(c);
    }
}

}  // namespace
