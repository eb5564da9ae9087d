/* The four-seat LAN room's state: open in the current role, the service,
 * the room file row, the withdraw step, the reset, and the launch fill. */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "net/chat_filter/knet_chat_filter.h"
#include "net/lan_lobby/knet_lan_lobby_file.h"
#include "runtime/files/rovezo_atomic_file.h"
#include "net/netplay_iface/netplay_entries.h"
#include "net/netplay_iface/room_mods.h"

/* Runs the four-seat room from open to launch around the shared record g_nph.r4. Each service pass
   pumps the peer, copies its state into last, lets the host announce the room by file and beacon,
   and moves new chat into the ring. Because of that copy, readers still have a state after the
   peer is closed. Filling the launch stores the record, withdraws the announcement and closes the
   peer, so later calls are answered from the stored record. If a reopen is wanted, its step must
   succeed before the service runs again. */
#define ROOM4_HEADER "KNET_LAN_ROOM_4"

/* The texts are error keys for nph_set_error. Any code not listed, known or not, becomes
   "lan_room_failed". */
const char* nph_room_code_text(int code) {
    switch (code) {
        case -11: return "host_left";
        case -10: return "kicked";
        case -6: return "lan_room_timeout";
        case -4: return "version_mismatch";
        case -3: return "bad_password";
        case -2: return "lobby_full";
        default: return "lan_room_failed";
    }
}

/* The result is never a copy: it points into the peer or into last. Do not keep it across a close
   or reset. */
const KNetLanRoomState* nph_room4_state(void) {
    return g_nph.r4.peer ? knet_lan_room_state(g_nph.r4.peer) : &g_nph.r4.last;
}

/* A host opens from r4->last, so a reopened room starts from the last state seen. With report 0 a
   failure stays silent, which lets nph_room4_reopen_step retry without raising an error each time. */
int nph_room4_open(int report) {
    NphRoom4* r4 = &g_nph.r4;
    int rc;
    if (r4->host)
        rc = knet_lan_room_host_open(&r4->peer, r4->bind, &r4->last, r4->password);
    else
        rc = knet_lan_room_guest_open(&r4->peer, r4->bind, r4->endpoint, nph_game(), nph_version(), r4->password,
                                      nph_local_name("Player"), g_nph.cfg.lan_room_seats);
    if (rc != 0 && report) nph_set_error(nph_room_code_text(rc));
    return rc;
}

static void read_line(FILE* f, char* out, size_t size) {
    out[0] = '\0';
    if (!fgets(out, (int)size, f)) {
        out[0] = '\0';
        return;
    }
    /* Cuts at the first CR or LF, and leaves a last line without a line ending as it is. */
    out[strcspn(out, "\r\n")] = '\0';
}

/* "%d %d %d" without the overflow a scanf of a foreign file could hit. */
static int read_counts(const char* text, int* a, int* b, int* c) {
    int* outs[3] = {a, b, c};
    const char* p = text;
    for (int i = 0; i < 3; ++i) {
        char* end = NULL;
        /* strtol sets errno on overflow but does not clear it on success, so an old value would
           look like a failure. */
        errno = 0;
        long v = strtol(p, &end, 10);
        /* Rejects a missing number, an overflow of long and, where long is wider, a value that
           does not fit an int. "2 4 0" yields all three, while "2 x" fails at the second. */
        if (end == p || errno != 0 || v < INT_MIN || v > INT_MAX) return 0;
        *outs[i] = (int)v;
        p = end;
    }
    return 1;
}

/* Reads six lines in the order write_room_file writes them and returns 1 only for a joinable room
   of this game and version. The row is cleared first, so a missing or rejected file leaves it
   empty. */
int nph_room4_index(RovezoLauncherCNetplayLobby* out) {
    memset(out, 0, sizeof *out);
    FILE* f = fopen(nph_lan_path(), "rb");
    if (!f) return 0;
    char header[32], endpoint[66], game[66], version[34], name[98];
    int occupied = 0, seats = 0, password = 0;
    read_line(f, header, sizeof header);
    read_line(f, endpoint, sizeof endpoint);
    read_line(f, game, sizeof game);
    read_line(f, version, sizeof version);
    read_line(f, name, sizeof name);
    char counts[64];
    read_line(f, counts, sizeof counts);
    fclose(f);
    /* The header check turns away a file of another kind at the same path. The counts must make
       sense too: 3 of 4 passes, while 0 of 4, 3 of 2 and 1 of 5 are refused. */
    if (!read_counts(counts, &occupied, &seats, &password) || strcmp(header, ROOM4_HEADER) != 0 || strcmp(game, nph_game()) != 0 ||
        strcmp(version, nph_version()) != 0 || seats < 2 || seats > 4 || occupied < 1 || occupied > seats)
        return 0;
    /* The endpoint is cut to 35 characters, and nph_room4_unpublish cuts it the same way. If the
       two differed, a host would not recognise its own long endpoint and would leave the file
       behind. */
    snprintf(out->id, sizeof out->id, "lr4:%.35s", endpoint);
    snprintf(out->name, sizeof out->name, "LAN - %.57s", name);
    nph_copy(out->game, sizeof out->game, game);
    nph_copy(out->version, sizeof out->version, version);
    out->players = occupied;
    out->seats = seats;
    out->has_password = password != 0;
    out->latency_ms = -1;
    return 1;
}

/* Deletes the room file only when it still holds this host's own room. */
void nph_room4_unpublish(void) {
    NphRoom4* r4 = &g_nph.r4;
    if (r4->host) {
        /* The lock spans both the comparison and the delete, so another writer that takes it
           cannot put its room there in between. */
        int lock = knet_lan_lobby_lock(nph_lan_path());
        RovezoLauncherCNetplayLobby row;
        char own[40];
        snprintf(own, sizeof own, "lr4:%.35s", r4->endpoint);
        if (nph_room4_index(&row) && strcmp(row.id, own) == 0) unlink(nph_lan_path());
        if (lock >= 0) knet_lan_lobby_unlock(lock);
    }
    knet_lan_beacon_close(&r4->beacon);
    /* Forgetting the published revision makes a later publish write the file again. */
    r4->published = 0;
}

void nph_room4_reset(void) {
    NphRoom4* r4 = &g_nph.r4;
    /* The order matters: withdrawing needs the host flag and endpoint, and closing needs the peer
       pointer, all of which the memset wipes. */
    nph_room4_unpublish();
    knet_lan_room_close(&r4->peer);
    memset(r4, 0, sizeof *r4);
    /* -1 equals neither answer of the gate, so the first nph_room4_gate call in a new room always
       counts as a change. */
    r4->gate_ready = -1;
}

static int occupied_seats(const KNetLanRoomState* st) {
    int n = 0;
    for (uint32_t s = 0; s < st->seat_count && s < KNET_LAN_ROOM_SEATS; ++s) n += st->seats[s].member_id != 0;
    return n;
}

/* The whole file replaced at once under the LAN lobby lock: a lister never
 * reads half a room and a two-seat writer's change is not lost. */
static void write_room_file(const KNetLanRoomState* st) {
    char text[512];
    int n = snprintf(text, sizeof text, ROOM4_HEADER "\n%s\n%s\n%s\n%s\n%d %d %d\n", st->host_endpoint, st->game,
                     st->version, st->room_name, occupied_seats(st), (int)st->seat_count,
                     g_nph.r4.password[0] ? 1 : 0);
    /* snprintf returns the length it needed, so a result at or above the buffer size means the
       text was cut. Nothing is written then. */
    if (n < 0 || (size_t)n >= sizeof text) return;
    int lock = knet_lan_lobby_lock(nph_lan_path());
    if (lock < 0) return;
    /* The revision is recorded only after a successful store. If the lock or the store fails, the
       next publish tries again. */
    if (rovezo_atomic_file_store_private(nph_lan_path(), text, (size_t)n)) g_nph.r4.published = st->revision;
    knet_lan_lobby_unlock(lock);
}

/* Runs on each service pass of the host until the match has started. The file is written only for
   a new revision, while the beacon is opened on first need and ticked on each pass that gets that
   far. */
void nph_room4_publish(void) {
    NphRoom4* r4 = &g_nph.r4;
    if (!r4->host || !r4->peer) return;
    const KNetLanRoomState* st = knet_lan_room_state(r4->peer);
    if (st->started) return;
    if (st->revision != r4->published) write_room_file(st);
    if (!r4->beacon && knet_lan_beacon_publish_open(&r4->beacon, KNET_LAN_BEACON_PORT) != 0) return;
    KNetLanBeaconRoom b;
    nph_beacon_room_fill(&b, "lr4:", st->host_endpoint, st->game, st->version, st->room_name);
    b.has_password = r4->password[0] ? 1 : 0;
    b.players = occupied_seats(st);
    b.max_players = (int32_t)st->seat_count;
    /* Handing the room over re-arms the publisher: only a changed room is
     * handed over, so it goes out once a second. */
    if (memcmp(&b, &r4->beacon->announced, sizeof b) != 0 && knet_lan_beacon_publish_set_room(r4->beacon, &b) != 0)
        return;
    knet_lan_beacon_publish_tick(r4->beacon);
}

static void take_chat(void) {
    NphRoom4* r4 = &g_nph.r4;
    char key[16] = "lan:00000000";
    int local = knet_lan_room_local_slot(r4->peer);
    /* Must match the form of sender_key for is_local to work: the member id as eight hex digits,
       so id 26 gives "lan:0000001a". */
    if (local >= 0 && local < KNET_LAN_ROOM_SEATS) snprintf(key, sizeof key, "lan:%08x", r4->last.seats[local].member_id);
    KNetLanChatLine line;
    while (knet_lan_room_take_chat(r4->peer, &line) == 1) {
        /* A full ring drops its oldest line by moving the head on one slot, and the new line then
           takes the freed slot. */
        if (r4->chat_count == NPH_CHAT_RING) {
            r4->chat_head = (r4->chat_head + 1) % NPH_CHAT_RING;
            --r4->chat_count;
        }
        RovezoLauncherCNetplayChat* row = &r4->chat[(r4->chat_head + r4->chat_count) % NPH_CHAT_RING];
        memset(row, 0, sizeof *row);
        nph_copy(row->name, sizeof row->name, line.sender_name);
        knet_chat_filter_copy(line.text, row->text, sizeof row->text);
        row->is_local = strcmp(line.sender_key, key) == 0;
        /* The sequence keeps rising when old lines drop out, so it tells new lines apart even
           while chat_count stays at its limit. */
        row->sequence = ++r4->chat_sequence;
        ++r4->chat_count;
    }
}

void nph_room4_service(void) {
    NphRoom4* r4 = &g_nph.r4;
    if (!r4->peer) return;
    int rc = knet_lan_room_pump(r4->peer);
    /* A failed pump returns before the copy below, so last keeps the state of the last good pump. */
    if (rc < 0) {
        nph_set_error(nph_room_code_text(rc));
        return;
    }
    r4->last = *knet_lan_room_state(r4->peer);
    nph_room4_publish();
    if (r4->start_configuration != 0) {
        /* A start deferred by room4_start ends in one of three ways: the roster changed, the time
           ran out, or everybody is ready. The pending mark is cleared before the start call, so it
           is tried once. */
        if (r4->last.roster_revision != r4->start_configuration || knet_os_monotonic_ms() >= r4->start_deadline) {
            r4->start_configuration = 0;
            nph_set_error("peer_not_ready");
        } else if (knet_lan_room_all_ready(r4->peer)) {
            r4->start_configuration = 0;
            rc = knet_lan_room_start(r4->peer);
            if (rc < 0) nph_set_error(nph_room_code_text(rc));
        }
    }
    take_chat();
}

/* 1 when the service may run after the reopening step. */
int nph_room4_reopen_step(void) {
    NphRoom4* r4 = &g_nph.r4;
    if (!r4->reopen || r4->peer) return 1;
    uint64_t now = knet_os_monotonic_ms();
    /* The deadline is tested before the retry time, so an expired reopen ends at once with an
       error. Until then a failed attempt waits 250 ms before the next one. */
    if (now >= r4->reopen_deadline) {
        r4->reopen = 0;
        nph_set_error("lan_room_timeout");
        return 0;
    }
    if (now < r4->reopen_next) return 0;
    if (nph_room4_open(0) != 0) {
        r4->reopen_next = now + 250u;
        return 0;
    }
    r4->reopen = 0;
    return 1;
}

int room4_fill_launch(void* ctx, RovezoLauncherCNetplayLaunch* out) {
    NphRoom4* r4 = &g_nph.r4;
    if (!r4->active) return cb_fill_launch(ctx, out);
    if (!out) return 0;
    /* The first successful call closes the peer, so repeated calls can only be answered from this
       stored record. */
    if (r4->launch.valid) {
        memcpy(out, &r4->launch, sizeof *out);
        return 1;
    }
    if (!r4->peer || knet_lan_room_launch_ready(r4->peer) != 1) return 0;
    const KNetLanRoomState* st = knet_lan_room_state(r4->peer);
    int local = knet_lan_room_local_slot(r4->peer);
    if (!nph_variant_known(st->session_variant) || local < 0) return 0;
    if (!g_nph.cfg.mods && nph_mods_names_mods(st->mod_plan)) {
        nph_set_error("mods_unsupported");
        return 0;
    }
    int32_t seats[KNET_LAN_ROOM_SEATS];
    int n = 0;
    /* Packs the occupied seat numbers without gaps: with seats 0, 2 and 3 taken the list is 0, 2,
       3 and n is 3. l->seats still holds the room size and l->players holds n. */
    for (uint32_t s = 0; s < st->seat_count && s < KNET_LAN_ROOM_SEATS; ++s)
        if (st->seats[s].member_id != 0) seats[n++] = (int32_t)s;
    RovezoNetplaySlotPlan plan;
    rovezo_netplay_plan_session_slots(seats, n, (int)st->host_seat, local, r4->host, &plan);
    RovezoLauncherCNetplayLaunch* l = &r4->launch;
    memset(l, 0, sizeof *l);
    l->valid = 1;
    l->seat = plan.local_slot;
    l->engine_mode = g_nph.cfg.engine_mode;
    nph_copy(l->bind_endpoint, sizeof l->bind_endpoint, r4->bind);
    /* Only a guest has a peer endpoint to dial; a host's field stays empty from the memset. */
    if (!r4->host) nph_copy(l->peer_endpoint, sizeof l->peer_endpoint, r4->endpoint);
    l->input_delay = st->input_delay;
    l->prediction = st->prediction;
    l->rollback = st->rollback ? 1 : 0;
    l->session_variant = st->session_variant;
    l->seats = (int32_t)st->seat_count;
    l->players = n;
    l->session_id = st->launch_id;
    l->has_slot_map = 1;
    l->slot_mask = plan.slot_mask;
    memcpy(l->slot_seats, plan.slot_seat, sizeof l->slot_seats);
    l->spare_slot_seat = plan.spare;
    l->host_carries = 1;
    /* st belongs to the peer, so the state has to be copied before the close below. */
    r4->last = *st;
    nph_room4_unpublish();
    knet_lan_room_close(&r4->peer);
    memcpy(out, l, sizeof *out);
    return 1;
}
