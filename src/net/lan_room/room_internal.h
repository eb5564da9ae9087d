#ifndef TOVA_NET_LAN_ROOM_INTERNAL_H
#define TOVA_NET_LAN_ROOM_INTERNAL_H

#include "net/lan_direct/direct_internal.h"
#include "net/lan_room/knet_lan_room.h"

uint64_t lr_now(const KNetLanRoom* room);
/* 1 when every byte is printable (no control byte, no DEL) and the text is
 * shorter than capacity. */
int lr_printable(const char* text, size_t capacity);

/* Sends a header-only packet; 0 or -1. */
int lr_send_bare(KNetLanRoom* room, const struct sockaddr_in* to, uint32_t type, uint32_t member_id,
                 uint32_t sequence, uint32_t revision, int32_t value);
int lr_send_writer(KNetLanRoom* room, KNetLanRoomWriter* w, const struct sockaddr_in* to);

/* A change of the room: the revision grows, the start is disarmed and the
 * state goes out at the next pump; a seating change also renews the roster.
 * At the last revision the room ends with -11 instead (0 returned). */
int lr_bump(KNetLanRoom* room, int seating);

/* The Base64 proof of a join: HMAC of knet_lan_join_proof over the nonce. */
void lr_join_proof(const uint8_t key[KNET_SHA256_BYTES], const char* nonce_hex, const char* game,
                   const char* version, const char* name, char out[64]);

void lr_host_datagram(KNetLanRoom* room, const KNetLanRoomPacket* h, KNetLanRoomReader* body,
                      const struct sockaddr_in* from);
void lr_host_timers(KNetLanRoom* room);
void lr_host_remove(KNetLanRoom* room, int seat, int reason);
int lr_host_move(KNetLanRoom* room, int from, int to);
int lr_host_relay_chat(KNetLanRoom* room, uint32_t author, const char* name, const char* text);
int lr_all_acked(const KNetLanRoom* room, int launch);

void lr_member_datagram(KNetLanRoom* room, const KNetLanRoomPacket* h, KNetLanRoomReader* body,
                        const struct sockaddr_in* from);
void lr_member_timers(KNetLanRoom* room);

#endif
