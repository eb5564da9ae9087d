/* The server's automatch messages, the 14-byte UDP latency probe the server
 * names, and the server round trip ("ping"/"pong"). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"
#include "net/proto/knet_proto.h"

// Applies the server's automatch messages to g_lobby_am and measures two latencies, one by UDP
// probe and one from ping and pong. lobby_automatch_dispatch picks the handler by op; the ruleset
// and queued answers may name a probe target, to which automatch_probe_send sends one datagram.
// automatch_probe_pump has to be called repeatedly to collect the reply or give up, and a nonzero
// probe_sent_ms marks a probe as out. The flag rtt_reported keeps the probe's figure from being
// sent twice for one queue entry.
#define PROBE_DATAGRAM 14

/* The UDP probe's figure and the server round trip go out as the same
 * message: the server keeps whichever came last. */
void lobby_send_rtt(int rtt_ms) {
    char text[64];
    snprintf(text, sizeof text, "{\"op\":\"automatch_rtt\",\"rtt_ms\":%d}", rtt_ms);
    lobby_send_flush(text);
}

/* The pool of the first title; without "titles" the pool stays. */
static void read_pool(const KNetJsonValue* m) {
    const KNetJsonValue* titles = knet_json_get(m, "titles");
    if (knet_json_type(titles) != KNET_JSON_ARRAY) return;
    const KNetJsonValue* first = knet_json_array_at(titles, 0);
    // A first title that is no object or is too large sets the pool to 0 rather than keeping a
    // stale count.
    if (knet_json_type(first) != KNET_JSON_OBJECT || lobby_json_object_size(first, 511) > 511) {
        g_lobby_am.pool = 0;
        return;
    }
    g_lobby_am.pool = lobby_get_int(first, "pool", 0);
}

static void read_probe_target(const KNetJsonValue* m) {
    const KNetJsonValue* probe = knet_json_get(m, "probe");
    if (knet_json_type(probe) != KNET_JSON_OBJECT || lobby_json_object_size(probe, 255) > 255) return;
    char endpoint[160] = "";
    lobby_get_str(probe, "endpoint", endpoint, sizeof endpoint);
    // The last colon splits off the port, so colons inside a bracketed address survive:
    // "[::1]:7000" gives host "::1" and port 7000. Without a port the earlier target stays.
    char* colon = strrchr(endpoint, ':');
    if (!colon || !colon[1]) return;
    *colon = '\0';
    char host[128];
    lobby_copy(host, sizeof host, endpoint[0] == '[' ? endpoint + 1 : endpoint);
    char* bracket = strchr(host, ']');
    if (bracket) *bracket = '\0';
    lobby_copy(g_lobby_am.probe_host, sizeof g_lobby_am.probe_host, host);
    // Text that is no number becomes 0 here; automatch_probe_send checks the range and then sends
    // nothing.
    g_lobby_am.probe_port = atoi(colon + 1);
    int64_t magic = 0;
    // Read as 64 bits because the upper half of the uint32 range does not fit an int. A missing or
    // out-of-range value becomes 0.
    g_lobby_am.probe_magic =
        knet_json_int(knet_json_get(probe, "magic"), 0, UINT32_MAX, &magic) == 0 ? (uint32_t)magic : 0u;
    g_lobby_am.probe_type = lobby_get_int(probe, "type", 200);
}

static void on_rulesets(const KNetJsonValue* m) {
    g_lobby_am.rulesets_known = 1;
    g_lobby_am.rulesets_requested = 0;
    // Each answer replaces the whole list. The count grows only for entries that are kept, so
    // skipped ones use up none of the slots.
    g_lobby_am.ruleset_count = 0;
    read_probe_target(m);
    const KNetJsonValue* list = knet_json_get(m, "rulesets");
    for (size_t i = 0; i < knet_json_array_size(list) && g_lobby_am.ruleset_count < KNET_LOBBY_RULESETS_MAX; i++) {
        const KNetJsonValue* o = knet_json_array_at(list, i);
        if (knet_json_type(o) != KNET_JSON_OBJECT || lobby_json_object_size(o, 1023) > 1023) continue;
        KNetLobbyRuleset r;
        memset(&r, 0, sizeof r);
        lobby_get_str(o, "id", r.id, sizeof r.id);
        // The id is what a queue request names, so an entry without one could not be queued for.
        if (!r.id[0]) continue;
        lobby_get_str(o, "label", r.label, sizeof r.label);
        lobby_get_str(o, "caps_summary", r.caps_summary, sizeof r.caps_summary);
        lobby_get_str(o, "game_version", r.game_version, sizeof r.game_version);
        const KNetJsonValue* caps = knet_json_get(o, "match_caps");
        // With missing or oversized caps the ruleset is still listed, its match_caps left all
        // zero.
        if (knet_json_type(caps) == KNET_JSON_OBJECT && lobby_json_object_size(caps, 511) <= 511)
            parse_match_caps_object(caps, &r.match_caps, "automatch_rulesets_ok");
        g_lobby_am.rulesets[g_lobby_am.ruleset_count++] = r;
    }
    lobby_log("knet_lobby: automatch %d ruleset(s) for \"%s\"\n", g_lobby_am.ruleset_count, g_lobby.game_name);
    // Probing this early gives the reply time to arrive before the player queues, so the request
    // can carry the figure.
    if (g_lobby_am.ruleset_count > 0 && g_lobby_am.probe_rtt_ms < 0) automatch_probe_send();
}

static void on_queued(const KNetJsonValue* m) {
    g_lobby_am.state = KNET_AUTOMATCH_QUEUED;
    lobby_get_str(m, "ticket_id", g_lobby_am.ticket_id, sizeof g_lobby_am.ticket_id);
    g_lobby_am.error[0] = '\0';
    g_lobby_am.queue_request_outstanding = 0;
    g_lobby_am.queued_secs = 0;
    read_pool(m);
    read_probe_target(m);
    // Three cases: a figure the request did not carry is sent now; with no figure a probe starts,
    // unless one is already out; a figure already reported needs nothing.
    if (g_lobby_am.probe_rtt_ms >= 0 && !g_lobby_am.rtt_reported) {
        lobby_send_rtt(g_lobby_am.probe_rtt_ms);
        g_lobby_am.rtt_reported = 1;
    } else if (g_lobby_am.probe_rtt_ms < 0) {
        automatch_probe_send();
    }
    lobby_log("knet_lobby: automatch queued (pool=%d)\n", g_lobby_am.pool);
}

static void on_found(const KNetJsonValue* m) {
    KNetLobbyAutomatchFound* f = &g_lobby_am.offer;
    memset(f, 0, sizeof *f);
    lobby_get_str(m, "ticket_id", g_lobby_am.ticket_id, sizeof g_lobby_am.ticket_id);
    lobby_get_str(m, "opponent", f->opponent, sizeof f->opponent);
    lobby_get_str(m, "opponent_country", f->opponent_country, sizeof f->opponent_country);
    lobby_get_str(m, "ruleset_id", f->ruleset_id, sizeof f->ruleset_id);
    lobby_get_str(m, "label", f->label, sizeof f->label);
    f->est_rtt_ms = lobby_get_int(m, "est_rtt_ms", 0);
    f->seconds_left = lobby_get_int(m, "accept_secs", 15);
    // A negative count must become 0 before the cast, which would otherwise turn it into a
    // deadline far in the future. With 15 seconds at clock 100000 the deadline is 115000.
    const int secs = f->seconds_left < 0 ? 0 : f->seconds_left;
    g_lobby_am.offer_deadline_ms = lobby_now_ms() + (uint64_t)secs * 1000u;
    g_lobby_am.state = KNET_AUTOMATCH_FOUND;
    lobby_log("knet_lobby: automatch found opponent=\"%s\" est_rtt=%d ms, %d s to answer\n", f->opponent,
              f->est_rtt_ms, f->seconds_left);
}

/* 1 when op was an automatch message (or "pong"). */
int lobby_automatch_dispatch(const char* op, const KNetJsonValue* m) {
    if (strncmp(op, "automatch_", 10) != 0) {
        if (strcmp(op, "pong") != 0) return 0;
        lobby_on_pong();
        return 1;
    }
    const char* kind = op + 10;
    if (strcmp(kind, "rulesets_ok") == 0) on_rulesets(m);
    else if (strcmp(kind, "queued") == 0) on_queued(m);
    else if (strcmp(kind, "status") == 0) {
        // A status that arrives after the entry left the queue is consumed without effect, so it
        // cannot change the figures of an offer or an idle client.
        if (g_lobby_am.state != KNET_AUTOMATCH_QUEUED) return 1;
        g_lobby_am.queued_secs = lobby_get_int(m, "queued_secs", g_lobby_am.queued_secs);
        read_pool(m);
    } else if (strcmp(kind, "found") == 0) on_found(m);
    else if (strcmp(kind, "accept_ok") == 0) {
        if (lobby_get_bool(m, "accept", 1)) g_lobby_am.state = KNET_AUTOMATCH_ACCEPTED;
        else automatch_reset_queue_state();
    } else if (strcmp(kind, "requeue") == 0) {
        // Unlike a reset, this keeps the ticket, the queued seconds and rtt_reported: it is the
        // same entry going on.
        g_lobby_am.state = KNET_AUTOMATCH_QUEUED;
        memset(&g_lobby_am.offer, 0, sizeof g_lobby_am.offer);
        read_pool(m);
        lobby_log("knet_lobby: automatch re-queued (the offer lapsed)\n");
    } else if (strcmp(kind, "cancelled") == 0) automatch_reset_queue_state();
    else return strcmp(kind, "rtt_ok") == 0;
    return 1;
}

void lobby_on_pong(void) {
    const uint64_t now = lobby_now_ms();
    // Drops a pong nobody waits for, and one whose ping time lies ahead of the clock, where the
    // subtraction would wrap.
    if (!g_lobby.ping_outstanding || g_lobby.ping_sent_ms > now) return;
    uint64_t sample = now - g_lobby.ping_sent_ms;
    if (sample > 2000u) sample = 2000u;
    const int32_t s = (int32_t)sample;
    // The first sample is taken whole; later ones weigh a quarter, and the 2 rounds to nearest.
    // From 40 with a sample of 80: (120 + 80 + 2) / 4 = 50.
    g_lobby.server_rtt_ms = g_lobby.server_rtt_ms < 0 ? s : (3 * g_lobby.server_rtt_ms + s + 2) / 4;
    g_lobby.ping_outstanding = 0;
    // Measured against the last figure sent, not the last one computed, so a slow drift still gets
    // reported once it adds up to more than 5 ms.
    const int32_t moved = g_lobby.server_rtt_ms - g_lobby.server_rtt_reported;
    if (g_lobby.server_rtt_reported < 0 || moved > 5 || moved < -5) {
        lobby_send_rtt(g_lobby.server_rtt_ms);
        g_lobby.server_rtt_reported = g_lobby.server_rtt_ms;
    }
}

// Leaves probe_sent_ms alone. When a probe ends, the pump clears it as well, or it would go on
// reading a closed socket and automatch_probe_send would refuse to start another.
void automatch_probe_close(void) {
    knet_os_socket_destroy(&g_lobby_am.probe_socket);
    g_lobby_am.probe_socket = KNET_INVALID_SOCKET;
}

/* The nonce is drawn from the system's random source so no other host can
 * predict it and answer for the endpoint. */
void automatch_probe_send(void) {
    // One probe at a time: a second would replace the nonce and the send time that the first one's
    // reply is checked against.
    if (!g_lobby_am.probe_host[0] || g_lobby_am.probe_port <= 0 || g_lobby_am.probe_port > 65535 ||
        g_lobby_am.probe_sent_ms)
        return;
    struct sockaddr_in to;
    if (knet_os_resolve_sockaddr(g_lobby_am.probe_host, (uint16_t)g_lobby_am.probe_port, &to) != 0) return;
    // The socket stays local until the datagram is out, so each failure on the way leaves the
    // shared probe state untouched.
    knet_socket_t s = knet_os_socket_create_dgram();
    if (!knet_os_socket_valid(s)) return;
    uint32_t nonce = 0;
    if (knet_os_set_nonblocking(s) != 0 || knet_os_random_bytes(&nonce, sizeof nonce) != 0) {
        knet_os_socket_destroy(&s);
        return;
    }
    // Magic in bytes 0 to 3, type in 4 and 5, nonce in 6 to 9; the last four stay zero.
    uint8_t d[PROBE_DATAGRAM] = {0};
    knet_put32(d, g_lobby_am.probe_magic);
    const int type = g_lobby_am.probe_type ? g_lobby_am.probe_type : 200;
    knet_put16(d + 4, (uint16_t)type);
    knet_put32(d + 6, nonce);
    if (knet_os_sendto(s, d, sizeof d, &to) != (int)sizeof d) {
        knet_os_socket_destroy(&s);
        return;
    }
    automatch_probe_close();
    g_lobby_am.probe_socket = s;
    g_lobby_am.probe_to = to;
    g_lobby_am.probe_nonce = nonce;
    // 0 means no probe is out: a driven clock may start at 0.
    const uint64_t sent = lobby_now_ms();
    g_lobby_am.probe_sent_ms = sent ? sent : 1;
}

static int probe_reply_counts(const uint8_t* d, int n, const struct sockaddr_in* from) {
    // Ten bytes are the least that hold the nonce at offset 6. Address and port must be those the
    // probe went to.
    if (n < 10 || from->sin_addr.s_addr != g_lobby_am.probe_to.sin_addr.s_addr ||
        from->sin_port != g_lobby_am.probe_to.sin_port)
        return 0;
    return knet_get32(d + 6) == g_lobby_am.probe_nonce;
}

void automatch_probe_pump(void) {
    if (!g_lobby_am.probe_sent_ms) return;
    for (;;) {
        uint8_t d[64];
        struct sockaddr_in from;
        int would_block = 0;
        memset(&from, 0, sizeof from);
        const int n = knet_os_recvfrom(g_lobby_am.probe_socket, d, sizeof d, &from, &would_block);
        // An empty queue and a receive error both end the loop and fall through to the timeout
        // check.
        if (n < 0) break;
        // A datagram that does not match is dropped and the next one read, so strays neither end
        // the probe nor hide the real reply behind them.
        if (!probe_reply_counts(d, n, &from)) continue;
        uint64_t rtt = lobby_now_ms() - g_lobby_am.probe_sent_ms;
        if (rtt > 2000u) rtt = 2000u;
        g_lobby_am.probe_rtt_ms = (int)rtt;
        lobby_log("knet_lobby: automatch probe %s:%d rtt=%d ms\n", g_lobby_am.probe_host, g_lobby_am.probe_port,
                  g_lobby_am.probe_rtt_ms);
        automatch_probe_close();
        g_lobby_am.probe_sent_ms = 0;
        // Outside the queue the figure is only kept; the next queue request carries it.
        if (g_lobby_am.state == KNET_AUTOMATCH_QUEUED && !g_lobby_am.rtt_reported) {
            lobby_send_rtt(g_lobby_am.probe_rtt_ms);
            g_lobby_am.rtt_reported = 1;
        }
        return;
    }
    // Giving up leaves probe_rtt_ms as it was, and clearing probe_sent_ms allows a later queue
    // request or queued answer to probe again.
    if (lobby_now_ms() - g_lobby_am.probe_sent_ms > KNET_LOBBY_PROBE_TIMEOUT_MS) {
        lobby_log("knet_lobby: automatch probe timed out (%s:%d) -- queueing without a latency estimate\n",
                  g_lobby_am.probe_host, g_lobby_am.probe_port);
        automatch_probe_close();
        g_lobby_am.probe_sent_ms = 0;
    }
}
