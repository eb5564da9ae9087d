/* Creating and joining a four-seat room, and its launch gate. */
#include <stdio.h>
#include <string.h>

#include "net/netplay_iface/netplay_entries.h"
#include "net/netplay_iface/room_mods.h"

/* Opens a four-seat room as host or guest, and turns the launcher's launch gate into this player's
   ready flag. Create and join both leave the current session first, fill g_nph.r4 and only then
   call nph_room4_open, which reads those fields; a failed open resets the whole record. The host
   also builds the first room state in r4->last and publishes it once the peer is up. The gate does
   nothing until the peer has given this player a seat. */
int nph_room4_create(const char* name, const char* endpoint, const char* password,
                     const RovezoLauncherCSettings* settings, int seats) {
    NphRoom4* r4 = &g_nph.r4;
    rovezo_netplay_host_leave();
    memset(&r4->last, 0, sizeof r4->last);
    KNetLobbyMatchCaps caps;
    nph_default_caps(settings, &caps);
    KNetLanRoomState* t = &r4->last;
    nph_copy(t->room_name, sizeof t->room_name, name && *name ? name : "Lobby");
    nph_copy(t->game, sizeof t->game, nph_game());
    nph_copy(t->version, sizeof t->version, nph_version());
    nph_copy(t->host_endpoint, sizeof t->host_endpoint, endpoint);
    nph_copy(t->seats[0].name, sizeof t->seats[0].name, nph_local_name("Host"));
    /* At least 2 seats and at most the configured limit: with a limit of 4, asking for 0 gives 2,
       3 stays 3 and 9 gives 4. */
    int asked = seats < 2 ? 2 : seats;
    t->seat_count = (uint32_t)(asked < g_nph.cfg.lan_room_seats ? asked : g_nph.cfg.lan_room_seats);
    t->input_delay = caps.input_delay;
    t->rollback = caps.rollback ? 1u : 0u;
    /* A prediction below 2 is replaced by the delay plus 4, and the result is capped at 16: delay
       3 gives 7, delay 14 gives 18 and so 16. */
    int prediction = caps.input_prediction >= 2 ? caps.input_prediction : caps.input_delay + 4;
    t->prediction = prediction > 16 ? 16 : prediction;
    t->session_variant = caps.session_variant;
    nph_copy(t->mod_plan, sizeof t->mod_plan, caps.mod_set);
    nph_copy(r4->endpoint, sizeof r4->endpoint, endpoint);
    nph_copy(r4->password, sizeof r4->password, password);
    /* The last colon starts the port. The host listens on all interfaces at the port it announces,
       and an endpoint without a port fails before the room becomes active. */
    const char* colon = endpoint ? strrchr(endpoint, ':') : NULL;
    if (!colon) return -1;
    snprintf(r4->bind, sizeof r4->bind, "0.0.0.0:%.48s", colon + 1);
    r4->active = 1;
    r4->host = 1;
    if (nph_room4_open(1) != 0) {
        nph_room4_reset();
        return -4;
    }
    nph_copy(g_nph.resume_endpoint, sizeof g_nph.resume_endpoint, r4->endpoint);
    nph_room4_publish();
    return 0;
}

int nph_room4_join(const char* endpoint, const char* password, const char* bind) {
    NphRoom4* r4 = &g_nph.r4;
    rovezo_netplay_host_leave();
    nph_copy(r4->endpoint, sizeof r4->endpoint, endpoint);
    /* With no bind given, the guest uses any interface and lets the system choose the port. */
    nph_copy(r4->bind, sizeof r4->bind, bind && *bind ? bind : "0.0.0.0:0");
    nph_copy(r4->password, sizeof r4->password, password);
    r4->active = 1;
    r4->host = 0;
    if (nph_room4_open(1) != 0) {
        nph_room4_reset();
        return -1;
    }
    nph_copy(g_nph.resume_endpoint, sizeof g_nph.resume_endpoint, r4->endpoint);
    return 0;
}

void nph_room4_gate(int allowed) {
    NphRoom4* r4 = &g_nph.r4;
    if (!r4->peer || knet_lan_room_local_slot(r4->peer) < 0) return;
    const KNetLanRoomState* st = knet_lan_room_state(r4->peer);
    if (st->started) return;
    char plan[520];
    if (st->mod_plan[0])
        nph_mods_check_form(st->mod_plan, plan, sizeof plan);
    else
        nph_copy(plan, sizeof plan, "(none)\n");
    int ready;
    const RovezoNetplayModOps* mods = g_nph.cfg.mods;
    if (mods && mods->check_mod_set) {
        char reason[160] = {0};
        ready = allowed && mods->check_mod_set(mods->context, plan, reason, (int)sizeof reason) == 0;
    } else {
        /* Without a mod check, only a room with an empty mod plan can be accepted. */
        ready = allowed && st->mod_plan[0] == '\0';
    }
    /* Sends only when the answer or the roster revision has changed. Both values are stored only
       after the peer accepts, so a failed send is tried again on the next call. */
    if (ready == r4->gate_ready && st->roster_revision == r4->gate_configuration) return;
    if (knet_lan_room_set_ready(r4->peer, ready) == 0) {
        r4->gate_ready = ready;
        r4->gate_configuration = st->roster_revision;
    }
}
