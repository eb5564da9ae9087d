// The router texts: SSDP LOCATION, URLs, XML element text, the control URL
// of a description, SOAP bodies, NAT-PMP messages and the route table.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "net/host_relay/knet_host_relay.h"

namespace {

// The header name matches in any case but as a whole, so X-Location and LOCATIONS do not count.
// Blanks and tabs around the value are dropped, the first of two headers wins, and an empty value
// is a failure.
TEST(HostRelayText, SsdpLocation) {
    struct Case {
        const char* answer;
        int rc;
        const char* url;
    } const cases[] = {
        {"HTTP/1.1 200 OK\r\nLOCATION: http://192.168.1.1:5000/rootDesc.xml\r\n\r\n", 0,
         "http://192.168.1.1:5000/rootDesc.xml"},
        {"HTTP/1.1 200 OK\r\nlocation:\t http://a/x \t\r\n", 0, "http://a/x"},
        {"HTTP/1.1 200 OK\r\nLocation:http://b/\r\nLOCATION: http://c/\r\n", 0, "http://b/"},
        {"HTTP/1.1 200 OK\r\nX-Location: http://a/\r\n\r\n", -1, ""},
        {"HTTP/1.1 200 OK\r\nLOCATIONS: http://a/\r\n\r\n", -1, ""},
        {"HTTP/1.1 200 OK\r\nLOCATION:   \r\n\r\n", -1, ""},
        {"LOCATION", -1, ""},
    };
    for (const Case& c : cases) {
        char out[512];
        EXPECT_EQ(knet_hr_ssdp_location(c.answer, std::strlen(c.answer), out, sizeof out), c.rc) << c.answer;
        // Checked for the failing rows too: out is not set before the call, so the function itself
        // has to leave an empty string there.
        EXPECT_STREQ(out, c.url) << c.answer;
    }
    const std::string long_url = "LOCATION: http://a/" + std::string(700, 'p') + "\r\n";
    char out[1024];
    ASSERT_EQ(knet_hr_ssdp_location(long_url.data(), long_url.size(), out, sizeof out), 0);
    EXPECT_EQ(std::strlen(out), 511u);
}

TEST(HostRelayText, UrlsAndControlUrl) {
    struct Case {
        const char* base;
        const char* ref;
        const char* out;
    } const cases[] = {
        {"http://192.168.1.1:5000/rootDesc.xml", "ctl/IPConn", "http://192.168.1.1:5000/ctl/IPConn"},
        {"http://192.168.1.1:5000/rootDesc.xml", "/ctl/IPConn", "http://192.168.1.1:5000/ctl/IPConn"},
        {"http://192.168.1.1:5000/a/b/desc.xml", "c", "http://192.168.1.1:5000/a/b/c"},
        {"http://192.168.1.1:5000", "c", "http://192.168.1.1:5000/c"},
        {"http://192.168.1.1:5000/x", "http://10.0.0.1/y", "http://10.0.0.1/y"},
    };
    // A relative reference replaces what follows the last slash of the base path, a leading slash
    // replaces the whole path, and a full URL is taken as it is. A base without a path gets the
    // slash added.
    for (const Case& c : cases) {
        char out[512];
        ASSERT_EQ(knet_hr_absolute_url(c.base, c.ref, out, sizeof out), 0) << c.ref;
        EXPECT_STREQ(out, c.out);
    }
    char host[128], path[512];
    uint16_t port;
    ASSERT_EQ(knet_hr_http_split("http://192.168.1.1:5000/ctl/IPConn", host, sizeof host, &port, path, sizeof path), 0);
    EXPECT_STREQ(host, "192.168.1.1");
    EXPECT_EQ(port, 5000);
    EXPECT_STREQ(path, "/ctl/IPConn");
    // Neither port nor path is given, so the defaults 80 and "/" must be filled in.
    ASSERT_EQ(knet_hr_http_split("http://r", host, sizeof host, &port, path, sizeof path), 0);
    EXPECT_EQ(port, 80);
    EXPECT_STREQ(path, "/");
    // In order: another scheme, an empty host, port 0, a port above 65535, a port with a letter
    // after the digit, and no scheme at all.
    for (const char* bad : {"https://r/", "http://:80/", "http://r:0/", "http://r:70000/", "http://r:8x/", "r/x"})
        EXPECT_EQ(knet_hr_http_split(bad, host, sizeof host, &port, path, sizeof path), -1) << bad;

    // Version 2 comes second and its tags carry a namespace prefix; it must still be found and
    // preferred to version 1. "two" resolves to the same URL against URLBase as against the
    // description's own address.
    const char* both =
        "<root><URLBase>http://192.168.1.1:5000/</URLBase><serviceList>"
        "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
        "<controlURL>/one</controlURL></service>"
        "<s:service><s:serviceType>urn:schemas-upnp-org:service:WANIPConnection:2</s:serviceType>"
        "<s:controlURL>two</s:controlURL></s:service></serviceList></root>";
    char control[512], service[96];
    ASSERT_EQ(knet_hr_igd_control_url(both, std::strlen(both), "http://192.168.1.1:5000/rootDesc.xml", control,
                                      sizeof control, service, sizeof service),
              0);
    EXPECT_STREQ(control, "http://192.168.1.1:5000/two");
    EXPECT_STREQ(service, "urn:schemas-upnp-org:service:WANIPConnection:2");
    // The service type fits but the control URL is empty. That has to fail, not resolve to the
    // address of the description.
    const char* empty_url =
        "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType><controlURL></controlURL>"
        "</service>";
    EXPECT_EQ(knet_hr_igd_control_url(empty_url, std::strlen(empty_url), "http://r/", control, sizeof control,
                                      service, sizeof service),
              -1);

    char text[64];
    // One string for four cases: text with blanks around it, a prefixed tag, an element closed in
    // itself, and one that is not closed.
    const char* xml = "<a><NewExternalIPAddress> 1.2.3.4 </NewExternalIPAddress><m:X>v</m:X><e/><open>no close";
    EXPECT_EQ(knet_hr_xml_text(xml, std::strlen(xml), "NewExternalIPAddress", text, sizeof text), 0);
    EXPECT_STREQ(text, "1.2.3.4");
    // Asked for as "X" and found as m:X; the prefix is not part of the name.
    EXPECT_EQ(knet_hr_xml_text(xml, std::strlen(xml), "X", text, sizeof text), 0);
    EXPECT_STREQ(text, "v");
    EXPECT_EQ(knet_hr_xml_text(xml, std::strlen(xml), "e", text, sizeof text), -1);
    EXPECT_EQ(knet_hr_xml_text(xml, std::strlen(xml), "open", text, sizeof text), -1);
    // the length bounds the search: the element lies beyond it
    EXPECT_EQ(knet_hr_xml_text(xml, 10, "NewExternalIPAddress", text, sizeof text), -1);
}

TEST(HostRelayText, SoapBodyNatPmpAndRoute) {
    // Names and values pair up by index. The empty NewRemoteHost must still appear as an element
    // in the body.
    const char* names[] = {"NewRemoteHost", "NewExternalPort", "NewProtocol"};
    const char* values[] = {"", "7777", "UDP"};
    char body[1024];
    const int n = knet_hr_soap_body("DeletePortMapping", "urn:schemas-upnp-org:service:WANIPConnection:1", names,
                                    values, 3, body, sizeof body);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(body),
              "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:DeletePortMapping "
              "xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\"><NewRemoteHost></NewRemoteHost>"
              "<NewExternalPort>7777</NewExternalPort><NewProtocol>UDP</NewProtocol></u:DeletePortMapping></s:Body>"
              "</s:Envelope>\r\n");
    // The returned length leaves out the terminating null.
    EXPECT_EQ(n, static_cast<int>(std::strlen(body)));
    // The body does not fit in 200 bytes, so the call fails instead of handing back a cut one.
    EXPECT_EQ(knet_hr_soap_body("DeletePortMapping", "urn:x", names, values, 3, body, 200), -1);

    uint8_t req[12];
    knet_hr_natpmp_mapping_request(req, 7777, 7777, 7200);
    // Version 0, opcode 1 for UDP, two reserved bytes, then the internal port, the external port
    // and the lifetime in network order: 7777 is 0x1e61 and 7200 is 0x1c20.
    const uint8_t want[12] = {0, 1, 0, 0, 0x1e, 0x61, 0x1e, 0x61, 0, 0, 0x1c, 0x20};
    EXPECT_EQ(std::memcmp(req, want, 12), 0);
    // An answer's opcode is the request's plus 128, so 128 answers the address request. The result
    // code 0 follows, then four bytes of epoch time and the address.
    const uint8_t addr[12] = {0, 128, 0, 0, 0, 0, 0, 9, 198, 51, 100, 1};
    uint32_t a = 0;
    EXPECT_EQ(knet_hr_natpmp_parse_address(addr, 12, &a), 0);
    EXPECT_EQ(a, 0xC6336401u);
    EXPECT_EQ(knet_hr_natpmp_parse_address(addr, 11, &a), -1);
    // Full length and the right opcode, but result code 3: the address bytes must not be used.
    const uint8_t refused[12] = {0, 128, 0, 3};
    EXPECT_EQ(knet_hr_natpmp_parse_address(refused, 12, &a), -1);
    // The internal port 7777 comes before the mapped port 0x9c40, which is 40000. The second is
    // the one wanted.
    const uint8_t map[16] = {0, 129, 0, 0, 0, 0, 0, 9, 0x1e, 0x61, 0x9c, 0x40, 0, 0, 0x1c, 0x20};
    uint16_t p = 0;
    EXPECT_EQ(knet_hr_natpmp_parse_mapping(map, 16, &p), 0);
    EXPECT_EQ(p, 40000);
    EXPECT_EQ(knet_hr_natpmp_parse_mapping(map, 15, &p), -1);
    // An address answer handed to the mapping parser is refused; it is 12 bytes long and has
    // opcode 128, not 129.
    EXPECT_EQ(knet_hr_natpmp_parse_mapping(addr, 12, &p), -1);

    // Addresses are hex with the bytes reversed, so 0101A8C0 is 192.168.1.1. The first row is not
    // a default route, and the second is one without a gateway (flags 0001); the third has to be
    // picked.
    const char* route =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "eth1\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
        "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
    uint32_t gw = 0;
    ASSERT_EQ(knet_hr_gateway_from_route(route, std::strlen(route), &gw), 0);
    char text[16];
    // gw is passed on unconverted, so the parser returns it in network order, unlike the NAT-PMP
    // address above.
    inet_ntop(AF_INET, &gw, text, sizeof text);
    EXPECT_STREQ(text, "192.168.1.1");
    // The heading takes 73 bytes and the first row 49, so 120 bytes end inside the first row and
    // neither default route is in reach.
    EXPECT_EQ(knet_hr_gateway_from_route(route, 120, &gw), -1);
    // Z is not a hex digit. The row must be refused as a whole, not read up to the bad character.
    const char* junk = "Iface\tDestination\tGateway\neth0\t00000000\t0101A8CZ\t0003\n";
    EXPECT_EQ(knet_hr_gateway_from_route(junk, std::strlen(junk), &gw), -1);
}

}  // namespace
