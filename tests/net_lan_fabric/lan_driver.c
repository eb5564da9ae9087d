/* A small driver of the beacon and the room API for the namespace tests:
 *   beacon-publish SECONDS ID ENDPOINT      prints "first_send MS" and "sends N"
 *   beacon-listen SECONDS ID                prints "heard MS ENDPOINT" and "datagrams N"
 *   room-host BIND SEATS KICK_NAME           runs the room to its launch
 *   room-member HOST_ENDPOINT NAME ROLE      ROLE: plain, move or rejoin
 * Each ends 0 on success and prints "launch ID" for a room. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "net/lan_beacon/knet_lan_beacon.h"
#include "net/lan_room/knet_lan_room.h"

static void idle(void) { knet_os_sleep_micros(5000); }

/* A room run ends when it stops moving on, not at a fixed time: a loaded
 * machine slows every step down, so the run may take as long as its room
 * keeps changing (up to a cap far above an idle machine's seconds), and
 * ends once nothing has changed for kStallMs. */
enum { kStallMs = 30000, kCapMs = 300000 };

typedef struct Progress {
    uint64_t start, last, mark;
} Progress;

static Progress progress_begin(void) {
    const uint64_t now = knet_os_monotonic_ms();
    Progress p = {now, now, 0};
    return p;
}

/* mark: what the run has reached so far; a new value is progress. */
static void progress_note(Progress* p, uint64_t mark) {
    if (mark == p->mark) return;
    p->mark = mark;
    p->last = knet_os_monotonic_ms();
}

static int progress_alive(const Progress* p) {
    const uint64_t now = knet_os_monotonic_ms();
    return now - p->last < kStallMs && now - p->start < kCapMs;
}

static int beacon_publish(int seconds, const char* id, const char* endpoint) {
    KNetLanBeacon* b = NULL;
    if (knet_lan_beacon_publish_open(&b, 0) != 0) return 2;
    KNetLanBeaconRoom room;
    memset(&room, 0, sizeof room);
    snprintf(room.id, sizeof room.id, "%s", id);
    snprintf(room.endpoint, sizeof room.endpoint, "%s", endpoint);
    snprintf(room.game, sizeof room.game, "TOVA");
    snprintf(room.version, sizeof room.version, "1.0");
    snprintf(room.name, sizeof room.name, "Fabric room");
    room.players = 1;
    room.max_players = 4;
    if (knet_lan_beacon_publish_set_room(b, &room) != 0) return 3;
    const uint64_t end = knet_os_monotonic_ms() + (uint64_t)seconds * 1000;
    int sends = 0;
    while (knet_os_monotonic_ms() < end) {
        const uint64_t before = b->next_send_ms;
        if (knet_lan_beacon_publish_tick(b) != 0) return 4;
        if (b->next_send_ms != before) {
            if (sends++ == 0) printf("first_send %llu\n", (unsigned long long)knet_os_monotonic_ms());
        }
        idle();
    }
    printf("sends %d\n", sends);
    knet_lan_beacon_close(&b);
    return 0;
}

static int beacon_listen(int seconds, const char* id) {
    KNetLanBeacon* b = NULL;
    if (knet_lan_beacon_listen_open(&b, 0) != 0) return 2;
    printf("listening %llu\n", (unsigned long long)knet_os_monotonic_ms());
    fflush(stdout);
    const uint64_t end = knet_os_monotonic_ms() + (uint64_t)seconds * 1000;
    int datagrams = 0, heard = 0;
    while (knet_os_monotonic_ms() < end) {
        datagrams += knet_lan_beacon_listen_pump(b);
        char endpoint[64];
        if (!heard && knet_lan_beacon_lookup(b, id, endpoint, sizeof endpoint)) {
            heard = 1;
            printf("heard %llu %s\n", (unsigned long long)knet_os_monotonic_ms(), endpoint);
            fflush(stdout);
        }
        idle();
    }
    printf("datagrams %d\n", datagrams);
    knet_lan_beacon_close(&b);
    return heard ? 0 : 5;
}

static int occupied(const KNetLanRoomState* s) {
    int n = 0;
    for (int i = 0; i < KNET_LAN_ROOM_SEATS; ++i) n += s->seats[i].member_id != 0;
    return n;
}

static int seat_named(const KNetLanRoomState* s, const char* name) {
    for (int i = 0; i < KNET_LAN_ROOM_SEATS; ++i)
        if (s->seats[i].member_id && strcmp(s->seats[i].name, name) == 0) return i;
    return -1;
}

static int drain_chat(KNetLanRoom* r) {
    KNetLanChatLine line;
    int n = 0;
    while (knet_lan_room_take_chat(r, &line)) ++n;
    return n;
}

/* The input delay the host sets once the kicked member is back. */
enum { kSettledDelay = 7 };

static int room_host(const char* bind, int seats, const char* kick_name) {
    KNetLanRoomState t;
    memset(&t, 0, sizeof t);
    snprintf(t.room_name, sizeof t.room_name, "Fabric room");
    snprintf(t.game, sizeof t.game, "TOVA");
    snprintf(t.version, sizeof t.version, "1.0");
    snprintf(t.host_endpoint, sizeof t.host_endpoint, "%s", bind);
    snprintf(t.seats[0].name, sizeof t.seats[0].name, "Host");
    t.seat_count = (uint32_t)seats;
    t.input_delay = 3;
    t.prediction = 8;
    KNetLanRoom* r = NULL;
    if (knet_lan_room_host_open(&r, bind, &t, "") != 0) return 2;
    int phase = 0, chats = 0, said = 0;
    Progress progress = progress_begin();
    while (progress_alive(&progress)) {
        const int rc = knet_lan_room_pump(r);
        if (rc < 0) {
            printf("host ended %d in phase %d\n", rc, phase);
            return 3;
        }
        const KNetLanRoomState* s = knet_lan_room_state(r);
        chats += drain_chat(r);
        progress_note(&progress, (uint64_t)s->revision << 8 | (uint64_t)phase << 4 | (uint64_t)chats);
        if (phase == 0 && occupied(s) == seats) {
            printf("seated %d\n", seats - 1);
            const int seat = seat_named(s, kick_name);
            if (seat < 0 || knet_lan_room_kick(r, seat) != 0) return 4;
            printf("kicked %s\n", kick_name);
            phase = 1;
        } else if (phase == 1 && occupied(s) == seats && seat_named(s, kick_name) >= 0) {
            printf("rejoined\n");
            /* The state stream carries the settings to every member however
             * many datagrams are lost: they say the roster is final. */
            if (knet_lan_room_set_caps(r, kSettledDelay, (int)s->rollback, s->prediction, s->session_variant,
                                       s->mod_plan) != 0)
                return 4;
            phase = 2;
        } else if (phase == 2) {
            if (!said && knet_lan_room_send_chat(r, "hello from Host") == 0) said = 1;
            if (occupied(s) == seats && knet_lan_room_all_ready(r) == 0) {
                int others_ready = 1;
                for (int i = 0; i < seats; ++i)
                    if ((uint32_t)i != s->host_seat && !(s->ready_mask & (1u << i))) others_ready = 0;
                if (others_ready) (void)knet_lan_room_set_ready(r, 1);
            }
            if (knet_lan_room_all_ready(r) && knet_lan_room_start(r) == 0) phase = 3;
        } else if (phase == 3) {
            if (!s->started && !r->start_armed) phase = 2;
            if (knet_lan_room_launch_ready(r)) {
                printf("launch %08x\n", (unsigned)s->launch_id);
                fflush(stdout);
                /* keep the stream up while members reach their 800 ms */
                const uint64_t until = knet_os_monotonic_ms() + 2500;
                while (knet_os_monotonic_ms() < until) {
                    (void)knet_lan_room_pump(r);
                    chats += drain_chat(r);
                    idle();
                }
                printf("chat %d\n", chats);
                knet_lan_room_close(&r);
                return 0;
            }
        }
        idle();
    }
    printf("host timed out in phase %d\n", phase);
    return 5;
}

/* The mover and the rejoiner meet through marks beside LAN_MARKS: the
 * rejoiner says it was kicked, the mover says it took the free seat. Under
 * loss and load no fixed pause orders them, and the room state a member
 * sees may jump straight past the full room. */
static void set_mark(const char* what) {
    const char* base = getenv("LAN_MARKS");
    if (!base) return;
    char path[512];
    snprintf(path, sizeof path, "%s.%s", base, what);
    FILE* f = fopen(path, "w");
    if (f) fclose(f);
}

static int has_mark(const char* what) {
    const char* base = getenv("LAN_MARKS");
    if (!base) return 1;
    char path[512];
    snprintf(path, sizeof path, "%s.%s", base, what);
    return access(path, F_OK) == 0;
}

static void wait_for_mark(const char* what) {
    const uint64_t until = knet_os_monotonic_ms() + 20000;
    while (!has_mark(what) && knet_os_monotonic_ms() < until) knet_os_sleep_micros(10000);
}

static int room_member(const char* host, const char* name, const char* role) {
    KNetLanRoom* r = NULL;
    if (knet_lan_room_guest_open(&r, "0.0.0.0:0", host, "TOVA", "1.0", "", name, 4) != 0) return 2;
    int moved = 0, kicked = 0, said = 0, chats = 0;
    uint32_t cy_first = 0;
    uint64_t last_ready = 0;
    Progress progress = progress_begin();
    while (progress_alive(&progress)) {
        const int rc = knet_lan_room_pump(r);
        /* A kick that comes before the member's first room state (its seat
         * lost on the way) is heard as the host refusing its join again as
         * stale: it was kicked all the same. */
        const int was_kicked = rc == KNET_LAN_ERR_KICKED || (rc == KNET_LAN_ERR_STALE && !r->joined);
        if (was_kicked && strcmp(role, "rejoin") == 0 && !kicked) {
            kicked = 1;
            printf("kicked\n");
            knet_lan_room_close(&r);
            set_mark("kicked");
            wait_for_mark("moved");  /* the mover takes the free seat first */
            if (knet_lan_room_guest_open(&r, "0.0.0.0:0", host, "TOVA", "1.0", "", name, 4) != 0) return 3;
            progress = progress_begin();
            continue;
        }
        if (rc < 0) {
            printf("member ended %d\n", rc);
            return 4;
        }
        chats += drain_chat(r);
        if (rc == 1) {
            idle();
            continue;
        }
        const KNetLanRoomState* s = knet_lan_room_state(r);
        const int mine = knet_lan_room_local_slot(r);
        progress_note(&progress, (uint64_t)s->revision << 8 | (uint64_t)(moved | said << 1) << 4 | (uint64_t)chats);
        if (strcmp(role, "move") == 0 && !moved && occupied(s) < (int)s->seat_count &&
            has_mark("kicked")) {
            for (int i = (int)s->seat_count - 1; i >= 0; --i) {
                if (!s->seats[i].member_id && i != mine && knet_lan_room_move(r, mine, i) == 0) {
                    moved = 1;
                    printf("move %d to %d\n", mine, i);
                    set_mark("moved");
                    break;
                }
            }
        }
        /* the final layout: everybody seated again after the kick */
        /* (the rejoined member is known by its new id, even when the gap was
         * never seen here) */
        const int cy = seat_named(s, "Cy");
        if (cy >= 0 && !cy_first) cy_first = s->seats[cy].member_id;
        const int rejoined = kicked || (cy >= 0 && s->seats[cy].member_id != cy_first);
        const int settled = occupied(s) == (int)s->seat_count && (rejoined || s->input_delay == kSettledDelay);
        if (settled && !said && knet_lan_room_send_chat(r, name) == 0) said = 1;
        const uint64_t now = knet_os_monotonic_ms();
        if (settled && !s->started && !(s->ready_mask & (1u << mine)) && now - last_ready > 300) {
            (void)knet_lan_room_set_ready(r, 1);
            last_ready = now;
        }
        if (knet_lan_room_launch_ready(r)) {
            printf("launch %08x seat %d chat %d\n", (unsigned)s->launch_id, mine, chats);
            fflush(stdout);
            knet_lan_room_close(&r);
            return 0;
        }
        idle();
    }
    printf("member timed out\n");
    return 5;
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (argc == 5 && strcmp(argv[1], "beacon-publish") == 0) return beacon_publish(atoi(argv[2]), argv[3], argv[4]);
    if (argc == 4 && strcmp(argv[1], "beacon-listen") == 0) return beacon_listen(atoi(argv[2]), argv[3]);
    if (argc == 5 && strcmp(argv[1], "room-host") == 0) return room_host(argv[2], atoi(argv[3]), argv[4]);
    if (argc == 5 && strcmp(argv[1], "room-member") == 0) return room_member(argv[2], argv[3], argv[4]);
    fprintf(stderr, "usage: see the top of lan_driver.c\n");
    return 1;
}
