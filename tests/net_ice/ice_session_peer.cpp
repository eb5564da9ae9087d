// One peer session of a two-seat match over a single ICE agent, for the
// namespace tests: signals over a Unix socket (whole KNetIceSignal records),
// then lockstep ticks and, with --xfer-bytes, a state transfer from the
// host. Prints one result line.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../net_session/lockstep_peer.h"
#include "knet_ice.h"
#include "net/session/knet_session.h"
#include "platform/knet_os.h"

namespace {

int g_sock = -1;

void on_emit(const void* s, void*) {
    if (write(g_sock, s, sizeof(KNetIceSignal)) != static_cast<ssize_t>(sizeof(KNetIceSignal)))
        std::perror("ice_session_peer: write");
}

std::string arg(int argc, char** argv, const char* name, const char* fallback = "") {
    for (int i = 1; i + 1 < argc; i++)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return fallback;
}

void take_signals(KNetSession* s) {
    pollfd p{g_sock, POLLIN, 0};
    while (poll(&p, 1, 0) == 1) {
        KNetIceSignal sig;
        if (recv(g_sock, &sig, sizeof sig, MSG_WAITALL) != static_cast<ssize_t>(sizeof sig)) return;
        if (sig.kind == KNET_ICE_SIGNAL_LOCAL_DESCRIPTION) sig.kind = KNET_ICE_SIGNAL_REMOTE_DESCRIPTION;
        else if (sig.kind == KNET_ICE_SIGNAL_LOCAL_CANDIDATE) sig.kind = KNET_ICE_SIGNAL_REMOTE_CANDIDATE;
        knet_session_push_signal(s, &sig);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int seat = std::stoi(arg(argc, argv, "--seat", "0"));
    const std::string stun = arg(argc, argv, "--stun"), turn = arg(argc, argv, "--turn");
    const std::string user = arg(argc, argv, "--user"), pass = arg(argc, argv, "--pass");
    const uint32_t ticks = static_cast<uint32_t>(std::stoul(arg(argc, argv, "--ticks", "120")));
    const uint32_t xfer = static_cast<uint32_t>(std::stoul(arg(argc, argv, "--xfer-bytes", "0")));
    const uint32_t word = static_cast<uint32_t>(std::stoul(arg(argc, argv, "--session-word", "1397051731")));
    const int limit_ms = std::stoi(arg(argc, argv, "--limit-ms", "30000"));

    g_sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un u{};
    u.sun_family = AF_UNIX;
    std::snprintf(u.sun_path, sizeof u.sun_path, "%s", arg(argc, argv, "--socket").c_str());
    if (connect(g_sock, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0) return 2;

    knet_test::LockstepPeer p;
    p.seat = seat;
    p.seed = 5;
    KNetSessionConfig c{};
    c.seat_count = 2;
    c.local_seat = static_cast<uint8_t>(seat);
    c.input_delay = 2;
    c.input_redundancy = 3;
    c.match_word = 0x4D415443u;
    c.session_word = word;
    KNetSessionHooks h{};
    h.local_input = &knet_test::LockstepPeer::local_input;
    h.remote_inputs = &knet_test::LockstepPeer::remote_inputs;
    h.emit_signal = on_emit;
    h.context = &p;
    p.s = knet_session_create(&c, &h);
    KNetIceConfig ice{};
    ice.stun_host = stun.c_str();
    ice.turn_host = turn.c_str();
    ice.turn_user = turn.empty() ? nullptr : user.c_str();
    ice.turn_password = turn.empty() ? nullptr : pass.c_str();
    ice.offerer = seat == 0;
    ice.force_relay = arg(argc, argv, "--force-relay", "0") == "1";
    if (!p.s || knet_session_start_ice(p.s, &ice) != 0) return 3;
    p.stop_at = ticks;
    const uint64_t start = knet_os_monotonic_ms();
    std::vector<uint8_t> blob(xfer);
    for (size_t i = 0; i < blob.size(); i++) blob[i] = static_cast<uint8_t>(i * 131u + (i >> 11));
    bool xfer_started = false, xfer_done = xfer == 0, xfer_whole = xfer == 0;
    uint64_t bye_at = 0, peer_gone_at = 0;
    while (knet_os_monotonic_ms() - start < static_cast<uint64_t>(limit_ms)) {
        take_signals(p.s);
        if (!p.done()) p.step();
        else knet_session_pump(p.s);
        if (seat == 0 && p.done() && !xfer_started)
            xfer_started = xfer == 0 || knet_session_state_begin(p.s, 0, 0, blob.data(), xfer) == 0;
        // The guest takes the blob as soon as it is whole, done or not: the
        // session admits no tick while a transfer waits to be taken, and the
        // host may begin it before the guest has admitted its last ticks.
        if (!xfer_done && (seat != 0 || xfer_started)) {
            int from = -1;
            uint8_t kind = 0, tag = 0;
            const uint8_t* data = nullptr;
            uint32_t size = 0;
            if (knet_session_state_take_ready_from(p.s, &from, &kind, &tag, &data, &size) == 1) {
                xfer_done = true;
                xfer_whole = size == xfer && (seat == 0 || std::memcmp(data, blob.data(), size) == 0);
            }
        }
        if (p.done() && xfer_done) {
            // Each side says goodbye once it is through and stays, re-sending
            // its confirms and acknowledgements, until the other has said it
            // too; then a little longer, so its own goodbye is heard.
            const uint64_t now = knet_os_monotonic_ms();
            if (now - bye_at >= 50) {
                knet_session_send_bye(p.s);
                bye_at = now;
            }
            KNetSessionStats gone{};
            knet_session_get_stats(p.s, &gone);
            if (gone.bye_received && !peer_gone_at) peer_gone_at = now;
            if (peer_gone_at && now - peer_gone_at >= 300) break;
        }
        knet_os_sleep_micros(1000);
    }
    KNetSessionStats st{};
    knet_session_get_stats(p.s, &st);
    std::printf("ticks=%u chain=%08x path=%s ice=%u xfer=%s\n", p.tick, p.chain, st.path, st.ice_state,
                xfer_whole ? "whole" : "missing");
    std::fflush(stdout);
    knet_session_destroy(p.s);
    p.s = nullptr;
    close(g_sock);
    return 0;
}
