/* The ICE kinds of the session transport: one agent (kind 2), or one agent
 * per guest seat on the host (kind 3), which relays what a seat sends to
 * the other seats. */
#include <string.h>

#include "net/proto/knet_proto.h"
#include "net/transport/knet_transport.h"

void knet_transport_ice_clear(KNetTransport* t) {
    t->send_fn = NULL;
    t->recv_fn = NULL;
    t->context = NULL;
    memset(t->seat_context, 0, sizeof t->seat_context);
    t->next_seat = 0;
}

int knet_transport_start_ice_hub(KNetTransport* t, KNetTransportSendFn send_fn, KNetTransportRecvFn recv_fn,
                                 void* const seat_context[8]) {
    if (!t || !send_fn || !recv_fn || !seat_context) return -1;
    int any = 0;
    for (int s = 1; s < 8; ++s) any |= seat_context[s] != NULL;
    if (!any) return -1;
    knet_transport_shutdown(t);
    for (int s = 1; s < 8; ++s) t->seat_context[s] = seat_context[s];
    t->send_fn = send_fn;
    t->recv_fn = recv_fn;
    t->kind = KNET_TRANSPORT_ICE_HUB;
    t->hub = 1;
    return 0;
}

int knet_transport_ice_send(KNetTransport* t, const void* data, size_t length) {
    if (!data || length == 0 || !t->send_fn) return -1;
    if (t->kind == KNET_TRANSPORT_ICE) return t->send_fn(t->context, data, length);
    int result = 0;
    for (int s = 1; s < 8; ++s) {
        if (!t->seat_context[s]) continue;
        int n = t->send_fn(t->seat_context[s], data, length);
        if (n >= 0) result = n;
    }
    return result;
}

int knet_transport_ice_recv_one(KNetTransport* t, void* buf, size_t size) {
    size_t n = 0;
    if (!t->recv_fn || t->recv_fn(t->context, buf, size, &n) != 0) return 0;
    /* The agent's one remote is the peer (as a hub's guest is): the session
     * takes a BYE only from a transport that has one. */
    t->has_peer = 1;
    return (int)n;
}

/* A guest's datagram is taken only when it is of this session and match with
 * its trailer, names its own seat as sender, and is not one of the host's
 * own messages (START, DELAY_SYNC). */
static int hub_admit(const KNetTransport* t, const uint8_t* d, size_t n, int seat) {
    if (!knet_transport_datagram_ours(t, d, n)) return 0;
    uint16_t type = knet_get16(d + 4);
    if (type == KNET_MSG_START || type == KNET_MSG_DELAY_SYNC) return 0;
    return d[10] == seat;
}

int knet_transport_ice_hub_recv(KNetTransport* t, void* out, size_t size) {
    if (!t->recv_fn) return -1;
    uint8_t* buf = (uint8_t*)out;
    for (int i = 0; i < 8; ++i) {
        const int seat = (t->next_seat + i) % 8;
        if (seat == 0 || !t->seat_context[seat]) continue;
        size_t n = 0;
        while (t->recv_fn(t->seat_context[seat], buf, size, &n) == 0) {
            if (!hub_admit(t, buf, n, seat)) continue;
            t->seat_known[seat] = 1;
            t->has_peer = 1;
            for (int o = 1; o < 8; ++o)
                if (o != seat && t->seat_context[o]) t->send_fn(t->seat_context[o], buf, n);
            t->next_seat = (seat + 1) % 8;
            return (int)n;
        }
    }
    return 0;
}
