/* The service the lobby drives: the host's port and its announcement, the
 * guest's probe and its path report. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/host_relay/hr_internal.h"

/* Runs one state machine per relay, stepped by knet_host_relay_update, which picks the host, guest
   or idle branch from the request each time. Each active role tears down what the other one held.
   The status is both the record handed out to callers and working state: endpoint_sent,
   probe_target and path decide what is sent or restarted next. Timers hold absolute milliseconds
   from the relay's clock. */
static uint64_t real_clock(void* context) {
    (void)context;
    return knet_os_monotonic_ms();
}

void knet_host_relay_network_defaults(KNetHostRelayNetwork* n) {
    if (!n) return;
    memset(n, 0, sizeof *n);
    n->now_ms = real_clock;
    hr_copy(n->ssdp_address, sizeof n->ssdp_address, "239.255.255.250");
    n->ssdp_port = 1900;
    n->natpmp_port = 5351;
    hr_copy(n->route_path, sizeof n->route_path, "/proc/net/route");
}

KNetHostRelay* knet_host_relay_create(void) {
    KNetHostRelay* r = (KNetHostRelay*)calloc(1, sizeof *r);
    if (r) knet_host_relay_network_defaults(&r->net);
    return r;
}

/* The struct is copied, but clock_context still belongs to the caller and must stay valid for as
   long as now_ms uses it. */
void knet_host_relay_set_network(KNetHostRelay* relay, const KNetHostRelayNetwork* network) {
    if (!relay || !network) return;
    relay->net = *network;
    if (!relay->net.now_ms) relay->net.now_ms = real_clock;
}

static void drop_probe(KNetHostRelay* r) {
    knet_host_probe_close(&r->probe);
    r->status.probing = 0;
}

static void clear_guest(KNetHostRelay* r) {
    drop_probe(r);
    r->status.probe_target[0] = 0;
    r->status.path[0] = 0;
    r->next_check = 0;
}

static void open_probe(KNetHostRelay* r, uint64_t now) {
    if (knet_host_probe_open(&r->probe, r->status.probe_target, 6) != 0) {
        /* An endpoint that cannot be opened is tried again after 20 seconds, not on every update. */
        r->next_check = now + 20000;
        return;
    }
    /* Replaces the defaults set while opening, so that resend times come from the same clock as
       the relay's; this has to happen before the first pump. */
    r->probe->net = r->net;
    r->status.probing = 1;
}

static void update_host(KNetHostRelay* r, const KNetHostRelayRequest* q, uint64_t now) {
    r->status.role = 1;
    clear_guest(r);
    if (!r->port) {
        if (now < r->port_retry_at) return;
        if (knet_host_port_open(r, q->game_port, q->stun_endpoint, 1) != 0) {
            memset(&r->status.port, 0, sizeof r->status.port);
            snprintf(r->status.port.message, sizeof r->status.port.message, "UDP port %u is in use; retrying.",
                     (unsigned)q->game_port);
            r->port_retry_at = now + 5000;
            return;
        }
    }
    hr_port_drain(r->port);
    hr_port_step(r->port);
    r->status.port = r->port->status;
    const KNetHostPortStatus* s = &r->status.port;
    /* endpoint_sent changes only after send_json returns 0, so a failed announcement is repeated
       on the next update, while an accepted one is not repeated for the same endpoint. */
    if (s->done && s->public_endpoint[0] && strcmp(s->public_endpoint, r->status.endpoint_sent) != 0 && q->send_json) {
        char json[160];
        const int n = snprintf(json, sizeof json, "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"%s\"}",
                               s->public_endpoint);
        if (n > 0 && (size_t)n < sizeof json && q->send_json(json, q->context) == 0)
            hr_copy(r->status.endpoint_sent, sizeof r->status.endpoint_sent, s->public_endpoint);
    }
}

static void update_guest(KNetHostRelay* r, const KNetHostRelayRequest* q, uint64_t now) {
    r->status.role = 2;
    knet_host_port_release(&r->port);
    memset(&r->status.port, 0, sizeof r->status.port);
    /* Forgotten here so that a later return to hosting announces the endpoint again, even an
       unchanged one. */
    r->status.endpoint_sent[0] = 0;
    if (!q->host_endpoint || !q->host_endpoint[0]) {
        clear_guest(r);
        return;
    }
    /* Both sides of the comparison pass through 64-byte buffers; comparing the raw request would
       make an over-long endpoint look new on every update and restart the probe each time. */
    char target[64];
    hr_copy(target, sizeof target, q->host_endpoint);
    if (strcmp(target, r->status.probe_target) != 0) {
        drop_probe(r);
        r->status.path[0] = 0;
        hr_copy(r->status.probe_target, sizeof r->status.probe_target, target);
        r->next_check = 0;
        open_probe(r, now);
        return;
    }
    if (!r->probe) {
        if (now < r->next_check) return;
        open_probe(r, now);
        return;
    }
    const int got = knet_host_probe_pump(r->probe);
    if (got == 0) return;
    drop_probe(r);
    const char* path = got == 1 ? "direct" : "fail";
    char json[64];
    snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\"}", path);
    if (q->send_json && q->send_json(json, q->context) == 0) {
        hr_copy(r->status.path, sizeof r->status.path, path);
        ++r->status.path_reports;
    }
    /* Set even when the report was not accepted: the next try is a whole new probe, 45 seconds
       after an answer or 20 after a failure. */
    r->next_check = now + (got == 1 ? 45000 : 20000);
}

void knet_host_relay_update(KNetHostRelay* relay, const KNetHostRelayRequest* request) {
    if (!relay || !request) return;
    const uint64_t now = hr_now(&relay->net);
    if (request->wanted && request->is_host) {
        update_host(relay, request, now);
    } else if (request->wanted) {
        update_guest(relay, request, now);
    } else {
        knet_host_port_release(&relay->port);
        clear_guest(relay);
        relay->status.role = 0;
    }
}

void knet_host_relay_status(const KNetHostRelay* relay, KNetHostRelayStatus* out) {
    if (!out) return;
    if (relay)
        *out = relay->status;
    else
        memset(out, 0, sizeof *out);
}

/* Makes the guest probe again at the next update. A running probe is left alone, since it will end
   in a report of its own. */
void knet_host_relay_path_cleared(KNetHostRelay* relay) {
    if (!relay || relay->status.role != 2 || relay->probe || !relay->status.path[0]) return;
    relay->status.path[0] = 0;
    relay->next_check = 0;
}

void knet_host_relay_release_port(KNetHostRelay* relay) {
    if (!relay) return;
    knet_host_port_release(&relay->port);
    drop_probe(relay);
}

void knet_host_relay_leave(KNetHostRelay* relay) {
    if (!relay) return;
    knet_host_port_unmap_release(relay);
    drop_probe(relay);
    memset(&relay->status, 0, sizeof relay->status);
    /* A new session must not wait out a delay left from the old one. */
    relay->port_retry_at = 0;
    relay->next_check = 0;
}

void knet_host_relay_destroy(KNetHostRelay** relay) {
    if (!relay || !*relay) return;
    knet_host_relay_leave(*relay);
    free(*relay);
    *relay = NULL;
}
