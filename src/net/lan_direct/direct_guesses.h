/* Wrong-password guesses at a Direct IP host: a few per address, then a
 * wait that doubles with each further wrong one, and a wait for everyone
 * once many addresses guessed wrong, so a short password cannot be tried
 * out at datagram speed. */
#ifndef TOVA_NET_LAN_DIRECT_DIRECT_GUESSES_H
#define TOVA_NET_LAN_DIRECT_DIRECT_GUESSES_H

#include <stdint.h>

#include "platform/knet_os.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KNET_GUESS_ADDRESSES 32
#define KNET_GUESS_FREE_PER_ADDRESS 3
#define KNET_GUESS_FREE_IN_ALL 10
#define KNET_GUESS_FIRST_WAIT_MS 1000u
#define KNET_GUESS_LONGEST_WAIT_MS 60000u

typedef struct KNetGuessEntry {
    uint32_t ip;
    uint32_t wrong;
    uint64_t open_at_ms;
    uint64_t last_ms;
} KNetGuessEntry;

typedef struct KNetGuesses {
    KNetGuessEntry entries[KNET_GUESS_ADDRESSES];
    uint32_t wrong_in_all;
    uint64_t all_open_at_ms;
} KNetGuesses;

/* 1 when a guess from this address may be checked now. */
int knet_guesses_allowed(const KNetGuesses* g, const struct sockaddr_in* from, uint64_t now_ms);
/* A wrong guess: the wait it set for that address (0 none yet); logs a line
 * when a wait begins. */
uint32_t knet_guesses_wrong(KNetGuesses* g, const struct sockaddr_in* from, uint64_t now_ms);
/* A right guess clears that address. */
void knet_guesses_right(KNetGuesses* g, const struct sockaddr_in* from);

#ifdef __cplusplus
}
#endif

#endif
