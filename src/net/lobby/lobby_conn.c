/* The lobby connection: which server, connect and disconnect, the send path
 * with its pre-handshake queue and sticky failure, and the pump. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"

#ifndef KNET_LOBBY_BUILTIN_URL
/* Keeps one WebSocket to the lobby server alive and moved on by repeated calls to knet_lobby_pump.
   A connect only starts the work; later pumps take it through the lookup, the TCP connect and the
   handshake, after which incoming texts go to knet_lobby_handle_message. Outgoing texts enter
   through queue_send, which holds them in g_lobby.pending until the handshake is done and then
   frames and flushes them at once. A send that loses the connection just sets g_lobby.send_failed,
   and the pump does the disconnect. Session state sits in g_lobby and is wiped by a disconnect,
   while g_lobby_mod outlives it. */
#define KNET_LOBBY_BUILTIN_URL ""
#endif

/* Belongs to one connection: knet_lobby_disconnect zeroes it and puts back the names and defaults.
   Anything that has to survive a reconnect goes in g_lobby_mod instead. */
LobbyState g_lobby;
LobbyModule g_lobby_mod = {
    .platform = "unknown",
    .seat_limit = 4,
    .min_seats = 2,
    .relay_host_pref = 1,
    .relay_via_ice_pref = 1,
};
static int g_initialised;

/* Setters may run before the first connect: the state is set up at load. */
__attribute__((constructor)) static void lobby_init_once(void) {
    /* The public entries below call this again, so the flag keeps a repeat from resetting round
       trips and ping state in the middle of a session. */
    if (g_initialised) return;
    g_initialised = 1;
    /* Static storage starts zeroed; texts a setter stored already stay. */
    knet_ws_init(&g_lobby.ws);
    if (!g_lobby.game_version[0]) lobby_copy(g_lobby.game_version, sizeof g_lobby.game_version, "dev");
    /* -1 stands for "not measured", since 0 would read as a real round trip. knet_lobby_disconnect
       repeats these defaults after its wipe, so a change here has to be made there too. */
    for (int i = 0; i < 12; i++) g_lobby.rtt[i] = -1;
    g_lobby.ping_wanted = 1;
    g_lobby.server_rtt_ms = -1;
    g_lobby.server_rtt_reported = -1;
    g_lobby.join.spectator_slot_base = 64;
    g_lobby.caps.input_delay = 6;
}

/* Passing NULL for a function puts that clock back on the OS one. Both functions get the same
   context. Times already stored, such as connect_deadline_ms, are not converted, so a switch
   during a connection compares old times with the new clock. */
void knet_lobby_set_clock(KNetLobbyClockFn monotonic_ms, KNetLobbyClockFn wall_secs, void* context) {
    g_lobby_mod.mono_fn = monotonic_ms;
    g_lobby_mod.wall_fn = wall_secs;
    g_lobby_mod.clock_context = context;
    /* the hub's and its agents' timers follow the same clock */
    knet_ice_set_clock(monotonic_ms, context);
}

/* Milliseconds for deadlines and intervals. They are comparable with each other but not with
   lobby_wall_secs, which counts seconds on the wall clock. */
uint64_t lobby_now_ms(void) {
    return g_lobby_mod.mono_fn ? g_lobby_mod.mono_fn(g_lobby_mod.clock_context) : knet_os_monotonic_ms();
}

int64_t lobby_wall_secs(void) {
    return g_lobby_mod.wall_fn ? (int64_t)g_lobby_mod.wall_fn(g_lobby_mod.clock_context)
                               : (int64_t)(knet_os_wall_ms() / 1000u);
}

/* Copies with truncation and always terminates when there is room for at least one byte. With size
   4, "lobby" becomes "lob". A NULL src gives an empty text, and memmove allows src to overlap
   dest. The cut is made by bytes, so it can split a multi-byte character. */
void lobby_copy(char* dest, size_t size, const char* src) {
    if (!dest || size == 0) return;
    size_t n = src ? strlen(src) : 0;
    if (n >= size) n = size - 1;
    if (n) memmove(dest, src, n);
    dest[n] = '\0';
}

/* Adds neither prefix nor newline, so the format has to end with its own. */
void lobby_log(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
}

/* One variable and its prefixed twin; the first non-empty wins, and the
 * first disagreement of the process is reported. */
const char* lobby_env(const char* name, const char* suffix) {
    const char* first = getenv(name);
    /* A variable set to nothing counts as unset, so it cannot hide a value in its twin. */
    if (first && !*first) first = NULL;
    const char* second = NULL;
    char twin[64] = "";
    /* The twin is looked up just when a prefix is set and a suffix given. With prefix "ABC_" and
       suffix "LOBBY_URL" it is ABC_LOBBY_URL. */
    if (g_lobby_mod.env_prefix[0] && suffix) {
        snprintf(twin, sizeof twin, "%s%s", g_lobby_mod.env_prefix, suffix);
        second = getenv(twin);
        if (second && !*second) second = NULL;
    }
    if (first && second && strcmp(first, second) != 0 && !g_lobby_mod.env_disagreement_reported) {
        g_lobby_mod.env_disagreement_reported = 1;
        lobby_log("knet_lobby: %s=\"%s\" and %s=\"%s\" disagree; using %s\n", name, first, twin, second, name);
    }
    /* The result points into the process environment: copy it to keep it, and do not free it. NULL
       means neither variable holds a value. */
    return first ? first : second;
}

/* Reads the environment on each call, so a changed variable takes effect at the next connect. The
   result is a shared buffer that the next call overwrites; it is empty when neither the
   environment nor the build gives a URL. */
const char* knet_lobby_default_url(void) {
    const char* env = lobby_env(KNET_LOBBY_URL_ENV, "LOBBY_URL");
    lobby_copy(g_lobby_mod.default_url, sizeof g_lobby_mod.default_url, env ? env : KNET_LOBBY_BUILTIN_URL);
    return g_lobby_mod.default_url;
}

const char* knet_lobby_connect_error(void) { return g_lobby_mod.connect_error; }

/* A connect under way counts: messages wait for the handshake either way. */
int lobby_is_connected(void) { return g_lobby.ws.pending || (g_lobby.ws.socket != KNET_INVALID_SOCKET && g_lobby.ws.connected); }
int lobby_handshake_done(void) { return lobby_is_connected() && g_lobby.ws.handshake_done; }

/* True once TCP is up, even if the WebSocket handshake is still going on. Unlike
   lobby_is_connected, it leaves out a connect under way. */
int knet_lobby_connected(void) {
    lobby_init_once();
    return lobby_is_connected() && !g_lobby.ws.pending;
}

int knet_lobby_connecting(void) {
    lobby_init_once();
    return g_lobby.ws.pending != 0;
}

/* Goes up by one for each connect that starts, and lives in g_lobby_mod so that a disconnect does
   not reset it. A caller that remembers the number can tell a new connection from the one it knew,
   even at the same URL. */
uint32_t knet_lobby_connection_serial(void) { return g_lobby_mod.connection_serial; }

const char* knet_lobby_url(void) {
    lobby_init_once();
    return lobby_is_connected() ? g_lobby.ws.url : "";
}

/* Returns 0 when the connect has started, not when it is up; a later failure shows in
   knet_lobby_connect_error after a pump. -2 means no URL is known, and other values come from
   knet_ws_connect_start. Apart from a repeat of the connect under way, a call drops the current
   connection and its room first. */
int knet_lobby_connect(const char* url) {
    lobby_init_once();
    char chosen[256];
    /* The copy is needed because url may be the pointer knet_lobby_url returned, which lies inside
       g_lobby and is zeroed by the disconnect below. */
    lobby_copy(chosen, sizeof chosen, url && *url ? url : knet_lobby_default_url());
    /* Asked again while the same connect is under way: it goes on. */
    if (g_lobby.ws.pending && chosen[0] && strcmp(chosen, g_lobby.ws.url) == 0) return 0;
    lobby_log("knet_lobby: this build presents game_version=\"%s\"\n",
              g_lobby.game_version[0] ? g_lobby.game_version : "dev");
    knet_lobby_disconnect();
    g_lobby_mod.connect_error[0] = '\0';
    if (!chosen[0]) {
        /* The build ships without a server: nothing to look up. */
        snprintf(g_lobby_mod.connect_error, sizeof g_lobby_mod.connect_error,
                 "no lobby server is configured; set %s to a ws:// URL", KNET_LOBBY_URL_ENV);
        lobby_log("knet_lobby: %s\n", g_lobby_mod.connect_error);
        return -2;
    }
    /* The name lookup and the TCP connect go on in the pump: the caller's
     * frame is never held up by a slow or silent server. */
    const int rc = knet_ws_connect_start(&g_lobby.ws, chosen);
    if (rc != 0) {
        snprintf(g_lobby_mod.connect_error, sizeof g_lobby_mod.connect_error, "cannot open %.120s (%d)", chosen, rc);
        /* Puts the record back to its unconnected state, so lobby_is_connected does not count a
           connect that never started. */
        knet_ws_close(&g_lobby.ws);
        knet_ws_init(&g_lobby.ws);
        return rc;
    }
    /* Covers the lookup and the TCP connect together; pump_connect checks it while the connect is
       pending. */
    g_lobby.connect_deadline_ms = lobby_now_ms() + KNET_LOBBY_CONNECT_MS;
    g_lobby_mod.connection_serial++;
    return 0;
}

/* The connect under way moved on; 0 while it goes on or once it is done,
 * -1 when it failed or ran out of time (disconnected, the error kept). */
static int pump_connect(void) {
    const char* why = NULL;
    /* A failed step closes the record, its address with it. */
    char url[256];
    lobby_copy(url, sizeof url, g_lobby.ws.url);
    /* The step runs before the clock is read, and the deadline counts just for a result of 0. A
       connect that completes in a pump arriving after the deadline is therefore still accepted. */
    const int r = knet_ws_connect_step(&g_lobby.ws);
    if (r < 0) why = "no answer";
    else if (r == 0 && lobby_now_ms() >= g_lobby.connect_deadline_ms) why = "timed out";
    if (!why) return 0;
    /* Wipes g_lobby.ws.url, which is why the message below uses the copy taken at the top. The
       error text is in g_lobby_mod and survives. */
    knet_lobby_disconnect();
    snprintf(g_lobby_mod.connect_error, sizeof g_lobby_mod.connect_error, "cannot open %.120s (%s)", url, why);
    lobby_log("knet_lobby: %s\n", g_lobby_mod.connect_error);
    return -1;
}

void lobby_reset_rtt(void) {
    for (int i = 0; i < 12; i++) g_lobby.rtt[i] = -1;
}

/* Ends the session and leaves the module ready for another connect; calling it while unconnected
   is how knet_lobby_connect starts from a clean state. The host relay object is told to leave but
   is kept for reuse. */
void knet_lobby_disconnect(void) {
    lobby_init_once();
    if (g_lobby_mod.host_relay) knet_host_relay_leave(g_lobby_mod.host_relay);
    /* Has to come before the memset below, which would otherwise lose the socket handle without
       closing it. */
    knet_ws_close(&g_lobby.ws);
    lobby_handoff_destroy(1);
    lobby_hub_destroy();
    lobby_mod_xfer_reset();
    lobby_list_probes_clear();
    char name[64], game[64], version[32];
    /* Names and version were set by the game, not by the server, so they are carried over the wipe
       and need not be set again before a reconnect. */
    lobby_copy(name, sizeof name, g_lobby.display_name);
    lobby_copy(game, sizeof game, g_lobby.game_name);
    lobby_copy(version, sizeof version, g_lobby.game_version);
    /* Drops the room, the chat, the lists, the TURN credentials and the queue of unsent texts. It
       also clears send_failed, which is what lets the next connection send again. */
    memset(&g_lobby, 0, sizeof g_lobby);
    knet_ws_init(&g_lobby.ws);
    lobby_copy(g_lobby.display_name, sizeof g_lobby.display_name, name);
    lobby_copy(g_lobby.game_name, sizeof g_lobby.game_name, game);
    lobby_copy(g_lobby.game_version, sizeof g_lobby.game_version, version[0] ? version : "dev");
    lobby_reset_rtt();
    g_lobby.ping_wanted = 1;
    g_lobby.server_rtt_ms = -1;
    g_lobby.server_rtt_reported = -1;
    g_lobby.join.spectator_slot_base = 64;
    g_lobby.caps.input_delay = 6;
}

/* Records the loss without closing anything, so the callers up the stack can still use g_lobby.
   The pump disconnects when it sees the flag. The reason pointer is stored, not copied, so pass a
   string literal. */
static void lost_on_send(const char* reason) {
    g_lobby.send_failed = 1;
    g_lobby.send_failure = reason;
    lobby_log("knet_lobby: lobby connection lost on send: %s (backlog %zu bytes, %llu would-blocks, %llu "
              "mid-frame); disconnecting\n",
              reason, knet_ws_tx_pending(&g_lobby.ws.tx), (unsigned long long)g_lobby.ws.tx.would_blocks,
              (unsigned long long)g_lobby.ws.tx.mid_frame_stalls);
}

/* Queues one masked frame: 0, or -1 with the failure recorded when it is
 * the backlog's. */
static int frame_one(const char* text) {
    const int q = knet_ws_tx_queue_text(&g_lobby.ws.tx, text, 1);
    if (q == -2) {
        lost_on_send("outbound backlog over its cap (server not reading)");
        return -1;
    }
    /* Other framing errors concern this one message: send_failed stays clear and the connection
       goes on. */
    if (q != 0) {
        lobby_log("knet_lobby: cannot frame a %zu-byte message: %.40s...\n", strlen(text), text);
        return -1;
    }
    return 0;
}

/* 0 means the text was accepted into the outgoing backlog, not that the server has it. Bytes the
   socket would not take yet stay in the backlog for a later flush. */
int ws_send(const char* text) {
    if (g_lobby.send_failed) return -1;
    if (frame_one(text) != 0) return -1;
    if (knet_ws_tx_flush(&g_lobby.ws.tx, g_lobby.ws.socket) < 0) {
        lost_on_send("socket error");
        return -1;
    }
    return 0;
}

/* Frames the waiting texts in the order they were queued. The pump calls it even with an empty
   queue, because the last flush also pushes out the backlog that earlier sends left behind. */
void flush_pending(void) {
    for (int i = 0; i < g_lobby.pending_count; i++) {
        if (g_lobby.send_failed) break;
        if (frame_one(g_lobby.pending[i]) != 0) break;
        if (g_lobby.ws.socket == KNET_INVALID_SOCKET) break;
        if (knet_ws_tx_flush(&g_lobby.ws.tx, g_lobby.ws.socket) < 0) {
            lost_on_send("socket error");
            break;
        }
    }
    /* Emptied even after a break, so a text framed above is not framed a second time by a later
       call. */
    g_lobby.pending_count = 0;
    if (!g_lobby.send_failed && g_lobby.ws.socket != KNET_INVALID_SOCKET &&
        knet_ws_tx_flush(&g_lobby.ws.tx, g_lobby.ws.socket) < 0)
        lost_on_send("socket error");
}

/* The entry for outgoing JSON texts. 0 means sent towards the socket or kept for the handshake; -1
   means the text was NULL, too long, had no place in the queue, or failed in ws_send. */
int queue_send(const char* text) {
    if (!text) return -1;
    const size_t n = strlen(text);
    if (n > KNET_LOBBY_MAX_SEND) {
        lobby_log("knet_lobby: refusing to send a %zu-byte frame (limit %zu): %.40s...\n", n,
                  (size_t)KNET_LOBBY_MAX_SEND, text);
        return -1;
    }
    if (lobby_handshake_done()) return ws_send(text);
    if (g_lobby.pending_count >= KNET_LOBBY_PENDING_MAX) {
        lobby_log("knet_lobby: send queue full before the handshake; dropping %.40s...\n", text);
        return -1;
    }
    /* The length check above bounds n, so a row of pending has to hold KNET_LOBBY_MAX_SEND + 1
       bytes, the terminator included. */
    memcpy(g_lobby.pending[g_lobby.pending_count++], text, n + 1);
    return 0;
}

/* Returns the result for this text alone; a failure while flushing older texts shows in
   send_failed. */
int lobby_send_flush(const char* text) {
    const int rc = queue_send(text);
    if (lobby_handshake_done() && g_lobby.pending_count) flush_pending();
    return rc;
}

/* The host relay's way out, handed over in pump_host_relay. It refuses outside a room, where the
   relay has nobody to talk to. */
int host_relay_send(const char* text, void* context) {
    (void)context;
    if (!lobby_is_connected() || !g_lobby.in_room) return -1;
    const int rc = queue_send(text);
    if (rc == 0 && lobby_handshake_done() && g_lobby.pending_count) flush_pending();
    return rc == 0 ? 0 : -1;
}

int host_ice_send_signal(const char* peer_id, int type, int flag, const char* text, void* context) {
    (void)context;
    if (!lobby_is_connected() || !g_lobby.in_room) return -1;
    return lobby_send_signal_now(peer_id ? peer_id : "", type, flag, text ? text : "");
}

static void on_text(void* context, const char* text, size_t length) {
    (void)context;
    knet_lobby_handle_message(text, length);
}

static int bind_port(void) {
    const char* colon = strrchr(g_lobby.join.bind_endpoint, ':');
    if (!colon || !colon[1]) return 0;
    char* end = NULL;
    const long p = strtol(colon + 1, &end, 10);
    return (*end == '\0' && p >= 1 && p <= 65535) ? (int)p : 0;
}

static void pump_host_relay(void) {
    /* Created at the first pump and tried again at the next one if that fails. */
    if (!g_lobby_mod.host_relay) g_lobby_mod.host_relay = knet_host_relay_create();
    if (!g_lobby_mod.host_relay) return;
    const KNetLobbyMatchCaps* c = &g_lobby.caps;
    int wanted = lobby_is_connected() && g_lobby.in_room && !g_lobby.launch_pending && !g_lobby.join.local_spectator &&
                 c->valid && c->relay_host;
    /* When the room wants the relay over ICE and a hub is installed, the UDP relay stands down so
       the two do not both run. Without a hub it stays on, with one notice per process. */
    if (wanted && c->relay_via_ice) {
        if (lobby_hub_installed()) {
            wanted = 0;
        } else if (!g_lobby_mod.relay_over_ice_notice) {
            g_lobby_mod.relay_over_ice_notice = 1;
            lobby_log("knet_lobby: room asks for the host relay over ICE; this build has no ICE, keeping the UDP "
                      "host relay\n");
        }
    }
    const int port = bind_port();
    /* A host needs a valid local game port to relay to; a guest may go on with port 0. */
    if (g_lobby.is_host && port == 0) wanted = 0;
    KNetHostRelayRequest r = {0};
    r.wanted = wanted;
    r.is_host = g_lobby.is_host;
    r.game_port = (uint16_t)port;
    r.host_endpoint = g_lobby.join.host_endpoint;
    r.send_json = host_relay_send;
    /* Called on each pump, with wanted at 0 as well, so that the relay learns when the room is
       left or the launch begins. */
    knet_host_relay_update(g_lobby_mod.host_relay, &r);
}

/* A guest in a room signals once a second, with its own clock reading as the text. An empty peer
   id is passed as the target. */
static void pump_host_ping(void) {
    if (!g_lobby.in_room || g_lobby.is_host || g_lobby.launch_pending) return;
    const uint64_t now = lobby_now_ms();
    if (now < g_lobby.next_host_ping_ms) return;
    char text[32];
    snprintf(text, sizeof text, "%llu", (unsigned long long)now);
    if (lobby_is_connected() && g_lobby.in_room) lobby_send_signal_now("", 100, 0, text);
    /* Counted from now, not from the missed due time, so a stall does not cause a burst. If a ping
       was due at 5000 and the pump runs at 8000, one is sent and the next is due at 9000. */
    g_lobby.next_host_ping_ms = now + 1000u;
}

static void pump_server_ping(void) {
    /* Gives up on an answer after more than ten seconds: at 10000 ms it is still awaited, at 10001
       it is not. That alone sends nothing, since ping_wanted has to be set again too. */
    if (g_lobby.ping_outstanding && lobby_now_ms() - g_lobby.ping_sent_ms >= 10001u) g_lobby.ping_outstanding = 0;
    if (!g_lobby.ping_outstanding && g_lobby.ping_wanted && lobby_handshake_done()) {
        lobby_send_flush("{\"op\":\"ping\"}");
        g_lobby.ping_outstanding = 1;
        g_lobby.ping_sent_ms = lobby_now_ms();
        g_lobby.ping_wanted = 0;
    }
}

/* Call it regularly, as connecting, sending the backlog and receiving all happen here. The relay,
   hub, automatch and transfer pumps come first because they run without a connection as well. */
void knet_lobby_pump(void) {
    lobby_init_once();
    pump_host_relay();
    lobby_hub_pump();
    automatch_probe_pump();
    knet_lobby_mod_xfer_pump();
    if (!lobby_is_connected()) {
        g_lobby.ping_outstanding = 0;
        /* Makes the first pump after the next handshake measure the server afresh. */
        g_lobby.ping_wanted = 1;
        g_lobby.server_rtt_reported = -1;
        lobby_list_probes_clear();
        g_lobby.server_rtt_ms = -1;
        return;
    }
    /* A pending connect ends the pump here whether it failed or goes on. Once TCP is up, the same
       pump carries on to the handshake. */
    if (g_lobby.ws.pending && (pump_connect() != 0 || g_lobby.ws.pending)) return;
    lobby_list_probe_pump();
    pump_server_ping();
    /* Catches failures left by sends made between pumps or by the ping just above. */
    if (g_lobby.send_failed) {
        knet_lobby_disconnect();
        return;
    }
    if (g_lobby.ws.handshake_done) {
        flush_pending();
        if (g_lobby.send_failed) {
            knet_lobby_disconnect();
            return;
        }
        if (knet_ws_receive(&g_lobby.ws, on_text, NULL) != 0) {
            knet_lobby_disconnect();
            return;
        }
        /* Message handlers ran inside the receive, so the connection is checked again before the
           ping. */
        if (!lobby_is_connected()) return;
        pump_host_ping();
        return;
    }
    const int h = knet_ws_handshake_step(&g_lobby.ws);
    if (h < 0) {
        knet_lobby_disconnect();
        return;
    }
    /* Texts queued before the handshake go out first, then whatever the server already sent is
       read in this same pump instead of waiting for the next. */
    if (h == 1) {
        flush_pending();
        if (g_lobby.send_failed) {
            knet_lobby_disconnect();
            return;
        }
        if (knet_ws_receive(&g_lobby.ws, on_text, NULL) != 0) knet_lobby_disconnect();
    }
}
