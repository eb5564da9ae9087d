#include "fake_router.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

namespace hr_test {

namespace {

// The HTTP server listens on every address, so a request aimed at another
// loopback address would reach it: only the service's checks keep it away.
int bound(int type, uint16_t* port) {
    const int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(type == SOCK_STREAM ? INADDR_ANY : INADDR_LOOPBACK);
    // The port in the address is still 0, so the kernel picks a free one and getsockname reads it
    // back.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    if (type == SOCK_STREAM) listen(s, 8);
    return s;
}

// Returns a header's value, or an empty string if it is missing. The leading line break keeps a
// name from matching inside a longer one or in the request line. The match is exact in case and
// expects one space after the colon.
std::string field(const std::string& req, const std::string& name) {
    const size_t at = req.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    // The 4 is the line break before the name plus the colon and space after it.
    const size_t v = at + name.size() + 4;
    return req.substr(v, req.find("\r\n", v) - v);
}

const char* kDefaultDescription =
    "<?xml version=\"1.0\"?><root><device><serviceList>"
    "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
    "<controlURL>/ctl/IPConn</controlURL></service></serviceList></device></root>";

}  // namespace

FakeRouter::FakeRouter(const RouterSetup& setup) : setup_(setup) {
    uint16_t unused;
    ssdp_ = bound(SOCK_DGRAM, &ssdp_port_);
    natpmp_ = bound(SOCK_DGRAM, &natpmp_port_);
    stun_ = bound(SOCK_DGRAM, &stun_port_);
    // Its port is dropped: this socket just sends answers from an address that was not asked.
    stranger_ = bound(SOCK_DGRAM, &unused);
    listen_ = bound(SOCK_STREAM, &http_port_);
    char path[] = "/tmp/tvroute.XXXXXX";
    const int fd = mkstemp(path);
    // mkstemp is used to get a unique file name; the contents are written by name below, and the
    // destructor removes the file.
    if (fd >= 0) close(fd);
    route_path_ = path;
    // The layout of /proc/net/route on a little-endian machine, with addresses in reversed hex:
    // 0100007F is 127.0.0.1. The row with destination 0 is the default route, and its flags 0003
    // mean up and via a gateway.
    std::ofstream(route_path_) << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
                               << "lo\t0000007F\t00000000\t0001\t0\t0\t0\t000000FF\n"
                               << "lo\t00000000\t0100007F\t0003\t0\t0\t0\t00000000\n";
    // Last, because the thread uses the sockets and setup_ at once.
    thread_ = std::thread([this] { run(); });
}

FakeRouter::~FakeRouter() {
    // The loop sees the flag within about a millisecond, its poll timeout. The join must come
    // before the closes, or the thread could still poll descriptors that are gone.
    stop_ = true;
    thread_.join();
    for (int fd : {ssdp_, natpmp_, stun_, listen_, stranger_}) close(fd);
    std::remove(route_path_.c_str());
}

Seen FakeRouter::seen() {
    std::lock_guard<std::mutex> g(m_);
    return seen_;
}

void FakeRouter::answer_http(int fd, const std::string& request) {
    const std::string action = field(request, "SOAPAction");
    std::string body;
    int status = 200;
    // The raw text replaces the whole answer, status line and headers included, so a test can send
    // malformed HTTP.
    if (request.rfind("GET ", 0) == 0 && !setup_.raw_description.empty()) {
        {
            std::lock_guard<std::mutex> g(m_);
            seen_.http_requests.push_back(request);
        }
        send(fd, setup_.raw_description.data(), setup_.raw_description.size(), MSG_NOSIGNAL);
        return;
    }
    if (request.rfind("GET ", 0) == 0) {
        body = setup_.description.empty() ? kDefaultDescription : setup_.description;
        // Lets a description name the server's port, which is not known until the socket is bound.
        // The digits put in cannot form the pattern again, so the loop ends.
        for (size_t at; (at = body.find("{port}")) != std::string::npos;) body.replace(at, 6, std::to_string(http_port_));
    } else if (action.find("#AddPortMapping") != std::string::npos) {
        // The status is the test's choice; the body stays the same even for an error status.
        status = setup_.add_status;
        body = "<u:AddPortMappingResponse/>";
    } else if (action.find("#GetExternalIPAddress") != std::string::npos) {
        body = "<s:Envelope><s:Body><u:GetExternalIPAddressResponse><NewExternalIPAddress>" + setup_.external_ip +
               "</NewExternalIPAddress></u:GetExternalIPAddressResponse></s:Body></s:Envelope>";
    } else {
        body = "<u:DeletePortMappingResponse/>";
    }
    {
        std::lock_guard<std::mutex> g(m_);
        // Recorded before the answer goes out, so a test that has the answer also finds the
        // request in seen().
        seen_.http_requests.push_back(request);
        if (!action.empty()) seen_.actions.push_back(action);
    }
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/xml\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
    // MSG_NOSIGNAL keeps a client that has already hung up from ending the test process with
    // SIGPIPE.
    send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
}

void FakeRouter::settle() {
    // The second idle poll began after this call did, so it saw whatever
    // had arrived by then; the first may have started before.
    const uint64_t start = idle_polls_.load();
    // If the count is 5 at the call, this waits for 7. The 20000 sleeps of 100 microseconds bound
    // the wait to a little over two seconds, after which it returns regardless.
    for (int i = 0; i < 20000 && idle_polls_.load() < start + 2; ++i) usleep(100);
}

void FakeRouter::run() {
    std::map<int, std::string> clients;
    while (!stop_) {
        // Rebuilt each round because clients come and go. The checks below rely on the order:
        // indices 0 to 3 are the fixed sockets and clients start at 4.
        std::vector<pollfd> fds = {{ssdp_, POLLIN, 0}, {natpmp_, POLLIN, 0}, {stun_, POLLIN, 0}, {listen_, POLLIN, 0}};
        for (auto& c : clients) fds.push_back({c.first, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 1) <= 0) {
            ++idle_polls_;
            continue;
        }
        uint8_t d[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // Captures the sender's address by reference, so it answers whoever the latest recvfrom
        // filled in.
        auto reply = [&](int via, const void* data, size_t n) {
            sendto(via, data, n, 0, reinterpret_cast<sockaddr*>(&from), len);
        };
        if (fds[0].revents) {
            // Read even when SSDP is switched off: a datagram left in the socket would make every
            // poll return at once, and settle() would see no idle one.
            const ssize_t n = recvfrom(ssdp_, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n > 0 && setup_.ssdp) {
                std::lock_guard<std::mutex> g(m_);
                ++seen_.ssdp_searches;
            }
            if (n > 0 && setup_.ssdp) {
                const std::string a = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: upnp:rootdevice\r\n"
                                      "LOCATION: http://" + setup_.location_host + ":" + std::to_string(http_port_) +
                                      "/rootDesc.xml\r\n\r\n";
                reply(setup_.ssdp_from_stranger ? stranger_ : ssdp_, a.data(), a.size());
            }
        }
        if (fds[1].revents) {
            const ssize_t n = recvfrom(natpmp_, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n >= 2 && setup_.natpmp) {
                const int via = setup_.natpmp_from_stranger ? stranger_ : natpmp_;
                in_addr ext{};
                inet_pton(AF_INET, setup_.natpmp_external.c_str(), &ext);
                std::lock_guard<std::mutex> g(m_);
                if (n == 2 && d[1] == 0) {
                    ++seen_.natpmp_address;
                    // Version 0, opcode 128 (the request's 0 plus 128), result 0 and 5 seconds of
                    // uptime; the external address follows at byte 8 in network order.
                    uint8_t a[12] = {0, 128, 0, 0, 0, 0, 0, 5};
                    std::memcpy(a + 8, &ext, 4);
                    reply(via, a, sizeof a);
                } else if (n == 12 && d[1] == 1) {
                    // A requested external port of 0 marks a removal, which is counted but gets no
                    // reply.
                    const bool removal = d[6] == 0 && d[7] == 0;
                    if (removal) {
                        ++seen_.natpmp_removals;
                    } else {
                        ++seen_.natpmp_mappings;
                        // The port is big-endian: bytes 0x1E and 0x61 give 7777.
                        const int mapped = setup_.natpmp_mapped_port ? setup_.natpmp_mapped_port : (d[6] << 8 | d[7]);
                        // Echoes the internal port, then gives the mapped one and a lifetime of 28
                        // * 256 + 32 = 7200 seconds.
                        uint8_t a[16] = {0, 129, 0, 0, 0, 0, 0, 5, d[4], d[5],
                                         static_cast<uint8_t>(mapped >> 8), static_cast<uint8_t>(mapped), 0, 0, 28, 32};
                        reply(via, a, sizeof a);
                    }
                }
            }
        }
        if (fds[2].revents) {
            const ssize_t n = recvfrom(stun_, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // A binding request without attributes is exactly the 20-byte STUN header. It is
            // counted even if the setup says not to answer.
            if (n == 20) {
                {
                    std::lock_guard<std::mutex> g(m_);
                    ++seen_.stun_requests;
                }
                if (setup_.stun) {
                    in_addr seen_addr{};
                    inet_pton(AF_INET, setup_.stun_seen.c_str(), &seen_addr);
                    // XOR-MAPPED-ADDRESS hides the address with the magic cookie and the port with
                    // the cookie's upper half: 40000 is 0x9C40 and goes out as 0xBD52.
                    const uint32_t a = ntohl(seen_addr.s_addr) ^ 0x2112A442u;
                    const uint16_t p = 40000 ^ 0x2112;
                    uint8_t r[32] = {0x01, 0x01, 0, 12, 0x21, 0x12, 0xA4, 0x42};
                    // The client matches the answer to its request by these 12 bytes of
                    // transaction id.
                    std::memcpy(r + 8, d + 8, 12);
                    const uint8_t attr[12] = {0, 0x20, 0, 8, 0, 1, static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p),
                                              static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16),
                                              static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)};
                    std::memcpy(r + 20, attr, 12);
                    reply(setup_.stun_from_stranger ? stranger_ : stun_, r, 32);
                }
            }
        }
        if (fds[3].revents) {
            const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            // The new client is not in this round's fds, so it is first read in the next one.
            if (c >= 0) clients[c] = "";
        }
        for (size_t i = 4; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            const int c = fds[i].fd;
            char buf[4096];
            const ssize_t n = recv(c, buf, sizeof buf, 0);
            std::string& req = clients[c];
            if (n > 0) req.append(buf, static_cast<size_t>(n));
            const size_t head = req.find("\r\n\r\n");
            const std::string cl = field(req, "Content-Length");
            // With the blank line at 100 and a Content-Length of 50, the request is complete at
            // 154 bytes. Without the header it ends right after the blank line.
            const size_t want = head == std::string::npos ? 0 : head + 4 + (cl.empty() ? 0 : std::stoul(cl));
            // A client that closes or fails before its request is complete gets no answer.
            if (n <= 0 || (head != std::string::npos && req.size() >= want)) {
                if (n > 0) answer_http(c, req);
                close(c);
                // `req` refers into this entry and must not be used after the erase. The loop
                // itself walks fds, so removing a client does not disturb it.
                clients.erase(c);
            }
        }
    }
    for (auto& c : clients) close(c.first);
}

}  // namespace hr_test
