/* The automatch queue entry: the ruleset's mod allowance handed to the mod
 * runtime, then this build's refusals, each a sentence the lobby client
 * shows as its automatch error. */
#include <stdio.h>
#include <string.h>

#include "net/netplay_iface/netplay_internal.h"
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

const char* nph_mods_unapproved_name(const char* allowance) {
    static char name[128];
    const RovezoNetplayModOps* mods = g_nph.cfg.mods;
    if (!mods) return NULL;
    if (mods->set_cosmetic_allow) mods->set_cosmetic_allow(mods->context, allowance ? allowance : "");
    if (!mods->unapproved) return NULL;
    memset(name, 0, sizeof name);
    mods->unapproved(mods->context, name, (int)sizeof name);
    name[sizeof name - 1] = '\0';
    name[strcspn(name, "\r\n")] = '\0';
    return name[0] ? name : NULL;
}

static int refuse(const char* sentence) {
    knet_lobby_automatch_refuse_local(sentence);
    return -1;
}

int og_automatch_queue(const char* ruleset_id) {
    char allowance[512];
    ruleset_allowance(ruleset_id, allowance, sizeof allowance);
    char sentence[256];
    const char* unapproved = nph_mods_unapproved_name(allowance);
    if (unapproved) {
        snprintf(sentence, sizeof sentence, "%s is not on this queue's approved list", unapproved);
        return refuse(sentence);
    }
    if (g_nph.cfg.automatch_check) {
        char reason[200] = "";
        if (g_nph.cfg.automatch_check(g_nph.cfg.context, ruleset_id, reason, (int)sizeof reason) != 0) {
            reason[sizeof reason - 1] = '\0';
            return refuse(reason[0] ? reason : "Turn off sim-affecting mods to queue");
        }
    }
    char exempt[1024] = "";
    const RovezoNetplayModOps* mods = g_nph.cfg.mods;
    if (mods && mods->mod_exempt) {
        mods->mod_exempt(mods->context, exempt, (int)sizeof exempt);
        exempt[sizeof exempt - 1] = '\0';
        if (strlen(exempt) > 767) return refuse("too many mod exemptions to declare to the server");
    }
    return knet_lobby_automatch_queue(ruleset_id, 0, exempt) == 0 ? 0 : -1;
}
