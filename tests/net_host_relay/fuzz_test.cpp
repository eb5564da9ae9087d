// Mutated router answers for every reader the service has: SSDP answers,
// XML texts and descriptions, NAT-PMP, STUN, route tables, URLs and probe
// datagrams on the game port. Each input sits in an exact-size buffer, so
// under the sanitizers a read past it shows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net/host_relay/knet_host_relay.h"
#include "net/stun/knet_stun.h"
#include "platform/knet_os.h"

namespace {

// Applies one to eight random edits: overwrite a byte, insert a character the parsers care about,
// erase up to eight, repeat a piece of up to 15, or cut the rest off. The position may equal the
// length, which means appending for the inserts and nothing for the overwrite and the erase.
std::string mutate(std::mt19937& rng, std::string t) {
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < edits; ++k) {
        const size_t at = rng() % (t.size() + 1);
        switch (rng() % 5) {
            case 0: if (at < t.size()) t[at] = static_cast<char>(rng()); break;
            // The literal has nine characters, so the modulus leaves out its terminator.
            case 1: t.insert(at, 1, "<>/:\r\n \t0"[rng() % 9]); break;
            case 2: if (at < t.size()) t.erase(at, 1 + rng() % 8); break;
            case 3: t.insert(at, t.substr(rng() % (t.size() + 1), rng() % 16)); break;
            default: t.resize(at); break;
        }
    }
    return t;
}

// An exact-size heap copy: one byte past it is outside the allocation.
std::unique_ptr<char[]> exact(const std::string& t) {
    std::unique_ptr<char[]> b(new char[t.size() ? t.size() : 1]);
    std::copy(t.begin(), t.end(), b.get());
    return b;
}

TEST(HostRelayFuzz, RouterTexts) {
    // A fixed seed: mt19937 yields the same sequence everywhere, so a failing iteration can be run
    // again.
    std::mt19937 rng(5757);
    const std::string ssdp = "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nLOCATION: http://192.168.1.1:5000/d.xml\r\n\r\n";
    const std::string desc =
        "<root><URLBase>http://192.168.1.1:5000/</URLBase><service><serviceType>urn:schemas-upnp-org:service:"
        "WANIPConnection:1</serviceType><controlURL>ctl/IP</controlURL></service><m:service><m:serviceType>urn:"
        "schemas-upnp-org:service:WANPPPConnection:1</m:serviceType><m:controlURL>/p</m:controlURL></m:service></root>";
    const std::string route = "Iface\tDestination\tGateway\tFlags\neth0\t00000000\t0101A8C0\t0003\nlo\t0000007F\t0\n";
    for (int iter = 0; iter < 6000; ++iter) {
        char out[512], out2[96];
        const std::string a = mutate(rng, ssdp);
        auto b = exact(a);
        knet_hr_ssdp_location(b.get(), a.size(), out, sizeof out);
        // Holds for rejected input as well: the output must be a terminated string whatever the
        // reader made of the text.
        ASSERT_LT(std::strlen(out), sizeof out);
        const std::string d = mutate(rng, desc);
        auto e = exact(d);
        knet_hr_igd_control_url(e.get(), d.size(), "http://192.168.1.1:5000/d.xml", out, sizeof out, out2,
                                sizeof out2);
        knet_hr_xml_text(e.get(), d.size(), "controlURL", out, sizeof out);
        // Eight bytes cannot hold the seed's base URL, so this exercises the path where the value
        // does not fit.
        knet_hr_xml_text(e.get(), d.size(), "URLBase", out, 8);
        const std::string r = mutate(rng, route);
        auto f = exact(r);
        uint32_t gw;
        knet_hr_gateway_from_route(f.get(), r.size(), &gw);
        char host[128], path[512];
        uint16_t port;
        // These readers take terminated strings without a length, so the string's own buffer is
        // passed and not an exact copy.
        const std::string url = mutate(rng, "http://192.168.1.1:5000/ctl/IP");
        knet_hr_http_split(url.c_str(), host, sizeof host, &port, path, sizeof path);
        knet_hr_absolute_url(url.c_str(), mutate(rng, "ctl/x").c_str(), out, sizeof out);
    }
}

TEST(HostRelayFuzz, BinaryAnswers) {
    std::mt19937 rng(575757);
    const uint8_t tx[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // A 20-byte header and 20 bytes of attributes: an unrelated one of length 3, padded to 4, and
    // then the mapped address. A reader that skips the padding wrongly misses the second one.
    const std::string stun("\x01\x01\x00\x14\x21\x12\xa4\x42\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c"
                           "\x80\x22\x00\x03xyz\x00\x00\x20\x00\x08\x00\x01\xa1\x47\xe1\x12\xa6\x43",
                           40);
    const std::string natpmp("\x00\x81\x00\x00\x00\x00\x00\x05\x1e\x61\x9c\x40\x00\x00\x1c\x20", 16);
    {
        uint32_t a;
        uint16_t p;
        ASSERT_EQ(knet_stun_parse_binding_response_ex(stun.data(), stun.size(), tx, &a, &p), 0);  // the seed is good
        // 0xA147 xor 0x2112 is 0x8055, which is 32853. If the seed were rejected, the loop below
        // would mostly test the first check of the parser.
        ASSERT_EQ(p, 32853);
    }
    for (int iter = 0; iter < 20000; ++iter) {
        // Odd rounds start from the full answer, even ones from its first 20 to 39 bytes, where
        // the header promises more than follows.
        const std::string s = mutate(rng, iter % 2 ? stun : std::string(stun.data(), 20 + rng() % 20));
        auto b = exact(s);
        uint32_t a;
        uint16_t p;
        // Takes the expected transaction id from the datagram itself, so an edit to the id does
        // not stop the parser early. The second call uses the fixed id and covers the mismatch.
        knet_stun_parse_binding_response_ex(b.get(), s.size(), reinterpret_cast<const uint8_t*>(b.get()) +
                                                                   (s.size() >= 20 ? 8 : 0), &a, &p);
        knet_stun_parse_binding_response_ex(b.get(), s.size(), tx, &a, &p);
        const std::string n = mutate(rng, natpmp);
        auto c = exact(n);
        knet_hr_natpmp_parse_mapping(c.get(), n.size(), &p);
        knet_hr_natpmp_parse_address(c.get(), n.size(), &a);
    }
}

// Probe datagrams and junk of every length thrown at a host's game port:
// it answers only probes of 18..251 bytes and never reads past one.
TEST(HostRelayFuzz, ProbeDatagramsOnTheGamePort) {
    setenv("KNET_HOST_RELAY_ENDPOINT", "203.0.113.9:7777", 1);
    KNetHostRelay* relay = knet_host_relay_create();
    // Starting at a port that depends on the process id makes it less likely that test processes
    // running side by side pick the same one.
    const int port = knet_udp_find_free_port(30000 + static_cast<int>(getpid() % 20000), 500);
    KNetHostRelayRequest q{1, 1, static_cast<uint16_t>(port), nullptr, "127.0.0.1:9", nullptr, nullptr};
    knet_host_relay_update(relay, &q);
    // Removed after the first update, so that later tests in this process do not inherit it.
    unsetenv("KNET_HOST_RELAY_ENDPOINT");
    knet_socket_t s = knet_os_socket_create_dgram();
    sockaddr_in to;
    knet_os_resolve_sockaddr("127.0.0.1", static_cast<uint16_t>(port), &to);
    // Without this the loops that drain the answers would block once the socket is empty.
    knet_os_set_nonblocking(s);
    std::mt19937 rng(57);
    int answers = 0, expected = 0;
    for (int iter = 0; iter < 600; ++iter) {
        std::string d = mutate(rng, "TARVO_HOSTPROBE1 1234567");
        // Every seventh datagram is cut or padded to 0 to 1599 bytes, which brings in lengths
        // above the 251 limit that the edits alone do not reach.
        if (iter % 7 == 0) d.resize(rng() % 1600, 'x');
        knet_os_sendto(s, d.data(), d.size(), &to);
        // The same rule the host must apply, written out on its own: the 17-byte prefix intact, at
        // least one byte after it, and 251 bytes at most.
        if (d.size() > 17 && d.size() <= 251 && d.compare(0, 17, "TARVO_HOSTPROBE1 ") == 0) ++expected;
        // Sending in batches of 20 and then draining keeps the socket buffers small; a datagram
        // dropped there would upset the count.
        if (iter % 20 == 19) {
            usleep(1000);
            knet_host_relay_update(relay, &q);
            char buf[2048];
            int wb;
            int n;
            while ((n = knet_os_recvfrom(s, buf, sizeof buf, nullptr, &wb)) > 0) {
                ASSERT_EQ(std::string(buf, 21), "TARVO_HOSTPROBE1_ACK ");
                ++answers;
            }
        }
    }
    // One last pass for answers that arrived after the final batch was drained.
    usleep(2000);
    knet_host_relay_update(relay, &q);
    char buf[2048];
    int wb;
    while (knet_os_recvfrom(s, buf, sizeof buf, nullptr, &wb) > 0) ++answers;
    EXPECT_EQ(answers, expected);
    KNetHostRelayStatus st;
    knet_host_relay_status(relay, &st);
    // Compares the host's own count too, which tells an answer lost on the way from a probe that
    // was judged wrongly.
    EXPECT_EQ(st.port.probes_answered, static_cast<uint32_t>(expected));
    knet_os_socket_destroy(&s);
    knet_host_relay_destroy(&relay);
}

}  // namespace
