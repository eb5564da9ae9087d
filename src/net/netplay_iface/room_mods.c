/* Room mods on the host and guest side of a room: publishing the host's
 * mods, the two-seat LAN record's mod set, the room's caps as the mods see
 * them, the check before a launch, adopting the host's mod set and the
 * host's watch for a changed configuration. */
#include <stdio.h>
#include <string.h>

#include "net/netplay_iface/netplay_entries.h"
#include "net/netplay_iface/room_mods_internal.h"

/* Links the mod runtime, reached through an optional table of operations, with the rooms. On the
   host side the current mod set is written into the online caps or the LAN record, and a watch
   step pushes the caps again when the set changes. On the guest side the sync step reads the
   room's caps and applies the host's set, and the launch check then decides whether the match may
   start. g_nph_mods remembers the set last adopted and the set last published, which keeps both
   steps from repeating their work on every call. */
NphMods g_nph_mods;

void rovezo_room_mods_set_lobby(const RovezoRoomModsLobby* lobby) {
    memset(&g_nph_mods.lobby, 0, sizeof g_nph_mods.lobby);
    if (lobby) g_nph_mods.lobby = *lobby;
    /* Registered after the copy, since the function pointer comes from the new lobby table. A null
       lobby leaves the table cleared and registers nothing. */
    if (g_nph_mods.lobby.set_offer_supplier) g_nph_mods.lobby.set_offer_supplier(rovezo_room_mods_offer_rows, NULL);
}

void nph_mods_reset(void) {
    /* The lobby table is saved across the memset because it belongs to the program's setup, not to
       one room. The adopted and published sets are forgotten. */
    RovezoRoomModsLobby lobby = g_nph_mods.lobby;
    memset(&g_nph_mods, 0, sizeof g_nph_mods);
    g_nph_mods.lobby = lobby;
    if (lobby.set_offer_supplier) lobby.set_offer_supplier(rovezo_room_mods_offer_rows, NULL);
}

const RovezoNetplayModOps* nph_mods_ops(void) { return g_nph.cfg.mods; }

/* Both kinds of LAN room are ruled out first, so the online lobby is asked only when neither is in
   use. */
int nph_mods_online_room(void) { return !nph_in_lan_room() && !g_nph.r4.active && NPH_ON0(in_lobby, 0); }
int nph_mods_online_host(void) { return nph_mods_online_room() && NPH_ON0(is_host, 0); }

static void allow(const char* text) {
    const RovezoNetplayModOps* m = nph_mods_ops();
    if (m && m->set_cosmetic_allow) m->set_cosmetic_allow(m->context, text);
}

static int is_none(const char* text) { return strcmp(text, "(none)\n") == 0; }

void nph_mods_publish(KNetLobbyMatchCaps* caps) {
    const RovezoNetplayModOps* m = nph_mods_ops();
    /* The plan and both texts are emptied before anything can return, so caps never carry a plan
       from an earlier publish. */
    caps->mod_plan_count = 0;
    caps->mod_set[0] = caps->mod_cosmetic_allow[0] = '\0';
    if (!m) {
        fprintf(stderr, "netplay: publishing mod plan (none) - this build has no mod support\n");
        return;
    }
    nph_copy(caps->mod_cosmetic_allow, sizeof caps->mod_cosmetic_allow,
             g_nph.cfg.mod_cosmetic_allow ? g_nph.cfg.mod_cosmetic_allow : "");
    allow(caps->mod_cosmetic_allow);
    if (m->list_plan) {
        KNetLobbyModPkg rows[KNET_LOBBY_MOD_PLAN_MAX];
        memset(rows, 0, sizeof rows);
        int n = m->list_plan(m->context, rows, KNET_LOBBY_MOD_PLAN_MAX);
        /* The count may exceed the rows that fit, so it is cut to the array size; a negative count
           becomes 0 below. */
        if (n > KNET_LOBBY_MOD_PLAN_MAX) n = KNET_LOBBY_MOD_PLAN_MAX;
        for (int i = 0; i < n; ++i) {
            KNetLobbyModPkg* r = &rows[i];
            /* The rows were filled outside this code and are later printed as strings, so each
               text field gets a terminator at its end. */
            r->id[sizeof r->id - 1] = r->ver[sizeof r->ver - 1] = '\0';
            r->name[sizeof r->name - 1] = r->files[sizeof r->files - 1] = '\0';
            r->missing_files[sizeof r->missing_files - 1] = '\0';
            caps->mod_plan[i] = *r;
        }
        caps->mod_plan_count = n > 0 ? n : 0;
    }
    if (m->mod_set) {
        char text[1024] = "";
        int n = m->mod_set(m->context, text, (int)sizeof text);
        text[sizeof text - 1] = '\0';
        /* 1023 is the longest text that fits the buffer with its terminator. A "(none)" set is not
           published: mod_set stays empty, which nph_room_mods_ready treats as nothing to match. */
        if (n >= 1 && n <= 1023 && !is_none(text) &&
            nph_mods_published_form(text, caps->mod_set, sizeof caps->mod_set) < 0)
            fprintf(stderr,
                    "netplay: mod set too long to publish; guests will be asked to match it at launch instead\n");
    }
    if (caps->mod_plan_count == 0) {
        fprintf(stderr, "netplay: publishing mod plan (none) - vanilla match\n");
        return;
    }
    fprintf(stderr,
            "netplay: publishing mod plan (%d package(s)) - peers may join without these, but the match will not "
            "start until they have them\n",
            caps->mod_plan_count);
    for (int i = 0; i < caps->mod_plan_count; ++i)
        fprintf(stderr, "netplay:   requires %s@%s [%s]\n", caps->mod_plan[i].id, caps->mod_plan[i].ver,
                caps->mod_plan[i].files);
}

void nph_mods_fill_lan(KNetLanLobby* room) {
    const RovezoNetplayModOps* m = nph_mods_ops();
    room->mod_set[0] = '\0';
    if (!m) return;
    allow(NULL);
    if (!m->mod_set) return;
    char text[sizeof room->mod_set] = "";
    int n = m->mod_set(m->context, text, (int)sizeof text);
    text[sizeof text - 1] = '\0';
    /* A set that is too long or could not be read gets a marker instead of an empty text, because
       an empty text would tell guests that no mods are needed. */
    if (n > NPH_MODS_SET_MAX || n < 0)
        nph_copy(room->mod_set, sizeof room->mod_set, "(plan-too-large)");
    else if (n > 0)
        nph_mods_lan_form(text, room->mod_set, sizeof room->mod_set);
}

/* For a LAN room the result is one static buffer that the next call overwrites, so use it at once.
   NULL means there is no room with valid caps, and an active four-seat room also gives NULL. */
const KNetLobbyMatchCaps* nph_mods_room_caps(void) {
    static KNetLobbyMatchCaps lan;
    if (nph_in_lan_room()) {
        /* A same-machine guest's record is the room file's copy (the
         * joiner sync reads it every pump). */
        const KNetLanLobby* room = &g_nph.lan_room;
        memset(&lan, 0, sizeof lan);
        lan.valid = 1;
        lan.input_delay = room->input_delay;
        lan.input_prediction = room->prediction;
        lan.rollback = room->rollback;
        nph_copy(lan.mod_set, sizeof lan.mod_set, room->mod_set);
        lan.mod_plan_count = nph_mods_plan_from_set(lan.mod_set, lan.mod_plan, KNET_LOBBY_MOD_PLAN_MAX);
        return &lan;
    }
    if (!nph_mods_online_room()) return NULL;
    const KNetLobbyMatchCaps* caps = NPH_ON0(match_caps, NULL);
    return caps && caps->valid ? caps : NULL;
}

/* Returns 1 when the launch may go on, which includes missing caps and an empty set. On 0 the
   error text is already set, and rovezo_room_mods_launch_refusal reads it to pick its code. */
int nph_room_mods_ready(const KNetLobbyMatchCaps* caps) {
    if (!caps || !caps->mod_set[0]) return 1;
    const RovezoNetplayModOps* m = nph_mods_ops();
    if (!m || !m->check_mod_set) {
        /* A vanilla host with a mod runtime still sends "(none)": nothing
         * to match. */
        if (!nph_mods_names_mods(caps->mod_set)) return 1;
        nph_set_error("mods_unsupported");
        return 0;
    }
    char form[NPH_MODS_SET_MAX + 3], reason[160] = "";
    nph_mods_check_form(caps->mod_set, form, sizeof form);
    if (m->check_mod_set(m->context, form, reason, (int)sizeof reason) == 0) return 1;
    nph_set_error("mod_set_mismatch");
    return 0;
}

void nph_mods_sync_step(void) {
    const RovezoNetplayModOps* m = nph_mods_ops();
    if (!m) return;
    const int lan_guest = g_nph.joined_lan && !g_nph.hosting_lan;
    const int online = nph_mods_online_room();
    /* A host, or a player in no room, has nothing to adopt. Forgetting the adopted set here lets
       the same set be applied again in a later room. */
    if (g_nph.hosting_lan || (!lan_guest && (!online || NPH_ON0(is_host, 0)))) {
        g_nph_mods.adopted[0] = '\0';
        if (!online) allow(NULL);
        return;
    }
    const KNetLobbyMatchCaps* caps = nph_mods_room_caps();
    if (!caps) return;
    allow(caps->mod_cosmetic_allow);
    if (!caps->mod_set[0] || strcmp(caps->mod_set, g_nph_mods.adopted) == 0) return;
    char form[NPH_MODS_SET_MAX + 3], reason[160] = "";
    nph_mods_check_form(caps->mod_set, form, sizeof form);
    /* If the local mods already match, nothing is applied and the set is not recorded as adopted. */
    if (m->check_mod_set && m->check_mod_set(m->context, form, reason, (int)sizeof reason) == 0) return;
    /* Recorded before the attempt, so a set that cannot be applied is tried once and not on each
       step. A different set from the host is tried afresh. */
    nph_copy(g_nph_mods.adopted, sizeof g_nph_mods.adopted, caps->mod_set);
    reason[0] = '\0';
    int rc = m->apply_mod_set ? m->apply_mod_set(m->context, form, reason, (int)sizeof reason) : -1;
    reason[sizeof reason - 1] = '\0';
    if (rc != 0) {
        fprintf(stderr, "netplay: cannot match the host's mod set: %s\n", reason[0] ? reason : "(no reason given)");
        return;
    }
    fprintf(stderr, "netplay: matched the host's mod configuration:\n%s", form);
    /* Ready is set only in an online room, and only after the host's set was applied. */
    if (online) NPH_DO(set_ready, 1);
}

void nph_mods_host_watch_step(void) {
    const RovezoNetplayModOps* m = nph_mods_ops();
    if (!m || !m->mod_set) return;
    if (!g_nph.hosting_lan && !nph_mods_online_host()) {
        /* Clearing this while not hosting makes the first step in the next hosted room see a
           change and publish. */
        g_nph_mods.published[0] = '\0';
        return;
    }
    char text[sizeof g_nph_mods.published] = "";
    int n = m->mod_set(m->context, text, (int)sizeof text);
    text[sizeof text - 1] = '\0';
    if (n < 1 || n > 1023 || strcmp(text, g_nph_mods.published) == 0) return;
    /* Both buffers have the same size, so the whole array is copied, terminator included. It is
       stored before the push, so one change leads to one push. */
    memcpy(g_nph_mods.published, text, sizeof text);
    fprintf(stderr, "netplay: mod configuration changed - republishing to the lobby\n");
    cb_push_match_caps(NULL);
}

/* Returns NULL when the launch may go on, otherwise an error key. The optional reason points to
   static text that the caller must not free, and it is NULL when there is no refusal. */
const char* rovezo_room_mods_launch_refusal(const KNetLobbyMatchCaps* caps, const char** reason) {
    static const char* const unsupported = "the host requires mods and this build has no mod support";
    static const char* const mismatch = "the host's mod configuration could not be matched";
    if (reason) *reason = NULL;
    if (!caps) return NULL;
    if (!nph_mods_ops() && (caps->mod_plan_count > 0 || nph_mods_names_mods(caps->mod_set))) {
        nph_set_error("mods_unsupported");
        if (reason) *reason = unsupported;
        return "mods_unsupported";
    }
    /* One last sync gives a guest the chance to adopt a set the host changed late, before the
       check below decides. */
    nph_mods_sync_step();
    if (nph_room_mods_ready(caps)) return NULL;
    if (reason) *reason = mismatch;
    return strcmp(g_nph.runtime_error, "mods_unsupported") == 0 ? "mods_unsupported" : "mod_set_mismatch";
}
