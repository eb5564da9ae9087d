/* The same-machine LAN lobby file: a two-seat room's record as text, read by
 * a second copy of the program on this machine, which joins by writing its
 * name into it. Every write replaces the file whole (mode 0600: it holds the
 * password digest); every read-modify-write and every publish holds an
 * exclusive lock on "<path>.lock", so a join and the host's republish cannot
 * overwrite each other. Readers take no lock. Codes: 0, -1 file access or a
 * file cut short, -2 guest seat taken, -3 password, -4 not a lobby file, no
 * host endpoint, or another game or version. */
#ifndef TOVA_NET_KNET_LAN_LOBBY_FILE_H
#define TOVA_NET_KNET_LAN_LOBBY_FILE_H

#include "net/lan_direct/knet_lan_lobby.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KNET_LAN_LOBBY_HEADER "KNET_LAN_LOBBY_3"
#define KNET_LAN_LOBBY_FILE_NAME "netplay_lan_lobby.txt"

int knet_lan_lobby_publish(const char* path, const KNetLanLobby* room);
/* The host's republish: under one lock, a guest name the file holds for this
 * host endpoint is taken into the record first, then the record is written. */
int knet_lan_lobby_republish(const char* path, KNetLanLobby* room);
int knet_lan_lobby_read(const char* path, const char* game, const char* version, KNetLanLobby* out);
int knet_lan_lobby_join(const char* path, const char* game, const char* version, const char* password,
                        const char* name, KNetLanLobby* out);
int knet_lan_lobby_leave(const char* path, int host);
int knet_lan_lobby_kick(const char* path);
void knet_lan_lobby_set_started(const char* path, int started);
int knet_lan_lobby_set_host_slot(const char* path, int seat);

/* The lock the functions above hold, for other files kept at the same path
 * (the four-seat room file): a descriptor to hand to unlock, or -1. */
int knet_lan_lobby_lock(const char* path);
void knet_lan_lobby_unlock(int fd);

#ifdef __cplusplus
}
#endif

#endif
