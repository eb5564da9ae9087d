/* One agent's turn in the update: probes over a completed agent, the
 * guest's path reports, and the guest's restart of a failed or stalled one. */
#include <stdio.h>
#include <string.h>

#include "host_ice_internal.h"
#include "knet_ice_stamp.h"

static void smooth(void* context, int64_t sample) {
    KNetHostIcePeer* p = context;
    p->rtt_ms = p->rtt_ms < 0 ? (int32_t)sample : (int32_t)((3 * (int64_t)p->rtt_ms + sample + 2) / 4);
}

static void set_path(KNetHostIce* h, KNetHostIcePeer* p, const char* path) {
    knet_ice_copy_text(h->path, sizeof h->path, path);
    knet_ice_copy_text(p->path, sizeof p->path, path);
}

static void report_direct(KNetHostIce* h, KNetHostIcePeer* p, uint64_t now) {
    if (strcmp(p->path, "direct") == 0 && now < p->next_report) return;
    char kind[16], json[96];
    knet_ice_agent_selected_info(p->agent, kind, sizeof kind, NULL, 0, NULL, 0);
    if (!strcmp(kind, "host") || !strcmp(kind, "srflx") || !strcmp(kind, "prflx"))
        snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\",\"ice\":\"%s\"}", "direct", kind);
    else
        snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\"}", "direct");
    if (!h->send_json || h->send_json(json, h->context) != 0) return;
    h->path_reports++;
    set_path(h, p, "direct");
    p->next_report = now + KNET_HOST_ICE_REPORT_MS;
}

static void handle_failure(KNetHostIce* h, KNetHostIcePeer* p, uint64_t now) {
    if (p->retry_at == 0) {
        if (strcmp(p->path, "fail") != 0 && h->send_json &&
            h->send_json("{\"op\":\"path_report\",\"path\":\"fail\"}", h->context) == 0) {
            h->path_reports++;
            set_path(h, p, "fail");
        }
        p->retry_at = now + KNET_HOST_ICE_RETRY_MS;
        return;
    }
    if (now < p->retry_at) return;
    p->generation = p->generation >= 255 ? 1 : p->generation + 1;
    /* a failed build leaves the entry without agent; the update clears it
     * only when the peer leaves, and the next rebuild waits for a new entry */
    if (hi_build_agent(h, p, 1) != 0) hi_clear_entry(p);
}

void hi_service_entry(KNetHostIce* h, KNetHostIcePeer* p, uint64_t now) {
    knet_ice_agent_poll(p->agent);
    const int state = knet_ice_agent_state(p->agent);
    if (state == KNET_ICE_COMPLETED) {
        knet_ice_agent_freeze(p->agent);
        knet_ice_stamp_serve(p->agent, KNET_ICE_STAMP_HUB, now, smooth, p);
        if (now >= p->next_probe) {
            knet_ice_stamp_send(p->agent, KNET_ICE_STAMP_HUB, 'P', knet_ice_now_ms(), 0);
            p->next_probe = now + KNET_HOST_ICE_PROBE_MS;
        }
    }
    if (h->mode != KNET_HOST_ICE_GUEST) return;
    if (state == KNET_ICE_COMPLETED) {
        report_direct(h, p, now);
        return;
    }
    if (state == KNET_ICE_FAILED || (now >= p->built_at && now - p->built_at > KNET_HOST_ICE_STALL_MS))
        handle_failure(h, p, now);
}
