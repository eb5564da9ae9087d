/* The mod transfer: a guest asks the room's host for one mod of the plan;
 * the host packs it with the export hook and sends a short description and
 * then the bytes over a direct ICE link; the guest checks size and SHA-256
 * before the install hook sees anything. One transfer at a time. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "host_ice_internal.h"
#include "knet_ice_xfer.h"
#include "knet_sig_hold.h"
#include "net/digest/knet_sha256.h"
#include "net/lobby/lobby_internal.h"
#include "net/stun/knet_stun.h"

// Moves one mod from a room's host to a guest, with both roles sharing the single state g_x. The
// guest opens its link and sends signal 110; the host packs the mod, opens the offering side and
// keeps the bytes until the pump finds a usable path. The description travels first and the mod
// second, and the guest tells them apart by that order alone. Signals 121 and up carry the ICE
// exchange, and 111 carries a refusal. knet_lobby_mod_xfer_pump must run regularly on both sides,
// as sending, receiving and the time limits depend on it.
#define DESCRIPTION_MAX 599u
#define CONNECT_MS 45000u
// Measured from the first connection and not renewed by progress, so it bounds the whole transfer
// at 180 seconds.
#define STALL_MS 180000u
#define PATH_WAIT_MS 2000u
#define HOLD_MS 30000u

// blob belongs to the export hook's allocator until send_held_mod gives it to the link. progress
// is -1 when idle, -2 after a failure and otherwise the link's figure. held may contain signals
// from players other than peer_id, gathered while no link to them was open.
typedef struct ModXfer {
    KNetIceXfer* link;
    int active, sending, progress;
    char peer_id[40], mod_id[96], mod_version[32], sha256[65];
    uint32_t expected_len;
    int described;
    char failure[256];
    void* blob;
    uint32_t blob_len;
    char description[512];
    int queued;
    // Copies for the link's configuration to point at, so it does not depend on g_lobby.turn,
    // which can be wiped or replaced meanwhile.
    char stun[128], turn[128], user[192], pass[128];
    KNetSigHold held;
    int last_state;
    uint64_t opened_at, connected_at;
} ModXfer;

static ModXfer g_x = {.progress = -1};
static const KNetIceLib* g_link_lib; /* null: libnice */

void lobby_mod_set_link_lib(const KNetIceLib* lib) { g_link_lib = lib; }
static struct {
    KNetLobbyModExportFn export_mod;
    KNetLobbyModFreeFn free_export;
    KNetLobbyModInstallFn install_mod;
    void* context;
} g_hooks;

// context is passed to the export and install hooks but not to free_export. Changing hooks while a
// blob is held would free it with the new function.
void knet_lobby_set_mod_transfer_hooks(KNetLobbyModExportFn export_mod, KNetLobbyModFreeFn free_export,
                                       KNetLobbyModInstallFn install_mod, void* context) {
    g_hooks.export_mod = export_mod;
    g_hooks.free_export = free_export;
    g_hooks.install_mod = install_mod;
    g_hooks.context = context;
}

static void release_export(void) {
    if (g_x.blob && g_hooks.free_export) g_hooks.free_export(g_x.blob);
    g_x.blob = NULL;
    g_x.blob_len = 0;
}

/* Everything but the failure text and progress. */
static void clear_transfer(void) {
    knet_ice_xfer_close(&g_x.link);
    release_export();
    g_x.peer_id[0] = g_x.mod_id[0] = g_x.mod_version[0] = g_x.sha256[0] = g_x.description[0] = '\0';
    g_x.active = g_x.sending = g_x.queued = g_x.described = 0;
    g_x.expected_len = 0;
    knet_sig_hold_clear(&g_x.held);
}

// Leaves progress at -2 and the text in failure, where both outlive the transfer until the next
// open_link or a reset.
static void xfer_fail(const char* text) {
    lobby_copy(g_x.failure, sizeof g_x.failure, text && text[0] ? text : "transfer failed");
    lobby_log("knet_lobby: mod transfer failed - %s\n", g_x.failure);
    g_x.progress = -2;
    clear_transfer();
}

void lobby_mod_xfer_reset(void) {
    clear_transfer();
    g_x.failure[0] = '\0';
    g_x.progress = -1;
}

int knet_lobby_mod_relay_size_allows(const char* path, uint64_t bytes, const char* mod, char* out, size_t size) {
    if (out && size) out[0] = '\0';
    // Only a path named "relay" is capped. A missing or unknown path passes, and so does a size
    // exactly at the cap.
    if (!path || strcmp(path, "relay") != 0 || bytes <= KNET_LOBBY_MOD_RELAY_CAP) return 1;
    if (out && size)
        snprintf(out, size,
                 "%s is %.1f MB. This connection could not find a direct route between the two of you, so the file "
                 "would have to go through the relay server, which is capped at %u MB. Download the mod from its "
                 "original source instead.",
                 mod && mod[0] ? mod : "that mod", (double)bytes / 1048576.0, 5u);
    return 0;
}

static void emit(const KNetIceSignal* s, void* context) {
    (void)context;
    if (!lobby_is_connected() || !g_lobby.in_room || !g_x.peer_id[0]) return;
    // Kind 1 goes out as type 121 and kind 5 as 125; lobby_mod_on_signal reverses the offset.
    knet_lobby_send_signal_to(g_x.peer_id, (int)s->kind + 120, s->flag, s->text);
}

// Sets up the shared part of a transfer for both roles. On failure xfer_fail has already recorded
// the reason and cleared the state, so callers only release what they still hold themselves.
static int open_link(const char* peer, int offerer) {
    knet_ice_xfer_close(&g_x.link);
    KNetIceConfig c;
    memset(&c, 0, sizeof c);
    c.stun_host = knet_stun_default_host(); /* a build setting, empty: none */
    c.stun_port = KNET_STUN_DEFAULT_PORT;
    KNetLobbyTurnCredentials* t = &g_lobby.turn;
    // Expired credentials are erased from the shared lobby state, not just ignored here.
    if (t->valid && !lobby_turn_valid(t, g_lobby.turn_fetched_at)) memset(t, 0, sizeof *t);
    if (t->valid) {
        lobby_copy(g_x.stun, sizeof g_x.stun, t->stun_host);
        lobby_copy(g_x.turn, sizeof g_x.turn, t->turn_host);
        lobby_copy(g_x.user, sizeof g_x.user, t->username);
        lobby_copy(g_x.pass, sizeof g_x.pass, t->password);
        if (g_x.stun[0]) {
            c.stun_host = g_x.stun;
            // 3478 is the standard port for STUN and TURN, used when the lobby gave none.
            c.stun_port = (uint16_t)(t->stun_port < 1 ? 3478 : t->stun_port);
        }
        if (g_x.turn[0]) {
            c.turn_host = g_x.turn;
            c.turn_port = (uint16_t)(t->turn_port < 1 ? 3478 : t->turn_port);
            c.turn_user = g_x.user;
            c.turn_password = g_x.pass;
        }
    }
    c.offerer = (uint8_t)(offerer != 0);
    // Must precede the open: emit drops signals while peer_id is empty, and the link may emit as
    // soon as it exists.
    lobby_copy(g_x.peer_id, sizeof g_x.peer_id, peer);
    if (knet_ice_xfer_open_with(g_link_lib ? g_link_lib : &knet_ice_nice_lib, &g_x.link, &c, emit, NULL) != 0) {
        xfer_fail("could not open a direct connection");
        return -1;
    }
    g_x.failure[0] = '\0';
    g_x.active = 1;
    g_x.progress = 0;
    g_x.last_state = -1;
    g_x.connected_at = 0;
    g_x.opened_at = lobby_now_ms();
    // The guest opens its link before sending the request, so its ICE signals can arrive while the
    // host has no link yet. They were held and are replayed here in order.
    const int held = knet_sig_hold_count(&g_x.held, peer);
    if (held > 0) {
        lobby_log("knet_lobby: replaying %d held ICE signal(s)\n", held);
        for (int i = 0; i < held; i++) knet_ice_xfer_push_signal(g_x.link, &knet_sig_hold_get(&g_x.held, peer, i)->signal);
    }
    // Dropped only after the loop, which reads the signals from the hold buffer. Other players'
    // signals stay until they are older than HOLD_MS.
    knet_sig_hold_drop(&g_x.held, peer);
    knet_sig_hold_expire(&g_x.held, lobby_now_ms(), HOLD_MS);
    return 0;
}

// Returns 0 once the request is sent, -2 when a transfer is already active and -1 otherwise. Only
// a guest in a room with a known host can ask.
int knet_lobby_mod_request(const char* id, const char* version) {
    if (!lobby_is_connected() || !g_lobby.in_room || g_lobby.is_host || !g_lobby.host_player_id[0]) return -1;
    if (g_x.active) {
        lobby_log("knet_lobby: not asking for %s - already transferring %s\n", id && id[0] ? id : "?", g_x.mod_id);
        return -2;
    }
    if (!id || !id[0] || open_link(g_lobby.host_player_id, 0) != 0) return -1;
    g_x.sending = 0;
    g_x.sha256[0] = '\0';
    g_x.expected_len = 0;
    g_x.described = 0;
    lobby_copy(g_x.mod_id, sizeof g_x.mod_id, id);
    lobby_copy(g_x.mod_version, sizeof g_x.mod_version, version ? version : "");
    char text[192];
    // Fits without truncation: at most 95 characters of id, the @ and 31 of version.
    snprintf(text, sizeof text, "%s@%s", g_x.mod_id, g_x.mod_version);
    if (knet_lobby_send_signal_to(g_lobby.host_player_id, 110, 0, text) != 0) {
        xfer_fail("could not reach the host");
        return -1;
    }
    lobby_log("knet_lobby: asked the host for %s\n", g_x.mod_id);
    return 0;
}

static void refuse(const char* to, const char* sentence) { knet_lobby_send_signal_to(to, 111, 0, sentence); }

// The request reads id@version. Being busy, an unknown mod, no export hook and a failed export are
// each answered with a refusal, while a malformed request gets no reply.
static void on_request(const char* text, const char* from) {
    lobby_log("knet_lobby: %s asked for \"%s\"\n", from, text);
    if (g_x.active) {
        lobby_log("knet_lobby: refusing - already transferring\n");
        refuse(from, "the host is already sending a mod; try again in a moment");
        return;
    }
    const char* at = strchr(text, '@');
    // The id must have 1 to 95 characters to fit id[96]. It ends at the first @, so an id cannot
    // contain one.
    if (!at || at == text || at - text > 95) return;
    char id[96], version[32];
    memcpy(id, text, (size_t)(at - text));
    id[at - text] = '\0';
    lobby_copy(version, sizeof version, at + 1);
    const KNetLobbyMatchCaps* plan = &g_lobby.caps;
    int found = -1;
    for (int i = 0; i < plan->mod_plan_count && i < KNET_LOBBY_MOD_PLAN_MAX; i++)
        if (strcmp(plan->mod_plan[i].id, id) == 0) found = i;
    if (found < 0) {
        lobby_log("knet_lobby: refusing - \"%s\" is not in this host's published plan (%d package(s))\n", id,
                  plan->mod_plan_count);
        refuse(from, "that mod is not part of this lobby's plan");
        return;
    }
    // The plan's version replaces the requested one; the guest adopts it when the description
    // arrives.
    lobby_copy(version, sizeof version, plan->mod_plan[found].ver);
    if (!g_hooks.export_mod) {
        lobby_log("knet_lobby: refusing - no mod export hook is installed in this build\n");
        refuse(from, "the host's build cannot send mods");
        return;
    }
    void* data = NULL;
    uint32_t length = 0;
    char sha[65] = "", error[192] = "";
    // Only a return of 1 hands data over. After any other result nothing is freed here, so the
    // hook must clean up after itself.
    if (g_hooks.export_mod(id, version, &data, &length, sha, sizeof sha, error, sizeof error, g_hooks.context) != 1) {
        lobby_log("knet_lobby: refusing - packing %s@%s failed: %s\n", id, version,
                  error[0] ? error : "(the exporter gave no reason)");
        refuse(from, error[0] ? error : "could not pack the mod");
        return;
    }
    if (open_link(from, 1) != 0) {
        // g_x.blob is not set yet, so the cleanup inside open_link did not touch data and it is
        // released here.
        if (g_hooks.free_export) g_hooks.free_export(data);
        return;
    }
    g_x.sending = 1;
    lobby_copy(g_x.mod_id, sizeof g_x.mod_id, id);
    lobby_copy(g_x.mod_version, sizeof g_x.mod_version, version);
    g_x.blob = data;
    g_x.blob_len = length;
    char eid[200], ever[72], esha[140];
    lobby_escape(eid, sizeof eid, id);
    lobby_escape(ever, sizeof ever, version);
    lobby_escape(esha, sizeof esha, sha);
    // Only prepared here. Nothing is queued until the pump sees a connection and send_held_mod has
    // checked the path.
    snprintf(g_x.description, sizeof g_x.description, "{\"id\":\"%s\",\"ver\":\"%s\",\"len\":%u,\"sha256\":\"%s\"}",
             eid, ever, (unsigned)length, esha);
    g_x.queued = 0;
    lobby_log("knet_lobby: packed %s@%s (%u bytes) for %s - waiting for the path before sending\n", id, version,
              (unsigned)length, from);
}

// text and from must be non-null strings; an empty from is ignored for requests, refusals and
// holding.
void lobby_mod_on_signal(int type, int flag, const char* text, const char* from) {
    // Only a host answers requests; a refusal counts only
    // from the transfer's peer, or from the host when none is under way.
    if (type == 110) {
        if (from[0] && g_lobby.is_host) on_request(text, from);
        return;
    }
    if (type == 111) {
        const char* expected = g_x.active ? g_x.peer_id : g_lobby.host_player_id;
        if (from[0] && strcmp(from, expected) == 0) xfer_fail(text[0] ? text : "the host refused");
        return;
    }
    KNetIceSignal s;
    memset(&s, 0, sizeof s);
    // The peer's local kinds 1 and 3 become 2 and 4 here, so 121 gives 2 and 123 gives 4. Other
    // types just lose the offset: 125 gives 5.
    s.kind = type == 121 ? 2u : type == 123 ? 4u : (uint32_t)(type - 120);
    s.flag = (uint8_t)flag;
    s.marker = 0xFF;
    lobby_copy(s.text, sizeof s.text, text);
    // Without a link to this sender the signal is held for a later open_link. That is also where
    // signals from other players go during a transfer.
    if (g_x.link && strcmp(from, g_x.peer_id) == 0) {
        knet_ice_xfer_push_signal(g_x.link, &s);
    } else if (from[0] && knet_sig_hold_push(&g_x.held, from, -1, &s, lobby_now_ms()) != 0) {
        lobby_log("knet_lobby: ICE hold buffer full; dropping a candidate\n");
    }
}

void knet_lobby_mod_cancel(void) {
    if (!g_x.active) return;
    lobby_log("knet_lobby: mod transfer cancelled\n");
    g_x.progress = -1;
    clear_transfer();
}

// Once the transfer is over only a failure stays visible; a completed one reads -1, the same as
// idle.
int knet_lobby_mod_progress(void) {
    if (g_x.active) return g_x.progress;
    return g_x.progress == -2 ? -2 : -1;
}

// The text stays readable after the transfer ends; out may be null to ask only whether there was a
// failure.
int knet_lobby_mod_failed(char* out, size_t size) {
    if (!g_x.failure[0]) return 0;
    if (out && size) lobby_copy(out, size, g_x.failure);
    return 1;
}

// Points into g_x, and the text is emptied when the transfer ends, so a caller that needs it
// longer must copy it.
const char* knet_lobby_mod_in_flight(void) { return g_x.active ? g_x.mod_id : ""; }

/* The description, read whole by the strict parser. */
static void on_description(void* data, uint64_t length, const char* path) {
    char id[96] = "", ver[32] = "", sha[65] = "";
    int64_t len = -1;
    KNetJson* doc = NULL;
    // The length is tested first, so an oversized blob is not parsed at all. It then fails below
    // like unreadable JSON, because sha stays empty and len stays -1.
    const int parsed = length <= DESCRIPTION_MAX && knet_json_parse(data, (size_t)length, DESCRIPTION_MAX, &doc, NULL, 0) == 0;
    free(data);
    const KNetJsonValue* o = parsed ? knet_json_root(doc) : NULL;
    if (knet_json_type(o) == KNET_JSON_OBJECT) {
        lobby_get_str(o, "id", id, sizeof id);
        lobby_get_str(o, "ver", ver, sizeof ver);
        lobby_get_str(o, "sha256", sha, sizeof sha);
        if (knet_json_int(knet_json_get(o, "len"), 0, UINT32_MAX, &len) != 0) len = -1;
    }
    knet_json_free(&doc);
    // A description without an id is accepted; only a different one is refused.
    if (id[0] && strcmp(id, g_x.mod_id) != 0) {
        xfer_fail("the host offered a different mod than the one requested");
        return;
    }
    lobby_copy(g_x.mod_version, sizeof g_x.mod_version, ver);
    // Only the checksum's length matters here. Wrong characters in it make the comparison in
    // on_mod fail.
    if (strlen(sha) != 64 || len < 0) {
        xfer_fail("the host described the mod in a way we cannot read");
        return;
    }
    char sentence[400];
    // The guest applies the cap to its own view of the path as well, before the limit is set for
    // the mod.
    if (!knet_lobby_mod_relay_size_allows(path, (uint64_t)len, g_x.mod_id, sentence, sizeof sentence)) {
        xfer_fail(sentence);
        return;
    }
    lobby_copy(g_x.sha256, sizeof g_x.sha256, sha);
    g_x.expected_len = (uint32_t)len;
    g_x.described = 1;
    /* The mod may be no larger than described. */
    if (g_x.link) knet_ice_xfer_set_limit(g_x.link, (uint64_t)len);
}

// Owns data and frees it on every way out, so the install hook may use the bytes only during its
// call.
static void on_mod(void* data, uint64_t length) {
    // expected_len is 32 bits wide, so a match also ensures the later cast to uint32_t loses
    // nothing.
    if (length != g_x.expected_len) {
        free(data);
        xfer_fail("the mod arrived a different size than the host said");
        return;
    }
    uint8_t digest[KNET_SHA256_BYTES];
    char hex[2 * KNET_SHA256_BYTES + 1];
    knet_sha256(data, (size_t)length, digest);
    knet_digest_hex(digest, sizeof digest, hex);
    // Ignores case, so the host may write the hex digits either way.
    if (strcasecmp(hex, g_x.sha256) != 0) {
        free(data);
        xfer_fail("the mod does not match the host's checksum");
        return;
    }
    if (!g_hooks.install_mod) {
        free(data);
        xfer_fail("this build cannot install mods");
        return;
    }
    char id[96] = "", ver[32] = "", error[192] = "";
    const int ok = g_hooks.install_mod(data, (uint32_t)length, g_x.sha256, id, sizeof id, ver, sizeof ver, error,
                                       sizeof error, g_hooks.context);
    free(data);
    if (ok != 1) {
        xfer_fail(error[0] ? error : "the mod could not be installed");
        return;
    }
    lobby_log("knet_lobby: installed %s@%s from the host\n", id, ver);
    g_x.progress = 100;
    clear_transfer();
    // With the mod in place, the guest's current ready state is sent again and pending output
    // flushed.
    send_set_ready(g_lobby.local_ready);
    flush_pending();
}

void lobby_mod_on_blob(void* data, uint64_t length, const char* path) {
    lobby_log("knet_lobby: received %u byte(s) over the direct link\n", (unsigned)length);
    // described is what separates the two blobs, so the sender must queue the description before
    // the mod. Either handler takes over data.
    if (!g_x.described) on_description(data, length, path);
    else on_mod(data, length);
}

static int path_known(const char* p) {
    // The four ICE candidate types. Any other text means the route is not known yet.
    return strcmp(p, "relay") == 0 || strcmp(p, "host") == 0 || strcmp(p, "srflx") == 0 || strcmp(p, "prflx") == 0;
}

static void send_held_mod(uint64_t now) {
    char path[32] = "";
    knet_ice_xfer_path(g_x.link, path, sizeof path);
    if (!path_known(path)) {
        // A relayed path would need the cap, so the host waits for its name. Connected at 10000,
        // it still waits at 12000 and goes ahead without a cap from 12001.
        if (now - g_x.connected_at <= PATH_WAIT_MS) return;
        lobby_log("knet_lobby: could not tell whether this link is relayed (path=\"%s\") - sending %s@%s uncapped\n",
                  path, g_x.mod_id, g_x.mod_version);
    }
    char sentence[400];
    if (!knet_lobby_mod_relay_size_allows(path, g_x.blob_len, g_x.mod_id, sentence, sizeof sentence)) {
        lobby_log("knet_lobby: refusing to relay %s@%s - %s\n", g_x.mod_id, g_x.mod_version, sentence);
        // Sent before clear_transfer, which erases the peer's id. The guest then shows this
        // sentence as its failure, while the host just returns to idle.
        if (lobby_is_connected() && g_lobby.in_room) refuse(g_x.peer_id, sentence);
        g_x.progress = -1;
        clear_transfer();
        return;
    }
    const size_t dlen = strlen(g_x.description);
    // The link frees queued blobs with free(), so it gets a heap copy and not the array inside
    // g_x.
    char* description = malloc(dlen + 1);
    if (!description) {
        xfer_fail("out of memory");
        return;
    }
    memcpy(description, g_x.description, dlen + 1);
    void* bytes = g_x.blob;
    const uint32_t length = g_x.blob_len;
    // Detached from g_x before queuing, so that clear_transfer cannot release bytes the link may
    // already own.
    g_x.blob = NULL;
    g_x.blob_len = 0;
    g_x.queued = 1;
    if (knet_ice_xfer_queue_blob(g_x.link, description, dlen) != 0) {
        // The mod itself has not been offered to the link yet, so it goes back through the export
        // hook.
        if (g_hooks.free_export) g_hooks.free_export(bytes);
        xfer_fail("could not queue the mod for sending");
        return;
    }
    // The link owns what it accepts and frees it with free(): exports come
    // from malloc (see the hooks' header).
    if (knet_ice_xfer_queue_blob(g_x.link, bytes, length) != 0) {
        xfer_fail("could not queue the mod for sending");
        return;
    }
    lobby_log("knet_lobby: sending %s@%s (%u bytes) over the %s path\n", g_x.mod_id, g_x.mod_version,
              (unsigned)length, path[0] ? path : "unknown");
}

// Can end the transfer at several points, each of which closes the link; that is why g_x.link is
// tested again between steps.
void knet_lobby_mod_xfer_pump(void) {
    if (!g_x.link) return;
    knet_ice_xfer_pump(g_x.link);
    const uint64_t now = lobby_now_ms();
    const int state = knet_ice_xfer_state(g_x.link);
    if (state != g_x.last_state) {
        g_x.last_state = state;
        lobby_log("knet_lobby: mod transfer link is %s\n", knet_ice_state_name(state));
        // Recorded only the first time, so a later change between states does not restart the path
        // wait or the time limit.
        if ((state == 3 || state == 4) && !g_x.connected_at) g_x.connected_at = now;
    }
    char reason[160];
    if (knet_ice_xfer_failed(g_x.link, reason, sizeof reason)) {
        xfer_fail(reason);
        return;
    }
    if (!g_x.connected_at) {
        // Before the first connection only this limit applies: 45 seconds from open_link.
        if (now - g_x.opened_at > CONNECT_MS)
            xfer_fail("could not open a direct connection to the other player (no route found)");
        return;
    }
    if (now - g_x.connected_at > STALL_MS) {
        xfer_fail("the transfer stopped making progress");
        return;
    }
    if (g_x.sending && g_x.blob && !g_x.queued) {
        send_held_mod(now);
        // A refused or failed send has already cleared the transfer, so there is no link left to
        // use below.
        if (!g_x.link) return;
    }
    const int progress = knet_ice_xfer_progress(g_x.link);
    // A negative value from the link is skipped and the last figure kept, as -1 and -2 have their
    // own meaning in g_x.progress.
    if (progress >= 0) g_x.progress = progress;
    void* data = NULL;
    uint64_t length = 0;
    // Description and mod may both be ready in one pump. The link is tested on each pass because
    // handling a blob can end the transfer.
    while (g_x.link && knet_ice_xfer_take_blob(g_x.link, &data, &length) == 1) {
        char path[32] = "";
        // Read before the blob is handled, since that may close the link.
        knet_ice_xfer_path(g_x.link, path, sizeof path);
        lobby_mod_on_blob(data, length, path);
    }
    // Requires queued, because a link that was given nothing yet could also look idle. The host
    // ends its side here without waiting for word of the install.
    if (g_x.link && g_x.sending && g_x.queued && knet_ice_xfer_send_idle(g_x.link)) {
        lobby_log("knet_lobby: %s@%s sent\n", g_x.mod_id, g_x.mod_version);
        g_x.progress = -1;
        clear_transfer();
    }
}
