/* The automatch queue entry: the ruleset's mod allowance through the room
 * mods' gate; a refusal is a sentence the lobby client shows as its
 * automatch error. */
#include <stdio.h>
#include <string.h>

#include "net/netplay_iface/netplay_internal.h"
#include "net/netplay_iface/room_mods.h"
#include "net/online_glue/online_glue_internal.h"

static void ruleset_allowance(const char* id, char* out, size_t size) {
    out[0] = '\0';
    const int count = knet_lobby_automatch_ruleset_count();
    for (int i = 0; i < count; ++i) {
        KNetLobbyRuleset r;
        if (!knet_lobby_automatch_ruleset_get(i, &r)) continue;
        if (id && *id && strcmp(r.id, id) != 0) continue;
        r.match_caps.mod_cosmetic_allow[sizeof r.match_caps.mod_cosmetic_allow - 1] = '\0';
        nph_copy(out, size, r.match_caps.mod_cosmetic_allow);
        return;
    }
}

static int refuse(const char* sentence) {
    knet_lobby_automatch_refuse_local(sentence);
    return -1;
}

int og_automatch_queue(const char* ruleset_id) {
    char allowance[512];
    ruleset_allowance(ruleset_id, allowance, sizeof allowance);
    char reason[256], exempt[1024];
    if (rovezo_room_mods_automatch_gate(ruleset_id, allowance, reason, sizeof reason, exempt, sizeof exempt) != 0)
        return refuse(reason[0] ? reason : "Turn off sim-affecting mods to queue");
    return knet_lobby_automatch_queue(ruleset_id, 0, exempt) == 0 ? 0 : -1;
}
