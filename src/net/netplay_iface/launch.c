/* Launch descriptions: the seat planner, the two-seat LAN launch and its
 * session id, and the default fill. */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "net/netplay_iface/netplay_entries.h"
#include "net/netplay_iface/room_mods.h"

/* Turns a room's seats into the numbered slots a session runs with, then builds the launch record
   from that plan. Arming reads g_nph.lan_room, announces the start if hosting, closes the lobby
   connections and leaves the result in g_nph.lan_launch. The fill entry hands that record out once
   mods and variant pass, and asks the online module when no LAN launch is valid. Session ids come
   from a separate counter that is seeded from the clocks once and then counts up. */
void rovezo_netplay_plan_session_slots(const int32_t* seats, int seat_count, int host_seat, int local_seat,
                                       int local_host_plays, RovezoNetplaySlotPlan* out) {
    if (!out) return;
    out->local_slot = -1;
    out->slot_count = 0;
    out->slot_mask = 0;
    for (int i = 0; i < ROVEZO_NETPLAY_MAX_SLOTS; ++i) out->slot_seat[i] = -1;
    out->spare = -1;
    int got[ROVEZO_NETPLAY_MAX_SLOTS];
    int n = 0;
    for (int i = 0; seats && i < seat_count && n < ROVEZO_NETPLAY_MAX_SLOTS; ++i) {
        int s = seats[i];
        if (s < 0 || s > 7) continue;
        int seen = 0;
        /* Repeated seats are dropped, so {1, 1, 0} counts as two players. */
        for (int j = 0; j < n; ++j) seen |= got[j] == s;
        if (!seen) got[n++] = s;
    }
    /* Here a slot number is the seat number and gaps stay: seats {0, 3} give mask 9 and a slot
       count of 4, with slots 1 and 2 left at -1. */
    if (g_nph.cfg.slots_are_seats) {
        out->local_slot = local_seat;
        if (n == 0) {
            out->slot_count = 2;
        } else {
            int high = 0;
            for (int j = 0; j < n; ++j) {
                out->slot_seat[got[j]] = got[j];
                out->slot_mask |= 1u << got[j];
                if (got[j] > high) high = got[j];
            }
            out->slot_count = high + 1;
        }
    } else {
        /* An insertion sort puts the seats in ascending order, so peers that list them differently
           still reach the same slots. */
        for (int i = 1; i < n; ++i)
            for (int j = i; j > 0 && got[j - 1] > got[j]; --j) {
                int t = got[j];
                got[j] = got[j - 1];
                got[j - 1] = t;
            }
        /* The host takes slot 0 and the others follow by seat. Seats {3, 1, 2} with host seat 2
           become slots 2, 1, 3 with mask 7, and a local player in seat 3 gets slot 2. */
        out->slot_seat[0] = host_seat;
        out->slot_count = 1;
        if (local_host_plays) out->local_slot = 0;
        int k = 1;
        for (int j = 0; j < n; ++j) {
            if (got[j] == host_seat) continue;
            out->slot_seat[k] = got[j];
            out->slot_count = k + 1;
            if (!local_host_plays && got[j] == local_seat) out->local_slot = k;
            ++k;
        }
        out->slot_mask = n == 0 ? 1u : (1u << out->slot_count) - 1u;
    }
    /* A lone host still gets a count of 2, while the mask keeps marking only the occupied slot. */
    if (out->slot_count < 2) out->slot_count = 2;
}

uint32_t nph_lan_session_seed(uint32_t tick_ms, uint32_t wall_seconds) {
    uint32_t x = (tick_ms * 0x9E3779B1u) ^ wall_seconds;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    /* The result lies between 1 and 0x40000000. It is never 0, which nph_next_lan_session_id reads
       as no id yet, and it leaves a long run of increments before a wrap. */
    return (x & 0x3FFFFFFFu) + 1u;
}

/* A fresh id for the first LAN start after init, then one more per start
 * (1 again after a wrap), so a rematch never reuses the last match's id. */
uint32_t nph_next_lan_session_id(void) {
    uint32_t id;
    if (g_nph.lan_session_last == 0)
        id = nph_lan_session_seed((uint32_t)knet_os_monotonic_ms(), (uint32_t)time(NULL));
    else
        id = g_nph.lan_session_last + 1u;
    if (id == 0) id = 1;
    g_nph.lan_session_last = id;
    return id;
}

/* Takes what follows the last colon, so "host:7001" gives "7001"; a null endpoint or one without a
   colon gives "7777". */
static void port_of(const char* endpoint, char* out, size_t size) {
    const char* colon = endpoint ? strrchr(endpoint, ':') : NULL;
    nph_copy(out, size, colon ? colon + 1 : "7777");
}

void nph_arm_lan_launch(void) {
    const KNetLanLobby* room = &g_nph.lan_room;
    int hosting = g_nph.hosting_lan;
    /* The start must be announced before nph_close_lan_endpoints closes the connection that
       carries it. */
    if (hosting && g_nph.direct_host) knet_lan_direct_host_notify_start(g_nph.direct_host, room);
    char direct_peer[64];
    /* Copied ahead of the close, so the guest's target below does not depend on what the close
       leaves in g_nph. */
    nph_copy(direct_peer, sizeof direct_peer, g_nph.direct_peer);
    nph_close_lan_endpoints();
    g_nph.lan_start_seen = 0;
    RovezoLauncherCNetplayLaunch* l = &g_nph.lan_launch;
    memset(l, 0, sizeof *l);
    int host_seat = room->host_seat == 1 ? 1 : 0;
    int32_t seats[2] = {host_seat, 1 - host_seat};
    RovezoNetplaySlotPlan plan;
    /* With host seat 1 and compact slots, the host gets slot 0 and the guest slot 1, and
       slot_seats begins {1, 0}. */
    rovezo_netplay_plan_session_slots(seats, 2, host_seat, hosting ? host_seat : 1 - host_seat, hosting, &plan);
    l->valid = 1;
    l->seat = plan.local_slot;
    l->has_slot_map = 1;
    memcpy(l->slot_seats, plan.slot_seat, sizeof l->slot_seats);
    l->slot_mask = plan.slot_mask;
    l->spare_slot_seat = plan.spare;
    l->engine_mode = g_nph.cfg.engine_mode;
    l->session_id = room->session_id ? room->session_id : 1u;
    l->session_variant = room->session_variant;
    l->rollback = room->rollback ? 1 : 0;
    l->prediction = nph_map_prediction(room->prediction);
    /* A room delay below 2 counts as not set and gives way to the local preference: room 0 with
       preference 5 yields 5, while room 25 is cut to 20. */
    l->input_delay = nph_clamp(room->input_delay >= 2 ? room->input_delay : g_nph.input_delay, 2, 20);
    if (hosting) {
        char port[16];
        port_of(room->host_endpoint, port, sizeof port);
        snprintf(l->bind_endpoint, sizeof l->bind_endpoint, "0.0.0.0:%s", port);
    } else {
        /* Port 0 lets the system choose the guest's port; only the guest fills in a peer, as the
           host waits on its known port. */
        nph_copy(l->bind_endpoint, sizeof l->bind_endpoint, "0.0.0.0:0");
        nph_copy(l->peer_endpoint, sizeof l->peer_endpoint, direct_peer[0] ? direct_peer : room->host_endpoint);
    }
}

int cb_fill_launch(void* ctx, RovezoLauncherCNetplayLaunch* out) {
    (void)ctx;
    if (!out) return 0;
    if (g_nph.lan_launch.valid) {
        nph_mods_sync_step();
        /* Returning 0 leaves lan_launch valid, so a later call can succeed once the mods are
           ready. */
        if (!nph_room_mods_ready(nph_mods_room_caps())) return 0;
        if (!nph_variant_known(g_nph.lan_launch.session_variant)) {
            nph_set_error("unsupported_session_variant");
            return 0;
        }
        memcpy(out, &g_nph.lan_launch, sizeof *out);
        out->relay = 0;
        out->seats = out->players = 2;
        return 1;
    }
    memset(out, 0, sizeof *out);
    if (!NPH_ON(fill_launch, 0, out)) {
        /* Whatever the online module wrote before failing is wiped, so the caller gets an empty
           record with the 0. */
        memset(out, 0, sizeof *out);
        return 0;
    }
    return 1;
}
