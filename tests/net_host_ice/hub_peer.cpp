// One peer program of the fabric test. --mode hub runs a host ICE hub (host
// or guest) whose room and signals come from the test's router; --mode xfer
// sends or takes one blob and prints its SHA-256; --mode rtt measures the
// round trip with the probe.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host_ice_internal.h"
#include "knet_host_ice.h"
#include "knet_ice_rtt.h"
#include "knet_ice_xfer.h"
#include "net/digest/knet_sha256.h"
#include "peer_record.h"
#include "platform/knet_os.h"

namespace {

using host_ice_peer::Record;

// Acts as one peer under the test's control, connected to its router by a Unix socket that carries
// fixed-size records. main() says hello and enters one of three loops, each of which drains
// waiting records, drives the hub, transfer or probe, and sleeps briefly. Signals these produce
// leave through send_record() and come back in at the other peer through next_record(). Hub mode
// reports through the same socket, while the other two print a result line that the test parses.
// The socket and the two names are globals because the callbacks use them, so they are set before
// anything is sent.
int g_sock = -1;
std::string g_id, g_peer;

// Null strings are sent as empty ones, and text that does not fit its field is cut. A failed send
// is only logged; a lost router is noticed by the next read.
void send_record(int type, const char* to, int flag, const char* text) {
    Record r{};
    std::snprintf(r.from, sizeof r.from, "%s", g_id.c_str());
    std::snprintf(r.to, sizeof r.to, "%s", to ? to : "");
    r.type = type;
    r.flag = flag;
    std::snprintf(r.text, sizeof r.text, "%s", text ? text : "");
    if (send(g_sock, &r, sizeof r, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof r)) std::perror("hub_peer: send");
}

// Returns at once when nothing is waiting, so the loops keep their pace. Once a record has begun,
// the read blocks until it is complete. If the router is gone the whole program ends with code 4,
// which keeps peers from outliving the test.
bool next_record(Record* r) {
    pollfd p{g_sock, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    if (recv(g_sock, r, sizeof *r, MSG_WAITALL) != static_cast<ssize_t>(sizeof *r)) std::exit(4);
    return true;
}

// The value is the argument after the name. A name in last place has no value and gives the
// fallback.
std::string arg(int argc, char** argv, const char* name, const char* fallback = "") {
    for (int i = 1; i + 1 < argc; i++)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return fallback;
}

// --- hub ---

void hub_signal(const char* to, int type, int flag, const char* text, void*) { send_record(type, to, flag, text); }
int hub_json(const char* text, void*) {
    std::fprintf(stderr, "hub_peer %s: %s\n", g_id.c_str(), text);
    return 0;
}

// The format is a contract with rows() and field() in the test: a summary of key=value pairs, then
// one item per peer after a semicolon. An empty path kind is written as "-", since a blank would
// shift the fields behind it when the test splits the row at spaces.
std::string status_text(KNetHostIce* hub) {
    KNetHostIceStatus st;
    knet_host_ice_status(hub, &st);
    std::string out = "mode=" + std::to_string(st.mode) + " rows=" + std::to_string(st.peer_count) +
                      " connected=" + std::to_string(st.connected_count) + " reports=" + std::to_string(st.path_reports) +
                      " path=" + st.path + " rejected=" + std::to_string(st.rejected_signals);
    for (int i = 0; i < st.peer_count; i++) {
        const auto& row = st.peers[i];
        out += ";" + std::string(row.player_id) + " " + std::to_string(row.seat) + " " + std::to_string(row.ice_state) +
               " " + (row.path_kind[0] ? row.path_kind : "-") + " " + std::to_string(row.generation) + " " +
               std::to_string(knet_host_ice_peer_rtt_ms(hub, row.seat));
    }
    return out;
}

// Carries numbered datagrams both ways over every taken agent until ten
// came from each; the counts.
std::string carry(std::map<std::string, KNetIceAgent*>& agents) {
    std::map<std::string, int> got;
    // The 20 s limit lies within the 30 s the test waits for the report, so a peer that received
    // too little can still say so.
    const uint64_t start = knet_os_monotonic_ms();
    uint64_t enough_at = 0;
    int i = 0;
    while (knet_os_monotonic_ms() - start < 20000) {
        for (auto& [id, a] : agents) {
            const std::string d = "CARRY " + g_id + " " + std::to_string(i);
            knet_ice_agent_send(a, d.data(), d.size());
            char buf[128];
            size_t n = 0;
            // Empties the agent's queue before moving on. Only datagrams with the expected prefix
            // are counted, so leftovers from the hub's own traffic do not help to reach ten.
            while (knet_ice_agent_recv(a, buf, sizeof buf, &n) == 0)
                if (n > 6 && std::memcmp(buf, "CARRY ", 6) == 0) got[id]++;
        }
        i++;
        // With no agents this stays true, so the loop ends after the extra half second instead of
        // waiting out the limit.
        bool all = true;
        for (auto& [id, a] : agents) all = all && got[id] >= 10;
        if (all && !enough_at) enough_at = knet_os_monotonic_ms();
        // For 500 ms more it keeps sending, roughly 50 datagrams at one per 10 ms, so that a peer
        // which started later can reach its ten as well.
        if (enough_at && knet_os_monotonic_ms() - enough_at > 500) break;  // the others finish too
        usleep(10000);
    }
    std::string out = "carried";
    for (auto& [id, a] : agents) out += " " + id + "=" + std::to_string(got[id]);
    return out;
}

// Runs until the test asks for the hand-over, which is the only way to exit with 0; after 120 s
// without it the code is 5.
int run_hub(bool is_host, const std::string& stun) {
    KNetHostIce* hub = knet_host_ice_create();
    std::vector<std::string> ids;
    std::vector<KNetHostIceMember> members;
    std::map<std::string, int> seats;
    int own_seat = -1;
    bool have_room = false;
    const uint64_t start = knet_os_monotonic_ms();
    while (knet_os_monotonic_ms() - start < 120000) {
        Record r;
        while (next_record(&r)) {
            if (r.type == host_ice_peer::kRoom) {
                // A room record replaces the whole list, so members not named in it are gone.
                ids.clear();
                seats.clear();
                own_seat = r.flag;
                have_room = true;
                std::string t = r.text;
                size_t at = 0;
                // Splits "g1:1,g2:2" at the commas: the first item is "g1:1", the next search
                // starts at 5, and the last item ends the loop by moving to the end. An item
                // without a colon is ignored.
                while (at < t.size()) {
                    size_t comma = t.find(',', at);
                    std::string item = t.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                    size_t colon = item.find(':');
                    if (colon != std::string::npos) {
                        ids.push_back(item.substr(0, colon));
                        seats[ids.back()] = std::atoi(item.c_str() + colon + 1);
                    }
                    at = comma == std::string::npos ? t.size() : comma + 1;
                }
                break;  // the hub sees the room before the signals behind it, as in the lobby's pump
            } else if (r.type == host_ice_peer::kStatus) {
                send_record(host_ice_peer::kReport, "", 0, status_text(hub).c_str());
            } else if (r.type == host_ice_peer::kTake) {
                std::map<std::string, KNetIceAgent*> agents;
                // An agent that has not completed yields null and is left out, so the "took="
                // count shows how many were ready.
                for (auto& id : ids)
                    if (KNetIceAgent* a = knet_host_ice_take_completed(hub, id.c_str())) agents[id] = a;
                // No records are read while datagrams are being carried, which can take up to 20
                // s.
                const std::string took = "took=" + std::to_string(agents.size()) + " " + carry(agents);
                // Taken agents are this program's to destroy; destroying the hub is a separate
                // step.
                for (auto& [id, a] : agents) knet_host_ice_destroy_agent(a);
                send_record(host_ice_peer::kReport, "", 0, took.c_str());
                knet_host_ice_destroy(&hub);
                return 0;
            } else if (knet_host_ice_sig_is_ours(r.type)) {
                knet_host_ice_push_signal(hub, r.from, r.seat, r.type, r.flag, r.text);
            }
        }
        // The hub gets no update until the first room has arrived, as neither the members nor the
        // own seat are known before that.
        if (have_room) {
            // The members point into the strings in ids, so they are rebuilt in each round, after
            // the records that may have replaced those strings.
            members.clear();
            for (auto& id : ids) members.push_back({id.c_str(), seats[id]});
            KNetHostIceRequest q{};
            q.enabled = 1;
            q.is_host = is_host;
            q.own_seat = own_seat;
            // An empty vector may give a null data pointer. This keeps the pointer valid, so an
            // empty room reads as a list of zero members.
            static const KNetHostIceMember none{};
            q.peers = members.empty() ? &none : members.data();
            q.peer_count = static_cast<int>(members.size());
            q.stun_host = stun.c_str();
            q.stun_port = 3478;
            q.send_signal = hub_signal;
            q.send_json = hub_json;
            knet_host_ice_update(hub, &q);
        }
        usleep(5000);
    }
    knet_host_ice_destroy(&hub);
    return 5;
}

// --- probe and transfer: raw agent signals to the one peer ---

void raw_emit(const KNetIceSignal* s, void*) { send_record(host_ice_peer::kAgent + (int)s->kind, g_peer.c_str(), s->flag, s->text); }

// Undoes the numbering of raw_emit(), which sends kind k as record type kAgent + k. What was local
// for the sender is remote for the receiver, so descriptions and candidates change kind on the way
// in. Lower record types are not agent signals and are refused.
bool raw_signal(const Record& r, KNetIceSignal* s) {
    if (r.type <= host_ice_peer::kAgent) return false;
    std::memset(s, 0, sizeof *s);
    s->kind = static_cast<uint32_t>(r.type - host_ice_peer::kAgent);
    if (s->kind == KNET_ICE_SIGNAL_LOCAL_DESCRIPTION) s->kind = KNET_ICE_SIGNAL_REMOTE_DESCRIPTION;
    else if (s->kind == KNET_ICE_SIGNAL_LOCAL_CANDIDATE) s->kind = KNET_ICE_SIGNAL_REMOTE_CANDIDATE;
    s->flag = static_cast<uint8_t>(r.flag);
    s->marker = 255;
    std::snprintf(s->text, sizeof s->text, "%s", r.text);
    return true;
}

std::string hex(const uint8_t* d, size_t n) {
    static const char* k = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) s += {k[d[i] >> 4], k[d[i] & 15]};
    return s;
}

// A byte count of 0 makes this side the receiver. The return value is 0 even after a failure or a
// timeout, so the outcome must be read from the printed line.
int run_xfer(const KNetIceConfig& c, uint64_t bytes, int pump_us, int limit_ms) {
    KNetIceXfer* x = nullptr;
    if (knet_ice_xfer_open(&x, &c, raw_emit, nullptr) != 0) return 3;
    uint8_t sum[KNET_SHA256_BYTES];
    uint8_t* blob = nullptr;
    if (bytes) {
        // The content comes from a fixed generator, so it is the same in every run. The hash is
        // taken now because the buffer is given away when the blob is queued.
        blob = static_cast<uint8_t*>(std::malloc(bytes));
        uint32_t v = 0x70u;
        for (uint64_t i = 0; i < bytes; i++) blob[i] = static_cast<uint8_t>((v = v * 1103515245u + 12345u) >> 16);
        knet_sha256(blob, bytes, sum);
    }
    const uint64_t start = knet_os_monotonic_ms();
    uint64_t connected_at = 0, done_at = 0, finish_at = 0;
    bool said_connected = false;
    std::string result = "result=timeout";
    while (knet_os_monotonic_ms() - start < static_cast<uint64_t>(limit_ms)) {
        Record r;
        KNetIceSignal s;
        while (next_record(&r)) {
            if (raw_signal(r, &s)) knet_ice_xfer_push_signal(x, &s);
            // the test's word to start, once it has set the loss
            if (r.type == host_ice_peer::kTake && blob) {
                knet_ice_xfer_queue_blob(x, blob, bytes);
                // The transfer owns the buffer from here. Clearing the pointer prevents a second
                // free at the end, makes a repeated start record do nothing, and marks the blob as
                // queued for the idle check below.
                blob = nullptr;
                connected_at = knet_os_monotonic_ms();
            }
        }
        knet_ice_xfer_pump(x);
        const int st = knet_ice_xfer_state(x);
        // Either state may be the first one seen between two pumps, so both count.
        if (!said_connected && (st == KNET_ICE_CONNECTED || st == KNET_ICE_COMPLETED)) {
            said_connected = true;
            // The receiver measures from the connection, the sender from the moment it queued the
            // blob.
            if (!bytes) connected_at = knet_os_monotonic_ms();
            std::printf("connected\n");
            // Output sent to a file is buffered in full, and the test waits for this line before
            // it starts the blob, so it has to go out now.
            std::fflush(stdout);
        }
        char why[96];
        if (knet_ice_xfer_failed(x, why, sizeof why)) {
            result = std::string("result=failed reason=") + why;
            break;
        }
        void* got = nullptr;
        uint64_t n = 0;
        // Taken at most once, since done_at is set afterwards. The received buffer is freed here
        // once it has been hashed.
        if (!bytes && !done_at && knet_ice_xfer_take_blob(x, &got, &n)) {
            knet_sha256(got, n, sum);
            std::free(got);
            done_at = knet_os_monotonic_ms();
            result = "result=received bytes=" + std::to_string(n) + " sha256=" + hex(sum, sizeof sum);
        }
        // A transfer with nothing queued is idle too. Without the !blob test the sender would
        // report success before it had been told to start.
        if (bytes && !blob && !done_at && knet_ice_xfer_send_idle(x)) {
            done_at = knet_os_monotonic_ms();
            result = "result=sent bytes=" + std::to_string(bytes) + " sha256=" + hex(sum, sizeof sum);
        }
        if (done_at && !finish_at) finish_at = done_at + 1500;  // late chunks still get their answer
        if (finish_at && knet_os_monotonic_ms() >= finish_at) break;
        usleep(static_cast<useconds_t>(pump_us));
    }
    char path[16];
    knet_ice_xfer_path(x, path, sizeof path);
    // Stays 0 when the transfer did not finish, so ms=0 next to a timeout is not a measurement.
    const uint64_t took = done_at && connected_at ? done_at - connected_at : 0;
    std::printf("%s path=%s ms=%llu\n", result.c_str(), path, static_cast<unsigned long long>(took));
    // Holds a buffer only if the start record did not arrive; otherwise this frees null, which
    // does nothing.
    std::free(blob);
    knet_ice_xfer_close(&x);
    return 0;
}

int run_rtt(const KNetIceConfig& c, int limit_ms) {
    KNetIceRtt* p = nullptr;
    if (knet_ice_rtt_open(&p, &c, raw_emit, nullptr) != 0) return 3;
    const uint64_t start = knet_os_monotonic_ms();
    while (knet_os_monotonic_ms() - start < static_cast<uint64_t>(limit_ms)) {
        Record r;
        KNetIceSignal s;
        while (next_record(&r))
            if (raw_signal(r, &s)) knet_ice_rtt_push_signal(p, &s);
        knet_ice_rtt_pump(p);
        // Just the offering side stops early, after eight samples. The other keeps pumping so that
        // it can go on answering, until its limit or until the test stops it.
        if (c.offerer && knet_ice_rtt_samples(p) >= 8) break;
        usleep(5000);
    }
    char path[16];
    // The path is read before the close, while the probe still exists.
    knet_ice_rtt_selected_path(p, path, sizeof path);
    std::printf("rtt=%d samples=%d path=%s\n", knet_ice_rtt_ms(p), knet_ice_rtt_samples(p), path);
    std::fflush(stdout);
    if (!c.offerer) {
        knet_ice_rtt_close(&p);
        return 0;
    }
    usleep(300000);
    knet_ice_rtt_close(&p);
    return 0;
}

}  // namespace

// Exit codes tell the failures apart: 2 for no connection to the router, 3 when the transfer or
// probe would not open, 4 for a lost router and 5 for a hub that ran out of time.
int main(int argc, char** argv) {
    g_id = arg(argc, argv, "--id");
    g_peer = arg(argc, argv, "--peer");
    const std::string mode = arg(argc, argv, "--mode", "hub");
    const std::string stun = arg(argc, argv, "--stun");
    g_sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un u{};
    u.sun_family = AF_UNIX;
    std::snprintf(u.sun_path, sizeof u.sun_path, "%s", arg(argc, argv, "--socket").c_str());
    if (connect(g_sock, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0) {
        std::perror("hub_peer: connect");
        return 2;
    }
    // The test's start() blocks until it has read this record, so it goes out before any slower
    // setup.
    send_record(host_ice_peer::kHello, "", 0, "");
    if (mode == "hub") return run_hub(arg(argc, argv, "--host", "0") == "1", stun);
    KNetIceConfig c{};
    // The configuration keeps a pointer into stun, which lives until main() returns and so
    // outlasts the loops that use it.
    c.stun_host = stun.c_str();
    c.stun_port = 3478;
    c.offerer = arg(argc, argv, "--offerer", "0") == "1";
    const int limit_ms = std::atoi(arg(argc, argv, "--limit-ms", "60000").c_str());
    if (mode == "rtt") return run_rtt(c, limit_ms);
    return run_xfer(c, std::strtoull(arg(argc, argv, "--bytes", "0").c_str(), nullptr, 10),
                    std::atoi(arg(argc, argv, "--pump-us", "2000").c_str()), limit_ms);
}
