/* The held-signal buffer. */
#include <stdlib.h>
#include <string.h>

#include "ice_internal.h"
#include "knet_sig_hold.h"

/* Keeps copies of early signals in a fixed table, one slot per player id. A slot is in use exactly
   while its count is above zero, and push, count, get and drop all reach a player's slot through
   the same lookup. Drop, clear and expire free a slot's entries and zero it, so a pointer obtained
   from knet_sig_hold_get must not be used after them. */
static KNetSigHoldSlot* find(const KNetSigHold* h, const char* id) {
    if (!h || !id || !id[0]) return NULL;
    for (int i = 0; i < KNET_SIG_HOLD_PLAYERS; i++) {
        const KNetSigHoldSlot* s = &h->slots[i];
        if (s->count > 0 && strncmp(s->player_id, id, KNET_SIG_HOLD_ID - 1) == 0) return (KNetSigHoldSlot*)s;
    }
    return NULL;
}

static void free_slot(KNetSigHoldSlot* s) {
    free(s->entries);
    memset(s, 0, sizeof *s);
}

int knet_sig_hold_push(KNetSigHold* h, const char* id, int seat, const KNetIceSignal* signal, uint64_t now_ms) {
    if (!h || !id || !id[0] || !signal) return -1;
    KNetSigHoldSlot* s = find(h, id);
    if (!s) {
        for (int i = 0; i < KNET_SIG_HOLD_PLAYERS && !s; i++)
            if (h->slots[i].count == 0) s = &h->slots[i];
        if (!s) {
            h->overflow++;
            return -1;
        }
        if (!s->entries) s->entries = calloc(KNET_SIG_HOLD_PER_PLAYER, sizeof *s->entries);
        if (!s->entries) {
            h->overflow++;
            return -1;
        }
        knet_ice_copy_text(s->player_id, sizeof s->player_id, id);
        /* Set for the first signal only, so later arrivals do not extend the life of the slot. */
        s->first_held_ms = now_ms;
    } else if (s->count >= KNET_SIG_HOLD_PER_PLAYER) {
        /* With 24 signals held, the next is refused and counted; the ones already held stay. */
        h->overflow++;
        return -1;
    }
    KNetHeldSignal* e = &s->entries[s->count++];
    e->signal = *signal;
    e->signal.text[sizeof e->signal.text - 1] = '\0';
    e->seat = seat < 0 ? -1 : seat;
    return 0;
}

int knet_sig_hold_count(const KNetSigHold* h, const char* id) {
    const KNetSigHoldSlot* s = find(h, id);
    return s ? s->count : 0;
}

const KNetHeldSignal* knet_sig_hold_get(const KNetSigHold* h, const char* id, int index) {
    const KNetSigHoldSlot* s = find(h, id);
    if (!s || index < 0 || index >= s->count) return NULL;
    return &s->entries[index];
}

void knet_sig_hold_drop(KNetSigHold* h, const char* id) {
    KNetSigHoldSlot* s = find(h, id);
    if (s) free_slot(s);
}

void knet_sig_hold_clear(KNetSigHold* h) {
    if (!h) return;
    for (int i = 0; i < KNET_SIG_HOLD_PLAYERS; i++) free_slot(&h->slots[i]);
}

void knet_sig_hold_expire(KNetSigHold* h, uint64_t now_ms, uint64_t max_age_ms) {
    if (!h) return;
    for (int i = 0; i < KNET_SIG_HOLD_PLAYERS; i++) {
        KNetSigHoldSlot* s = &h->slots[i];
        /* The first test keeps the unsigned subtraction from wrapping. The limit itself is still
           kept: with a first signal at 1000 and a maximum age of 500, the slot survives 1500 and
           goes at 1501. */
        if (s->count > 0 && now_ms >= s->first_held_ms && now_ms - s->first_held_ms > max_age_ms) free_slot(s);
    }
}
