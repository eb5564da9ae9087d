// Small routers for the host relay tests, all on 127.0.0.1: an SSDP
// responder, the device's HTTP server with its SOAP actions, a NAT-PMP
// gateway, a STUN server and a stranger who answers in their stead. They
// run on a thread of their own; what they saw is kept for the test.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hr_test {

struct RouterSetup {
    bool ssdp = true;
    std::string location_host = "127.0.0.1";  // the host LOCATION names
    bool ssdp_from_stranger = false;
    std::string description;                  // empty: one WANIPConnection:1 at /ctl/IPConn
    int add_status = 200;
    std::string external_ip = "198.51.100.20";
    bool natpmp = true;
    bool natpmp_from_stranger = false;
    std::string natpmp_external = "198.51.100.30";
    int natpmp_mapped_port = 0;  // 0: the port asked for
    std::string raw_description;  // sent verbatim for the description when set
    bool stun = true;
    bool stun_from_stranger = false;
    std::string stun_seen = "198.51.100.40";
};

struct Seen {
    std::vector<std::string> http_requests;  // whole request texts
    std::vector<std::string> actions;        // SOAPAction values
    int ssdp_searches = 0, natpmp_address = 0, natpmp_mappings = 0, natpmp_removals = 0, stun_requests = 0;
};

class FakeRouter {
public:
    explicit FakeRouter(const RouterSetup& setup);
    ~FakeRouter();
    uint16_t ssdp_port() const { return ssdp_port_; }
    uint16_t natpmp_port() const { return natpmp_port_; }
    uint16_t stun_port() const { return stun_port_; }
    uint16_t http_port() const { return http_port_; }
    std::string route_path() const { return route_path_; }
    Seen seen();
    // Returns once everything sent to the router so far has been answered:
    // a test on a driven clock steps only then, so a slow machine cannot
    // outrun the router's thread and make a deadline pass early.
    void settle();

private:
    void run();
    void answer_http(int fd, const std::string& request);

    RouterSetup setup_;
    int ssdp_ = -1, natpmp_ = -1, stun_ = -1, listen_ = -1, stranger_ = -1;
    uint16_t ssdp_port_ = 0, natpmp_port_ = 0, stun_port_ = 0, http_port_ = 0;
    std::string route_path_;
    std::mutex m_;
    Seen seen_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> idle_polls_{0};
    std::thread thread_;
};

}  // namespace hr_test
