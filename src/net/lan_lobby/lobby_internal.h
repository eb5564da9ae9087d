#ifndef TOVA_NET_LAN_LOBBY_INTERNAL_H
#define TOVA_NET_LAN_LOBBY_INTERNAL_H

#include "net/lan_lobby/knet_lan_lobby_file.h"

int lobby_read_file(const char* path, const char* game, const char* version, KNetLanLobby* out);
/* Writes the record with the given password line; 0 or -1. */
int lobby_write_file(const char* path, const KNetLanLobby* room, const char* password_line);
/* The Base64 SHA-256 line of a typed password (empty for none); 0 or -1. */
int lobby_password_line(const char* password, char out[64]);
int lobby_password_matches(const char* line, const char* password);

#endif
