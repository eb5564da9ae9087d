/* The two-seat LAN room's steps shared by its files. */
#ifndef TOVA_NET_NETPLAY_LAN_TWO_SEAT_H
#define TOVA_NET_NETPLAY_LAN_TWO_SEAT_H
#include "net/netplay_iface/netplay_entries.h"
#ifdef __cplusplus
extern "C" {
#endif
int nph_lan_open_direct_host(void);
/* ROOM and CAPS to a guest when the Direct IP host is open. */
void nph_lan_notify(void);
/* 1 when the LAN lobby file was written. */
int nph_lan_write_file(void);
int nph_publish_lan_room(void);
void nph_clear_lan_joiner(void);
void nph_lan_chat_add(const KNetLanChatLine* line);
/* The host's Direct IP open, or a Direct IP guest not re-joining: the rooms
 * whose chat and ring are served. */
int nph_lan_chat_live(void);
int nph_lan_swap_seats(const char* reason);
void nph_direct_reopen_step(void);
void nph_direct_rejoin_step(void);
void nph_lan_prepare_rematch(void);
/* The entries' answers inside a two-seat room. */
int nph_lan_member_get(int index, RovezoLauncherCNetplayMember* out);
int nph_lan_all_ready(void);
int nph_lan_move_member(int from, int to);
int nph_lan_move_self(int to);
int nph_lan_swap_request(int target);
int nph_lan_swap_incoming(char* name, int size, int* seat);
int nph_lan_swap_respond(int accept);
int nph_lan_swap_clear(void);
int nph_lan_kick(int seat);
int nph_lan_chat_send(const char* text);
int nph_lan_chat_count(void);
int nph_lan_chat_get(int index, RovezoLauncherCNetplayChat* out);
int nph_lan_delay_set(void);
int nph_lan_caps_set(void);
int nph_lan_variant_set(int id);
int nph_lan_push_caps(void);
int nph_lan_launch_pending(void);
#ifdef __cplusplus
}
#endif
#endif
