/* The room's package list with each package's local state, downloading
 * missing packages from the host one after another, the offer of installed
 * packages a guest announces, and automatch's mod gate. */
#include <stdio.h>
#include <string.h>

#include "net/netplay_iface/room_mods_internal.h"

/* Joins the room's mod plan with what the mod runtime reports as installed, giving rows the menus
   can show and a guest can fetch from. Listing and counting missing rows and filling the queue all
   go through fill_row, fed with caps its callers take once. The download queue and the last
   announced offer live in g_nph_mods: nph_mods_download_all fills the queue, and repeated calls of
   nph_mods_download_step empty it one request at a time. A null lobby entry yields the fallback
   given to LOBBY_DO. */
#define LOBBY_DO(fn, fallback, ...) (g_nph_mods.lobby.fn ? g_nph_mods.lobby.fn(__VA_ARGS__) : (fallback))

static const char* in_flight(void) {
    const char* id = g_nph_mods.lobby.mod_in_flight ? g_nph_mods.lobby.mod_in_flight() : NULL;
    return id ? id : "";
}

int rovezo_room_mods_offer_rows(KNetLobbyModPkg* out, int capacity, void* context) {
    (void)context;
    const RovezoNetplayModOps* m = nph_mods_ops();
    if (!out || capacity <= 0 || !m || !m->list_offers) return 0;
    /* Taken at full plan size whatever the caller's capacity, so duplicate ids fall out before the
       limit counts: offers A, A, B with capacity 2 still give A and B. The first row for an id
       wins, whatever the later one's version. */
    KNetLobbyModPkg offered[KNET_LOBBY_MOD_PLAN_MAX];
    memset(offered, 0, sizeof offered);
    int n = m->list_offers(m->context, offered, KNET_LOBBY_MOD_PLAN_MAX);
    if (n > KNET_LOBBY_MOD_PLAN_MAX) n = KNET_LOBBY_MOD_PLAN_MAX;
    int rows = 0;
    for (int i = 0; i < n && rows < capacity; ++i) {
        KNetLobbyModPkg* p = &offered[i];
        p->id[sizeof p->id - 1] = p->ver[sizeof p->ver - 1] = '\0';
        int seen = 0;
        for (int k = 0; k < rows && !seen; ++k) seen = strcmp(out[k].id, p->id) == 0;
        if (seen) continue;
        KNetLobbyModPkg* row = &out[rows++];
        memset(row, 0, sizeof *row);
        nph_copy(row->id, sizeof row->id, p->id);
        nph_copy(row->ver, sizeof row->ver, p->ver);
        if (m->offer_files) {
            m->offer_files(m->context, p, row->missing_files, (int)sizeof row->missing_files);
            row->missing_files[sizeof row->missing_files - 1] = '\0';
        }
    }
    return rows;
}

void nph_mods_reannounce_step(void) {
    if (!nph_mods_online_room()) {
        /* Forgetting the announcement here makes the next room get one even if the offer text is
           the same. */
        g_nph_mods.announced = 0;
        return;
    }
    const RovezoNetplayModOps* m = nph_mods_ops();
    if (!m || !m->offer_files || NPH_ON0(is_host, 0) || NPH_ON0(local_is_spectator, 0)) return;
    /* Counts only the pumps that reach this point, so the runtime is asked for its files on every
       60th of them and not on each. */
    if (++g_nph_mods.announce_pumps % 60 != 0) return;
    KNetLobbyModPkg rows[KNET_LOBBY_MOD_PLAN_MAX];
    int n = rovezo_room_mods_offer_rows(rows, KNET_LOBBY_MOD_PLAN_MAX, NULL);
    char text[NPH_MODS_OFFER_TEXT] = "";
    size_t used = 0;
    for (int i = 0; i < n; ++i) {
        /* The two array sizes already include a terminator each, so with 2 more there is room for
           the colon, the semicolon and the closing zero without a cut. */
        char piece[sizeof rows[i].id + sizeof rows[i].missing_files + 2];
        int w = snprintf(piece, sizeof piece, "%s:%s;", rows[i].id, rows[i].missing_files);
        if (w < 0 || used + (size_t)w > sizeof text - 1) break;
        memcpy(text + used, piece, (size_t)w + 1);
        used += (size_t)w;
    }
    /* The flag, not the text, tells whether this room has had an announcement: with nothing
       installed the text is "", which would equal an offer never filled in. */
    if (g_nph_mods.announced) {
        if (strcmp(text, g_nph_mods.offer) == 0) return;
        fprintf(stderr, "netplay: mod files changed; re-announcing the offer\n");
    }
    /* Sends the ready state back unchanged; the point is the request itself, which carries the
       offer along. */
    NPH_DO(set_ready, NPH_ON0(local_ready, 0));
    g_nph_mods.announced = 1;
    memcpy(g_nph_mods.offer, text, sizeof text);
}

int rovezo_room_mods_need_row(const KNetLobbyModPkg* pkg, RovezoLauncherCNetplayNeedMod* out) {
    if (!out) return 0;
    memset(out, 0, sizeof *out);
    if (!pkg) return 0;
    nph_copy(out->id, sizeof out->id, pkg->id);
    nph_copy(out->version, sizeof out->version, pkg->ver);
    nph_copy(out->name, sizeof out->name, pkg->name[0] ? pkg->name : pkg->id);
    return 1;
}

int nph_mods_count(void) {
    const KNetLobbyMatchCaps* caps = nph_mods_room_caps();
    if (!caps) return 0;
    return caps->mod_plan_count < 0                          ? 0
           : caps->mod_plan_count > KNET_LOBBY_MOD_PLAN_MAX ? KNET_LOBBY_MOD_PLAN_MAX
                                                             : caps->mod_plan_count;
}

/* One plan row with its local state, from caps already taken. */
static int fill_row(const KNetLobbyMatchCaps* caps, int index, RovezoLauncherCNetplayRoomMod* out) {
    memset(out, 0, sizeof *out);
    int count = caps ? caps->mod_plan_count : 0;
    if (count > KNET_LOBBY_MOD_PLAN_MAX) count = KNET_LOBBY_MOD_PLAN_MAX;
    if (index < 0 || index >= count) return 0;
    const KNetLobbyModPkg* p = &caps->mod_plan[index];
    nph_copy(out->id, sizeof out->id, p->id);
    nph_copy(out->version, sizeof out->version, p->ver);
    nph_copy(out->plan_files, sizeof out->plan_files, p->files);
    nph_copy(out->name, sizeof out->name, p->name[0] ? p->name : out->id);
    nph_mods_set_files(caps->mod_set, out->id, out->set_files, sizeof out->set_files);
    const RovezoNetplayModOps* m = nph_mods_ops();
    if (!m || !m->installed) {
        nph_copy(out->note, sizeof out->note, "this build has no mod support");
        return 1;
    }
    char name[64] = "";
    /* Asked without a version first, so that another installed version still counts. A name the
       runtime knows replaces the host's. */
    int have = m->installed(m->context, out->id, NULL, name, (int)sizeof name);
    name[sizeof name - 1] = '\0';
    if (name[0]) nph_copy(out->name, sizeof out->name, name);
    if (have < 1) {
        nph_copy(out->note, sizeof out->note, "not installed");
        return 1;
    }
    out->installed = 1;
    char other[64] = "";
    /* Only a plain 0 for the exact version sets the note. With 1.2 in the plan and 1.1 installed,
       the first query answers 1 and this one 0, so the row stays installed and the note names 1.2. */
    if (out->version[0] && m->installed(m->context, out->id, out->version, other, (int)sizeof other) == 0)
        snprintf(out->note, sizeof out->note, "host runs %s; you have another version", out->version);
    return 1;
}

int nph_mods_get(int index, RovezoLauncherCNetplayRoomMod* out) {
    if (!out) return 0;
    return fill_row(nph_mods_room_caps(), index, out);
}

/* The note's wording is the flag, so it must stay equal to the one fill_row writes. A row with
   another version installed, or a build without mod support, does not count as missing. */
static int row_missing(const RovezoLauncherCNetplayRoomMod* row) { return strcmp(row->note, "not installed") == 0; }

int nph_mods_missing(void) {
    const KNetLobbyMatchCaps* caps = nph_mods_room_caps();
    int missing = 0;
    RovezoLauncherCNetplayRoomMod row;
    for (int i = 0; fill_row(caps, i, &row); ++i) missing += row_missing(&row);
    return missing;
}

int nph_mods_can_download(void) {
    const RovezoNetplayModOps* m = nph_mods_ops();
    if (!m || !m->install_mod || nph_in_lan_room() || !nph_mods_online_room() || NPH_ON0(is_host, 0)) return 0;
    const char* host = LOBBY_DO(host_player_id, NULL);
    return host && host[0] ? 1 : 0;
}

int nph_mods_queue_length(void) { return g_nph_mods.dl_n; }

void nph_mods_download_step(void) {
    NphMods* d = &g_nph_mods;
    if (d->dl_next >= d->dl_n || in_flight()[0]) return;
    const int at = d->dl_next++;
    const int rc = LOBBY_DO(mod_request, -1, d->dl_id[at], d->dl_ver[at]);
    if (rc == 0) {
        fprintf(stderr, "netplay: download-all %d/%d: %s\n", at + 1, d->dl_n, d->dl_id[at]);
    } else if (rc == -2) {
        /* -2 keeps the entry: the index steps back, so the same package is asked for again on the
           next step. */
        d->dl_next = at;
        return;
    } else {
        fprintf(stderr, "netplay: download-all stopped at %s\n", d->dl_id[at]);
        d->dl_n = d->dl_next = 0;
        return;
    }
    /* Emptied once the last request is accepted, while that transfer may still be running. With 3
       entries dl_next goes 1, 2, 3 and then both counters fall to 0. */
    if (d->dl_next >= d->dl_n) d->dl_n = d->dl_next = 0;
}

int nph_mods_download_all(void) {
    if (!nph_mods_can_download()) return -1;
    NphMods* d = &g_nph_mods;
    d->dl_n = d->dl_next = 0;
    const KNetLobbyMatchCaps* caps = nph_mods_room_caps();
    RovezoLauncherCNetplayRoomMod row;
    /* The queue limit is tested first; missing rows past the 16th wait for another call. Ids and
       versions are copied, so a later change of the caps doesn't alter the queue. */
    for (int i = 0; d->dl_n < NPH_MODS_QUEUE_MAX && fill_row(caps, i, &row); ++i) {
        if (!row_missing(&row)) continue;
        nph_copy(d->dl_id[d->dl_n], sizeof d->dl_id[0], row.id);
        nph_copy(d->dl_ver[d->dl_n], sizeof d->dl_ver[0], row.version);
        ++d->dl_n;
    }
    if (d->dl_n == 0) return -1;
    fprintf(stderr, "netplay: downloading all %d missing mod(s) from the host\n", d->dl_n);
    if (!in_flight()[0]) nph_mods_download_step();
    return 0;
}

int nph_mods_download_one(int index) {
    if (!nph_mods_can_download()) return -1;
    const KNetLobbyMatchCaps* caps = nph_mods_room_caps();
    if (!caps || index < 0 || index >= caps->mod_plan_count || index >= KNET_LOBBY_MOD_PLAN_MAX) return -1;
    return LOBBY_DO(mod_request, -1, caps->mod_plan[index].id, caps->mod_plan[index].ver);
}

int nph_mods_progress_one(int index) {
    const KNetLobbyMatchCaps* caps = nph_mods_room_caps();
    if (!caps || index < 0 || index >= caps->mod_plan_count || index >= KNET_LOBBY_MOD_PLAN_MAX) return -1;
    const char* id = in_flight();
    /* Matched by id alone; rows other than the running transfer's answer -1. */
    if (!id[0] || strcmp(id, caps->mod_plan[index].id) != 0) return -1;
    return LOBBY_DO(mod_progress, -1);
}

int rovezo_room_mods_automatch_gate(const char* ruleset_id, const char* allowance, char* reason, size_t reason_size,
                                    char* exempt, size_t exempt_size) {
    if (reason && reason_size) reason[0] = '\0';
    if (exempt && exempt_size) exempt[0] = '\0';
    const RovezoNetplayModOps* m = nph_mods_ops();
    if (m) {
        if (m->set_cosmetic_allow) m->set_cosmetic_allow(m->context, allowance ? allowance : "");
        char name[256] = "";
        if (m->unapproved) m->unapproved(m->context, name, (int)sizeof name);
        name[sizeof name - 1] = '\0';
        name[strcspn(name, "\r\n")] = '\0';
        if (name[0]) {
            if (reason && reason_size) snprintf(reason, reason_size, "%s is not on this queue's approved list", name);
            return -1;
        }
    }
    /* Asked even without a mod runtime, and after its own check, so an unapproved mod's name takes
       precedence as the reason. */
    if (g_nph.cfg.automatch_check) {
        char why[256] = "";
        if (g_nph.cfg.automatch_check(g_nph.cfg.context, ruleset_id, why, (int)sizeof why) != 0) {
            why[sizeof why - 1] = '\0';
            if (reason && reason_size) nph_copy(reason, reason_size, why[0] ? why : "Turn off sim-affecting mods to queue");
            return -1;
        }
    }
    if (m && m->mod_exempt) {
        char list[1024] = "";
        m->mod_exempt(m->context, list, (int)sizeof list);
        list[sizeof list - 1] = '\0';
        /* A list over 767 characters is refused and not cut, as a cut list would leave out
           exemptions. The larger buffer lets the excess be seen. */
        if (strlen(list) > 767) {
            if (reason && reason_size)
                nph_copy(reason, reason_size, "too many mod exemptions to declare to the server");
            return -1;
        }
        if (exempt && exempt_size) nph_copy(exempt, exempt_size, list);
    }
    return 0;
}
