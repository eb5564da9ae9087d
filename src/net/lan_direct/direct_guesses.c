#include "net/lan_direct/direct_guesses.h"

#include <stdio.h>
#include <string.h>

/* Ports are free to change, so an address is its IPv4 address alone. */
static KNetGuessEntry* find(KNetGuesses* g, uint32_t ip, int make) {
    KNetGuessEntry* oldest = &g->entries[0];
    for (int i = 0; i < KNET_GUESS_ADDRESSES; ++i) {
        KNetGuessEntry* e = &g->entries[i];
        if (e->last_ms != 0 && e->ip == ip) return e;
        if (e->last_ms < oldest->last_ms) oldest = e;
    }
    if (!make) return NULL;
    memset(oldest, 0, sizeof *oldest);
    oldest->ip = ip;
    return oldest;
}

static uint32_t doubled_wait(uint32_t over) {
    uint64_t wait = KNET_GUESS_FIRST_WAIT_MS;
    for (uint32_t i = 1; i < over && wait < KNET_GUESS_LONGEST_WAIT_MS; ++i) wait *= 2;
    return wait < KNET_GUESS_LONGEST_WAIT_MS ? (uint32_t)wait : KNET_GUESS_LONGEST_WAIT_MS;
}

int knet_guesses_allowed(const KNetGuesses* g, const struct sockaddr_in* from, uint64_t now_ms) {
    if (!g || !from) return 0;
    if (now_ms < g->all_open_at_ms) return 0;
    const KNetGuessEntry* e = find((KNetGuesses*)g, from->sin_addr.s_addr, 0);
    return !e || now_ms >= e->open_at_ms;
}

uint32_t knet_guesses_wrong(KNetGuesses* g, const struct sockaddr_in* from, uint64_t now_ms) {
    if (!g || !from) return 0;
    KNetGuessEntry* e = find(g, from->sin_addr.s_addr, 1);
    e->last_ms = now_ms ? now_ms : 1;
    ++e->wrong;
    ++g->wrong_in_all;
    uint32_t wait = 0;
    if (e->wrong >= KNET_GUESS_FREE_PER_ADDRESS) {
        wait = doubled_wait(e->wrong - KNET_GUESS_FREE_PER_ADDRESS + 1);
        e->open_at_ms = now_ms + wait;
    }
    if (g->wrong_in_all >= KNET_GUESS_FREE_IN_ALL) {
        const uint32_t all = doubled_wait(g->wrong_in_all - KNET_GUESS_FREE_IN_ALL + 1);
        g->all_open_at_ms = now_ms + all;
        if (all > wait) wait = all;
    }
    if (wait) {
        char text[32];
        knet_os_format_ipv4(from, text, sizeof text);
        fprintf(stderr, "direct ip: wrong password from %s (%u from there, %u in all); next guess in %u ms\n", text,
                e->wrong, g->wrong_in_all, wait);
    }
    return wait;
}

void knet_guesses_right(KNetGuesses* g, const struct sockaddr_in* from) {
    if (!g || !from) return;
    KNetGuessEntry* e = find(g, from->sin_addr.s_addr, 0);
    if (e) memset(e, 0, sizeof *e);
}
