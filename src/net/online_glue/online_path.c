/* The sentence about how this room's match travels: the ICE hub's seats
 * when the hub reports a status, else the UDP host relay's path. */
#include <stdio.h>
#include <string.h>

#include "net/netplay_iface/netplay_internal.h"
#include "net/online_glue/online_glue_internal.h"

/* Turns the state of a room's connections into one text for the player. og_relay_status gathers
   the hub, relay and member state from the lobby and hands it to rovezo_netplay_path_sentence,
   which works on its arguments alone. That function checks the buffer once for both helpers, tries
   ice_sentence first and falls back to relay_sentence when the hub has nothing to say. A result of
   0 goes with an empty string. */
static void state_text(const KNetHostIceStatusRow* row, char* out, size_t size) {
    if (row->ice_state == 4) {
        if (row->path_kind[0])
            snprintf(out, size, "connected (%.*s)", (int)sizeof row->path_kind, row->path_kind);
        else
            snprintf(out, size, "connected");
    } else {
        snprintf(out, size, "%s", row->ice_state == 5 ? "failed" : "connecting");
    }
}

/* Any mode other than host or guest returns 0 before anything is written, which lets the caller
   try the relay text. */
static int ice_sentence(const KNetHostIceStatus* s, char* out, int size) {
    if (s->mode != KNET_HOST_ICE_HOST && s->mode != KNET_HOST_ICE_GUEST) return 0;
    /* Keeps the loop within eight rows whatever the status reports: -1 becomes 0 and 12 becomes 8. */
    const int rows = s->peer_count < 0 ? 0 : s->peer_count > 8 ? 8 : s->peer_count;
    char state[40];
    /* A guest's text looks at the first row alone, as its one link is to the host. */
    if (s->mode == KNET_HOST_ICE_GUEST) {
        if (rows == 0)
            snprintf(out, (size_t)size, "Connecting to the host...");
        else if (s->peers[0].ice_state == 5)
            snprintf(out, (size_t)size,
                     "Connection to the host failed. Check that your firewall allows the game, then rejoin.");
        else
            state_text(&s->peers[0], state, sizeof state),
                snprintf(out, (size_t)size, "Connection to the host: %s.", state);
        return 1;
    }
    if (rows == 0) {
        snprintf(out, (size_t)size, "Waiting for guests to connect through you...");
        return 1;
    }
    out[0] = '\0';
    size_t used = 0;
    for (int i = 0; i < rows; ++i) {
        char line[64];
        state_text(&s->peers[i], state, sizeof state);
        /* Seats count from 0 inside and from 1 on screen, so seat 0 reads as Seat 1. The newline
           goes before each line but the first, which leaves none at the end. */
        const int n = snprintf(line, sizeof line, "%sSeat %d: %s", i ? "\n" : "", s->peers[i].seat + 1, state);
        /* A line goes in whole or not at all. With 30 bytes used and a line of 25, a size of 55
           stops here because the terminator has no room, while 56 fits. */
        if (n < 0 || used + (size_t)n >= (size_t)size) break;
        /* The extra byte is the terminator. It is not counted in used, so the next line overwrites
           it and the text is complete after each turn. */
        memcpy(out + used, line, (size_t)n + 1);
        used += (size_t)n;
    }
    static const char tail[] =
        "\nPlay starts once every seat is connected. A seat that stays on failed can't reach you; check its firewall.";
    /* sizeof tail already includes the terminator, hence <= here against >= in the loop. The
       advice is left out whole if it does not fit. */
    if (s->connected_count < rows && used + sizeof tail <= (size_t)size) memcpy(out + used, tail, sizeof tail);
    return 1;
}

static int relay_sentence(const KNetHostRelayStatus* r, int is_host, const char* host_endpoint,
                          const RovezoNetplayPathMember* members, int count, char* out, int size) {
    if (!is_host) {
        /* Until a path is known the text names what is being checked: the probe target, else the
           host's endpoint, else just "the host". */
        if (r->probing || !r->path[0]) {
            const char* target = r->probe_target[0] ? r->probe_target : host_endpoint;
            snprintf(out, (size_t)size, "The host carries the match. Checking you can reach %s...",
                     target && *target ? target : "the host");
        } else if (strcmp(r->path, "direct") == 0) {
            snprintf(out, (size_t)size, "The host carries the match; you reach it directly (%s).", r->path);
        } else {
            snprintf(out, (size_t)size,
                     "The host's port did not answer (%s): the lobby server will relay this match. Retrying.", r->path);
        }
        return 1;
    }
    /* The host and spectators are left out of both counts, so a host with three playing guests,
       two of them direct, reads "2 of 3". A null member list gives 0 of 0. */
    int guests = 0, reachable = 0;
    for (int i = 0; members && i < count; ++i) {
        if (members[i].spectator || members[i].host) continue;
        ++guests;
        reachable += members[i].direct ? 1 : 0;
    }
    /* The port work has three outcomes: still running, finished with a public endpoint, or
       finished without one, where the status's own message is shown. */
    const KNetHostPortStatus* p = &r->port;
    if (!p->done) {
        snprintf(out, (size_t)size, "You carry the match. Opening UDP port %u (%s)...", (unsigned)p->game_port,
                 p->phase[0] ? p->phase : "starting");
    } else if (p->public_endpoint[0]) {
        snprintf(out, (size_t)size, "You carry the match at %s (%s). Guests who can reach you: %d of %d%s",
                 p->public_endpoint, p->method, reachable, guests,
                 reachable < guests ? ". Any guest who cannot sends the match through the lobby server's relay."
                                    : ".");
    } else {
        snprintf(out, (size_t)size, "%s", p->message);
    }
    /* An empty message counts as nothing to say, and the caller then returns 0. */
    return out[0] != '\0';
}

int rovezo_netplay_path_sentence(const KNetHostIceStatus* ice, const KNetHostRelayStatus* relay, int is_host,
                                 const char* host_endpoint, const RovezoNetplayPathMember* members, int count,
                                 char* out, int size) {
    if (!out || size <= 0) return 0;
    out[0] = '\0';
    if (ice && ice_sentence(ice, out, size)) return 1;
    if (relay && relay_sentence(relay, is_host, host_endpoint, members, count, out, size)) return 1;
    out[0] = '\0';
    return 0;
}

int og_relay_status(char* out, int size) {
    KNetHostIceStatus ice;
    memset(&ice, 0, sizeof ice);
    const int hub = knet_lobby_host_ice_status(&ice);
    const KNetLobbyMatchCaps* caps = knet_lobby_match_caps();
    /* In a room set to run over ICE the relay status is not asked for, so a hub without a status
       yet yields no text rather than one about the UDP relay. */
    const int ice_room = caps && caps->relay_host && caps->relay_via_ice;
    KNetHostRelayStatus relay;
    memset(&relay, 0, sizeof relay);
    const int has_relay = !ice_room && knet_lobby_host_relay_status(&relay);
    RovezoNetplayPathMember members[KNET_LOBBY_MEMBERS_MAX];
    int n = 0;
    const int count = knet_lobby_member_count();
    for (int i = 0; i < count && n < KNET_LOBBY_MEMBERS_MAX; ++i) {
        KNetLobbyMember m;
        memset(&m, 0, sizeof m);
        /* n moves on only after a successful read, so the array has no gaps even when a member
           cannot be fetched. */
        if (!knet_lobby_member_get(i, &m)) continue;
        members[n].spectator = m.spectator ? 1 : 0;
        members[n].host = knet_lobby_member_is_host(&m);
        /* A direct path that is no longer fresh does not count as reachable. */
        members[n].direct = strcmp(m.path, "direct") == 0 && m.path_fresh != 0;
        ++n;
    }
    const KNetLobbyJoinInfo* info = knet_lobby_join_info();
    /* A null pointer stands for a source that reported nothing, so the zeroed structs are not read
       as real status. */
    return rovezo_netplay_path_sentence(hub ? &ice : NULL, has_relay ? &relay : NULL, knet_lobby_is_host(),
                                        info ? info->host_endpoint : "", members, n, out, size);
}
