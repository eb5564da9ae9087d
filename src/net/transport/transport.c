/*
 * Runs a session transport over a UDP socket in one of three modes: a given peer, a peer learned
 * from a HELLO that proved its address, or a hub for guest seats 1 to 7. The ICE kinds branch off
 * to their own functions. A start function resets the record and binds the socket before it sets
 * the mode, so the expectations (session, match, seats) must be set after it. Received datagrams
 * pass the admission checks in raw_recv and then, if there is a simulator, its hold step, before
 * the caller sees them. A learned address stays a candidate until the caller accepts it.
 */
#include "net/transport/knet_transport.h"

#include <string.h>

#include "net/proto/knet_proto.h"

// Must come before the first start on a new record, because bind_socket begins with a shutdown
// that reads kind and sim.
void knet_transport_init(KNetTransport* t) {
    if (!t) return;
    memset(t, 0, sizeof *t);
    // Zero is a valid descriptor on POSIX systems, so a cleared record still needs the explicit
    // invalid value.
    t->socket = KNET_INVALID_SOCKET;
}

// Brings the record back to idle. Setting kind to NONE keeps a second call from destroying the
// socket twice. skipped_total is left alone and keeps counting across restarts.
void knet_transport_shutdown(KNetTransport* t) {
    if (!t) return;
    // The ICE kinds hold no socket here; their callbacks and contexts are merely forgotten by
    // knet_transport_ice_clear below.
    if (t->kind == KNET_TRANSPORT_UDP) knet_os_socket_destroy(&t->socket);
    t->socket = KNET_INVALID_SOCKET;
    t->kind = KNET_TRANSPORT_NONE;
    memset(t->seat_known, 0, sizeof t->seat_known);
    memset(t->seat_addr, 0, sizeof t->seat_addr);
    t->has_peer = t->pending_valid = t->learn_peer = t->hub = 0;
    t->hub_word_set = 0;
    t->hub_session_word = 0;
    t->hub_seat_mask = 0;
    t->match_word_set = 0;
    t->match_word = 0;
    memset(t->cookie_key, 0, sizeof t->cookie_key);
    // With this off, both the cookie check and the challenge refuse to work until the next bind
    // draws a key.
    t->cookie_ready = 0;
    t->skipped_in_pass = 0;
    knet_netsim_destroy(t->sim);
    t->sim = NULL;
    // Lets the first receive after a restart consult the environment for a simulator again.
    t->sim_tried = 0;
    knet_transport_ice_clear(t);
}

static int bind_socket(KNetTransport* t, const char* bind_endpoint) {
    if (!t || !bind_endpoint) return -1;
    // The running session ends before the new endpoint is parsed, so even a malformed endpoint
    // leaves the transport idle.
    knet_transport_shutdown(t);
    knet_os_startup();
    char host[256];
    uint16_t port = 0;
    struct sockaddr_in addr;
    if (knet_os_parse_hostport(bind_endpoint, host, sizeof host, &port) != 0) return -1;
    if (knet_os_resolve_sockaddr(host, port, &addr) != 0) return -1;
    knet_socket_t s = knet_os_socket_create_dgram();
    if (!knet_os_socket_valid(s)) return -1;
    // No SO_REUSEADDR: on UDP it lets a second socket take a port already
    // held (and port 0 hand out one), so one of the two silently starves.
    if (knet_os_setsockopt_recvbuf(s, 262144) != 0 || knet_os_bind(s, &addr) != 0 ||
        knet_os_set_nonblocking(s) != 0 || knet_transport_cookie_start(t) != 0) {
        knet_os_socket_destroy(&s);
        return -1;
    }
    // The record takes the socket only after every step has succeeded; until then the failure path
    // has just the local s to release, and kind stays NONE.
    t->socket = s;
    t->kind = KNET_TRANSPORT_UDP;
    return 0;
}

int knet_transport_start_lan(KNetTransport* t, const char* bind_endpoint, const char* peer_endpoint) {
    if (bind_socket(t, bind_endpoint) != 0) return -1;
    if (!peer_endpoint || !*peer_endpoint) {
        t->learn_peer = 1;
        return 0;
    }
    char host[256];
    uint16_t port = 0;
    // A bind endpoint may use port 0 to get a free port, but a peer's port must be a real one to
    // send to.
    if (knet_os_parse_hostport(peer_endpoint, host, sizeof host, &port) != 0 || port == 0 ||
        knet_os_resolve_sockaddr(host, port, &t->peer) != 0) {
        // The socket is already bound at this point, so failure has to undo the whole start.
        knet_transport_shutdown(t);
        return -1;
    }
    t->has_peer = 1;
    return 0;
}

int knet_transport_start_lan_hub(KNetTransport* t, const char* bind_endpoint) {
    if (bind_socket(t, bind_endpoint) != 0) return -1;
    t->hub = 1;
    // Bit s admits seat s. 0xFE sets bits 1 to 7 and leaves bit 0 clear, so no guest can claim
    // seat 0.
    t->hub_seat_mask = 0xFEu;
    return 0;
}

// Until this is called the session word of a datagram is not compared. A restart clears the
// expectation.
void knet_transport_hub_expect_session(KNetTransport* t, uint32_t session_word) {
    if (!t) return;
    t->hub_word_set = 1;
    t->hub_session_word = session_word;
}

void knet_transport_expect_match(KNetTransport* t, uint32_t match_word) {
    if (!t) return;
    t->match_word_set = 1;
    t->match_word = match_word;
}

void knet_transport_hub_expect_seats(KNetTransport* t, uint32_t seat_mask) {
    // A mask of 0x0D becomes 0x0C, which admits seats 2 and 3. hub_admit tests the mask before the
    // address, so narrowing it also silences a seat already bound.
    if (t) t->hub_seat_mask = seat_mask & 0xFEu;
}

// The caller ends each round of receives with this. Without it the skip count stays at its limit
// once reached, and raw_recv reports nothing waiting from then on.
void knet_transport_end_pass(KNetTransport* t) {
    if (t) t->skipped_in_pass = 0;
}

// Tells which port the system chose after a bind to port 0. A result of 0 means there is no UDP
// socket or the query failed.
int knet_transport_local_port(const KNetTransport* t) {
    if (!t || t->kind != KNET_TRANSPORT_UDP) return 0;
    struct sockaddr_in a;
    socklen_t len = sizeof a;
    if (getsockname((int)t->socket, (struct sockaddr*)&a, &len) != 0) return 0;
    return ntohs(a.sin_port);
}

static int same_addr(const struct sockaddr_in* a, const struct sockaddr_in* b) {
    // Compares field by field because sockaddr_in has padding that a memcmp would include. Both
    // sides are in network byte order, so no conversion is needed.
    return a->sin_family == b->sin_family && a->sin_port == b->sin_port &&
           a->sin_addr.s_addr == b->sin_addr.s_addr;
}

int knet_transport_send(KNetTransport* t, const void* data, size_t length) {
    // Tested first because the ICE kinds have no valid socket and would fail the check below.
    if (t && (t->kind == KNET_TRANSPORT_ICE || t->kind == KNET_TRANSPORT_ICE_HUB))
        return knet_transport_ice_send(t, data, length);
    if (!t || !data || length == 0 || t->kind != KNET_TRANSPORT_UDP || !knet_os_socket_valid(t->socket)) return -1;
    // A learning transport gets -1 here until its pending peer has been accepted.
    if (!t->hub) return t->has_peer ? knet_os_sendto(t->socket, data, length, &t->peer) : -1;
    int result = 0;
    for (int s = 1; s < 8; ++s) {
        if (!t->seat_known[s]) continue;
        int n = knet_os_sendto(t->socket, data, length, &t->seat_addr[s]);
        // A seat whose send fails does not hide the others: results of 40, -1 and 40 return 40.
        // With no seat bound, or all sends failing, the hub returns 0.
        if (n >= 0) result = n;
    }
    return result;
}

static int seat_of_addr(const KNetTransport* t, const struct sockaddr_in* a) {
    for (int s = 1; s < 8; ++s) {
        if (t->seat_known[s] && same_addr(&t->seat_addr[s], a)) return s;
    }
    return -1;
}

int knet_transport_datagram_ours(const KNetTransport* t, const uint8_t* d, size_t n) {
    // The length test must come first, as n - 4 would wrap for tiny datagrams and callers go on to
    // read bytes up to d[12]. The checksum is in the last four bytes and covers everything before
    // them: for n = 18 it sits at 14 and covers bytes 0 to 13.
    if (n < 18 || knet_get32(d + n - 4) != knet_proto_checksum(d, n - 4)) return 0;
    if (t->hub_word_set && knet_get32(d) != t->hub_session_word) return 0;
    return !t->match_word_set || knet_get32(d + 6) == t->match_word;
}

/* Hub check of one guest datagram: 1 take and forward, 0 discard. A seat is
 * pinned to the address of its first HELLO that echoes the address's cookie
 * (any other first HELLO is challenged); afterwards only that address speaks
 * for it. START and DELAY_SYNC are the hub's own to send. */
static int hub_admit(KNetTransport* t, const uint8_t* d, size_t n, const struct sockaddr_in* from) {
    if (!knet_transport_datagram_ours(t, d, n)) return 0;
    uint16_t type = knet_get16(d + 4);
    if (type == KNET_MSG_START || type == KNET_MSG_DELAY_SYNC) return 0;
    uint8_t seat = d[10];
    // The range test keeps the shift within the mask and the index within the seat tables, since
    // the byte from the wire can be up to 255.
    if (seat < 1 || seat > 7 || !((t->hub_seat_mask >> seat) & 1u)) return 0;
    if (t->seat_known[seat]) return same_addr(&t->seat_addr[seat], from);
    if (type != KNET_MSG_HELLO) return 0;
    if (seat_of_addr(t, from) >= 0) return 0; /* one address, one seat */
    if (!knet_transport_cookie_proved(t, d, n, from)) {
        // The challenged HELLO itself is still discarded, so the guest has to send another one
        // carrying the cookie.
        knet_transport_challenge(t, d, n, from, 0);
        return 0;
    }
    t->seat_addr[seat] = *from;
    t->seat_known[seat] = 1;
    t->has_peer = 1;
    return 1;
}

/* A learning peer takes as its peer only an address whose HELLO for this
 * match echoes its cookie; a first HELLO is challenged from the other seat
 * of the pair, and anything else before that is thrown away. */
static int learner_admit(KNetTransport* t, const uint8_t* d, size_t n, const struct sockaddr_in* from) {
    if (!knet_transport_datagram_ours(t, d, n) || knet_get16(d + 4) != KNET_MSG_HELLO) return 0;
    if (knet_transport_cookie_proved(t, d, n, from)) return 1;
    // Flipping the low bit answers seat 0 as seat 1 and seat 1 as seat 0.
    knet_transport_challenge(t, d, n, from, (uint8_t)(d[10] ^ 1u));
    return 0;
}

/* One datagram from the socket: length, or 0 when none is waiting or this
 * pass already threw away its share. An over-long datagram, an error a
 * stray ICMP left on the socket and a stranger's datagram are skipped; the
 * share keeps a flood of them from holding the caller in one pass. */
static int raw_recv(KNetTransport* t, uint8_t* buf, size_t size, struct sockaddr_in* from) {
    if (t->kind == KNET_TRANSPORT_ICE) return knet_transport_ice_recv_one(t, buf, size);
    for (;;) {
        // Checked before the receive, so no datagram is taken off the socket and lost; the rest
        // wait for the next pass.
        if (t->skipped_in_pass >= KNET_TRANSPORT_SKIP_SHARE) return 0;
        int would_block = 0;
        int n = knet_os_recvfrom(t->socket, buf, size, from, &would_block);
        if (n < 0 && would_block) return 0;
        if (n < 0) {
            // Counting errors as skips also bounds the loop if the socket keeps failing.
            ++t->skipped_in_pass;
            ++t->skipped_total;
            continue;
        }
        if (!t->hub) {
            // Admitting a HELLO does not set has_peer, so each further datagram must prove itself
            // too until the candidate is accepted.
            if (t->learn_peer && !t->has_peer && !learner_admit(t, buf, (size_t)n, from)) {
                ++t->skipped_in_pass;
                ++t->skipped_total;
                continue;
            }
            if (t->has_peer && !same_addr(from, &t->peer)) {
                ++t->skipped_in_pass;
                ++t->skipped_total;
                continue;
            }
            return n;
        }
        if (n < 14) return n;
        if (!hub_admit(t, buf, (size_t)n, from)) {
            ++t->skipped_in_pass;
            ++t->skipped_total;
            continue;
        }
        // Relays the unchanged bytes to the other bound seats: with 1, 2 and 5 bound, a datagram
        // from 2 goes to 1 and 5. Send results are ignored, so one unreachable seat does not stop
        // the rest.
        for (int s = 1; s < 8; ++s) {
            if (t->seat_known[s] && !same_addr(&t->seat_addr[s], from))
                knet_os_sendto(t->socket, buf, (size_t)n, &t->seat_addr[s]);
        }
        return n;
    }
}

// Notes the sender as candidate; a later sender replaces an earlier one. The family test rejects
// an address that was never filled in.
static void learn(KNetTransport* t, const struct sockaddr_in* from) {
    if (t->hub || !t->learn_peer || t->has_peer || from->sin_family != AF_INET) return;
    t->pending_peer = *from;
    t->pending_valid = 1;
}

int knet_transport_recv(KNetTransport* t, void* out, size_t size) {
    if (!t || !out || size == 0) return -1;
    if (t->kind == KNET_TRANSPORT_ICE_HUB) return knet_transport_ice_hub_recv(t, out, size);
    if (t->kind != KNET_TRANSPORT_UDP && t->kind != KNET_TRANSPORT_ICE) return -1;
    struct sockaddr_in from;
    memset(&from, 0, sizeof from);
    // The environment is consulted once per start, even when that yields no simulator.
    if (!t->sim_tried) {
        t->sim_tried = 1;
        t->sim = knet_netsim_create_from_env(knet_os_monotonic_ms());
    }
    if (!t->sim) {
        int n = raw_recv(t, (uint8_t*)out, size, &from);
        if (n > 0) learn(t, &from);
        return n;
    }
    knet_netsim_heartbeat(t->sim, knet_os_monotonic_ms());
    uint8_t scratch[KNET_SIM_MAX_DATAGRAM];
    for (;;) {
        // Arrivals are offered to the simulator first; once the socket gives nothing more, a
        // datagram that has come due is delivered instead. learn runs on delivery, so a held
        // datagram names no candidate yet.
        int n = raw_recv(t, scratch, sizeof scratch, &from);
        if (n <= 0) {
            int due = knet_netsim_due(t->sim, (uint8_t*)out, size, &from, knet_os_monotonic_ms());
            if (due > 0) {
                learn(t, &from);
                return due;
            }
            return n;
        }
        if (knet_netsim_hold(t->sim, scratch, (size_t)n, &from, knet_os_monotonic_ms())) continue;
        // A 1,400-byte datagram does not fit a 1,200-byte area: it is dropped whole rather than
        // cut, and a due one gets its turn.
        if ((size_t)n <= size) {
            memcpy(out, scratch, (size_t)n);
            learn(t, &from);
            return n;
        }
        int due = knet_netsim_due(t->sim, (uint8_t*)out, size, &from, knet_os_monotonic_ms());
        if (due > 0) learn(t, &from);
        return due;
    }
}

// Separate from receiving so the caller can judge the datagram before its sender is bound.
// Afterwards sends work and raw_recv drops every other address.
void knet_transport_accept_pending_peer(KNetTransport* t) {
    if (!t || t->kind != KNET_TRANSPORT_UDP || t->hub || !t->learn_peer || t->has_peer || !t->pending_valid) return;
    t->peer = t->pending_peer;
    t->has_peer = 1;
    t->pending_valid = 0;
}
