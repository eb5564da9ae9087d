/* Room mods: what a host publishes about its mods with the match caps, how
 * a guest adopts the host's mod set, the check before a launch, the room's
 * package list with each package's local state, downloads of missing
 * packages from the host and the offer a guest announces. Everything goes
 * through the mod runtime's table; without one the rooms act as a build
 * without mod support. Main thread only. */
#ifndef TOVA_NET_NETPLAY_ROOM_MODS_H
#define TOVA_NET_NETPLAY_ROOM_MODS_H
#include <stddef.h>
#include <stdint.h>

#include "net/lan_direct/knet_lan_lobby.h"
#include "net/lobby/knet_lobby_caps.h"
#include "net/netplay_iface/rovezo_netplay_records.h"
#ifdef __cplusplus
extern "C" {
#endif
/* Longest mod set a room carries (the caps' and the LAN record's field). */
#define NPH_MODS_SET_MAX 511
#define NPH_MODS_QUEUE_MAX 16
#define NPH_MODS_OFFER_TEXT 4640

/* The mod set texts. The runtime's form has one entry per line; "(none)"
 * and a line break mean none. An entry is "id@version/files", its files
 * ending at the first blank; text of another shape is ignored. */

/* The published form: entries joined by single ';'. The length, or -1 when
 * it would pass NPH_MODS_SET_MAX (out is then empty). */
int nph_mods_published_form(const char* runtime, char* out, size_t size);
/* The two-seat LAN form: every line break a ';', nothing else changed. */
void nph_mods_lan_form(const char* runtime, char* out, size_t size);
/* The form the runtime checks and applies: ';' back to line breaks, ending
 * in one. The length. */
int nph_mods_check_form(const char* set, char* out, size_t size);
/* 1 when a set text names mods: not empty and not "(none)". */
int nph_mods_names_mods(const char* set);
/* Splits one entry (len bytes of text); 1 when it has the entry shape. */
int nph_mods_parse_entry(const char* entry, size_t len, char id[96], char ver[32], char* files, size_t files_size);
/* Plan rows from a set text's entries: id, version, files (191 at most)
 * and name = id; the row count (at most capacity). */
int nph_mods_plan_from_set(const char* set, KNetLobbyModPkg* rows, int capacity);
/* The file texts of the set's entries for one package id, one a line. */
void nph_mods_set_files(const char* set, const char* id, char* out, size_t size);

/* What the room mods need of the lobby client beyond the online table; a
 * null entry answers as a lobby never reached. The glue installs it (a
 * null pointer empties it); set_offer_supplier gets the offer supplier at
 * once and at every configuration. */
typedef struct RovezoRoomModsLobby {
    int (*mod_request)(const char* id, const char* version);
    const char* (*mod_in_flight)(void);
    int (*mod_progress)(void);
    const char* (*host_player_id)(void);
    void (*set_offer_supplier)(int (*supplier)(KNetLobbyModPkg* out, int capacity, void* context), void* context);
} RovezoRoomModsLobby;
void rovezo_room_mods_set_lobby(const RovezoRoomModsLobby* lobby);

/* The offer supplier: the installed packages a guest announces with its
 * join and ready requests; one row per id; the row count. */
int rovezo_room_mods_offer_rows(KNetLobbyModPkg* out, int capacity, void* context);
/* A package a refused join named as missing, as the menus show it; 0 for
 * a missing package or record. */
int rovezo_room_mods_need_row(const KNetLobbyModPkg* pkg, RovezoLauncherCNetplayNeedMod* out);
/* Automatch's gate for a queue (its ruleset id and mod allowance text):
 * 0 when the player may queue, with the runtime's exemption list for the
 * server in exempt; -1 with the refusal sentence in reason otherwise. */
int rovezo_room_mods_automatch_gate(const char* ruleset_id, const char* allowance, char* reason, size_t reason_size,
                                    char* exempt, size_t exempt_size);
/* The online launch's mod refusals, after its variant refusal: null when
 * the caps' mods let this build launch (the mod-set sync runs first);
 * otherwise the error code ("mods_unsupported", "mod_set_mismatch"), also
 * left as the module's last error, with the sentence to log in reason. */
const char* rovezo_room_mods_launch_refusal(const KNetLobbyMatchCaps* caps, const char** reason);

/* Module steps. */
void nph_mods_reset(void);
/* The mod part of the caps a host publishes. */
void nph_mods_publish(KNetLobbyMatchCaps* caps);
/* The two-seat LAN record's mod set, refreshed from the runtime. */
void nph_mods_fill_lan(KNetLanLobby* room);
/* The current room's caps as the mods see them: a two-seat LAN room's
 * record with its plan, an online room's caps; null otherwise. */
const KNetLobbyMatchCaps* nph_mods_room_caps(void);
/* 1 when the room's mods allow a launch; else 0 with the error set. */
int nph_room_mods_ready(const KNetLobbyMatchCaps* caps);
void nph_mods_sync_step(void);
void nph_mods_host_watch_step(void);
void nph_mods_reannounce_step(void);
void nph_mods_download_step(void);
/* The package list's entries (the callback table's rows). */
int nph_mods_count(void);
int nph_mods_get(int index, RovezoLauncherCNetplayRoomMod* out);
int nph_mods_missing(void);
int nph_mods_can_download(void);
int nph_mods_download_all(void);
int nph_mods_download_one(int index);
int nph_mods_progress_one(int index);
/* Tests: entries in the download queue (0 once each was requested). */
int nph_mods_queue_length(void);
#ifdef __cplusplus
}
#endif
#endif
