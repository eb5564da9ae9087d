/* Readiness, the mods and files each member lacks, and the start gates. */
#include <stdio.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"

int knet_lobby_local_ready(void) { return g_lobby.local_ready; }
/* A room with one player never counts as all ready, whatever the all_ready flag says. */
int knet_lobby_all_ready(void) { return g_lobby.all_ready && g_lobby.in_room && g_lobby.join.player_count > 1; }
int knet_lobby_launch_pending(void) { return g_lobby.launch_pending; }
/* When room_gone_while_launching is set, the room state is dropped here, once the launch no longer
   needs it. */
void knet_lobby_clear_launch_pending(void) {
    g_lobby.launch_pending = 0;
    if (g_lobby.room_gone_while_launching) lobby_room_cleared();
}
void knet_lobby_clear_last_error(void) { g_lobby.join.error[0] = '\0'; }
void knet_lobby_set_manual_ready(int manual) { g_lobby_mod.manual_ready = manual != 0; }

/* The wish is stored before sending. While the launch is blocked send_set_ready announces false,
   but want_ready keeps the answer for when the block is lifted. */
int knet_lobby_set_ready(int ready) {
    if (!lobby_is_connected() || !g_lobby.in_room) return -1;
    g_lobby_mod.want_ready = ready != 0;
    return send_set_ready(ready != 0) == 0 ? 0 : -1;
}

void knet_lobby_set_launch_blocked(int blocked) {
    blocked = blocked != 0;
    /* Repeated calls with the same state neither log nor send, so this can be called freely. */
    if (blocked == g_lobby_mod.launch_blocked) return;
    /* Must be set before send_set_ready below, which reads it and would otherwise announce the old
       state. */
    g_lobby_mod.launch_blocked = blocked;
    lobby_log("knet_lobby: %s\n",
              blocked ? "no bootable game image; announcing not ready" : "game image ready; announcing ready");
    /* Blocking announces not ready. Unblocking announces ready in automatic mode, but in manual
       mode only what the player last asked for. Spectators announce nothing. */
    if (lobby_is_connected() && g_lobby.in_room && !g_lobby.join.local_spectator)
        send_set_ready(blocked ? 0 : (!g_lobby_mod.manual_ready ? 1 : g_lobby_mod.want_ready));
}

/* Before the server has given this client an id, nobody counts as self. */
static int is_self(const KNetLobbyMember* m) {
    return g_lobby.player_id[0] && strcmp(m->player_id, g_lobby.player_id) == 0;
}

/* Counts the other players who are not ready and names the first of them. Spectators and the local
   player are skipped, and outside a room the result is 0. */
int knet_lobby_match_blocked_by_unready(char* name, size_t name_size) {
    if (name && name_size) name[0] = '\0';
    if (!g_lobby.in_room) return 0;
    int count = 0;
    for (int i = 0; i < g_lobby.member_count; i++) {
        const KNetLobbyMember* m = &g_lobby.members[i];
        if (m->spectator || is_self(m) || m->ready) continue;
        if (count++ == 0 && name) lobby_copy(name, name_size, m->display_name);
    }
    return count;
}

/* The plan mods a member's announced list lacks; the first one in first. */
static int member_missing_mods(int index, const KNetLobbyModPkg** first) {
    int missing = 0;
    for (int p = 0; p < g_lobby.caps.mod_plan_count; p++) {
        int found = 0;
        for (int k = 0; k < g_lobby.member_mod_count[index] && !found; k++)
            found = strcmp(g_lobby.member_mods[index][k].id, g_lobby.caps.mod_plan[p].id) == 0;
        if (!found && missing++ == 0 && first) *first = &g_lobby.caps.mod_plan[p];
    }
    return missing;
}

/* Returns the missing mods summed over the other members: one lacking two and another lacking one
   give 3. The name and mod describe the first such member only. Spectators are included here,
   unlike in the file and readiness gates. */
int knet_lobby_match_blocked_by_mods(char* name, size_t name_size, char* mod, size_t mod_size) {
    if (name && name_size) name[0] = '\0';
    if (mod && mod_size) mod[0] = '\0';
    if (!g_lobby.in_room || g_lobby.caps.mod_plan_count == 0 || g_lobby.member_count == 0) return 0;
    int total = 0;
    for (int i = 0; i < g_lobby.member_count && i < KNET_LOBBY_MEMBERS_MAX; i++) {
        if (is_self(&g_lobby.members[i])) continue;
        const KNetLobbyModPkg* first = NULL;
        const int n = member_missing_mods(i, &first);
        if (n && total == 0) {
            if (name) lobby_copy(name, name_size, g_lobby.members[i].display_name);
            /* Written as id@version, taken from the plan and not from the member's list. */
            if (mod && mod_size && first) snprintf(mod, mod_size, "%s@%s", first->id, first->ver);
        }
        total += n;
    }
    return total;
}

/* Returns 0 when there is no plan, and also when the local player is not in the member list yet. */
int knet_lobby_local_missing_mods(void) {
    if (g_lobby.caps.mod_plan_count == 0) return 0;
    const int i = member_index_for_player(g_lobby.player_id);
    return i < 0 ? 0 : member_missing_mods(i, NULL);
}

/* Works like the mod gate, but counts files and leaves spectators out. */
int knet_lobby_match_blocked_by_files(char* name, size_t name_size, char* file, size_t file_size) {
    if (name && name_size) name[0] = '\0';
    if (file && file_size) file[0] = '\0';
    if (!g_lobby.in_room || g_lobby.caps.mod_plan_count == 0 || g_lobby.member_count == 0) return 0;
    int total = 0;
    for (int i = 0; i < g_lobby.member_count; i++) {
        const KNetLobbyMember* m = &g_lobby.members[i];
        if (is_self(m) || m->spectator) continue;
        char list[290];
        const int n = member_files_missing_count(i, list, sizeof list);
        if (n && total == 0) {
            if (name) lobby_copy(name, name_size, m->display_name);
            if (file && file_size) {
                /* The list separates its files with semicolons and only the first is wanted:
                   "a.bin;b.bin" is cut at 5 to "a.bin". When the semicolon lies beyond file_size,
                   the copy has already cut the text earlier. */
                const char* semi = strchr(list, ';');
                lobby_copy(file, file_size, list);
                if (semi && (size_t)(semi - list) < file_size) file[semi - list] = '\0';
            }
        }
        total += n;
    }
    return total;
}

/* Outputs are reset first, so they read as nothing missing even when 0 is returned. That 0 means
   there is nothing to judge: no room, no such member or no plan; 1 means the counts are real. */
int knet_lobby_member_mod_readiness(int index, int* missing_mods, int* missing_files, char* files,
                                    size_t files_size) {
    if (missing_mods) *missing_mods = 0;
    if (missing_files) *missing_files = 0;
    if (files && files_size) files[0] = '\0';
    if (!g_lobby.in_room || index < 0 || index >= g_lobby.member_count || g_lobby.caps.mod_plan_count == 0) return 0;
    if (missing_mods) *missing_mods = member_missing_mods(index, NULL);
    const int n = member_files_missing_count(index, files, files_size);
    if (missing_files) *missing_files = n;
    return 1;
}

/* Leaves a short code in join.error for the caller to read and the full sentence in the log.
   Returns -1 so that a gate can return it directly. */
static int refuse(const char* code, const char* line) {
    lobby_copy(g_lobby.join.error, sizeof g_lobby.join.error, code);
    lobby_log("knet_lobby: %s\n", line);
    return -1;
}

/* Runs the gates in order and stops at the first that fails, so a member who lacks a mod and is
   also unready is reported for the mod. The gates test the plan already held in g_lobby.caps; the
   caps passed in replace it only after all gates pass. */
int knet_lobby_request_start(const KNetLobbyMatchCaps* caps) {
    if (!lobby_is_connected() || !g_lobby.in_room || !g_lobby.is_host) return -1;
    char name[64], what[200], line[400];
    if (knet_lobby_match_blocked_by_mods(name, sizeof name, what, sizeof what) > 0) {
        snprintf(line, sizeof line,
                 "not starting -- %s does not have %s (and possibly more). They can download it from you in the lobby.",
                 name[0] ? name : "a player", what[0] ? what : "a required mod");
        return refuse("peer_needs_mods", line);
    }
    if (knet_lobby_match_blocked_by_files(name, sizeof name, what, sizeof what) > 0) {
        snprintf(line, sizeof line, "not starting -- %s has not selected the files %s needs (and possibly more).",
                 name[0] ? name : "a player", what[0] ? what : "a required mod");
        return refuse("peer_needs_files", line);
    }
    /* The host's own state is tested separately, because the readiness gate below skips the local
       player. */
    if (g_lobby_mod.launch_blocked) return refuse("local_not_ready", "not starting -- this peer has no bootable game image.");
    if (knet_lobby_match_blocked_by_unready(name, sizeof name) > 0) {
        snprintf(line, sizeof line, "not starting -- %s is not ready (no game image selected, or still settling).",
                 name[0] ? name : "a player");
        return refuse("peer_not_ready", line);
    }
    /* Stays empty without valid caps, and the request is then a plain start. */
    char caps_json[4100] = "";
    if (caps && caps->valid) {
        g_lobby.caps = *caps;
        append_match_caps_json(caps_json, sizeof caps_json, caps, "start");
    }
    char msg[4200];
    const int n = lobby_format(msg, sizeof msg, "{\"op\":\"start\"%s}", caps_json);
    if (n < 0 || n > 5119) return -1;
    return lobby_send_flush(msg) == 0 ? 0 : -1;
}
