/* The lobby file's operations, each a whole read-modify-write under the lock. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "net/lan_lobby/lobby_internal.h"
#include "platform/file_lock.h"

int knet_lan_lobby_lock(const char* path) {
    if (!path || !*path) return -1;
    const size_t n = strlen(path);
    char* lock_path = (char*)malloc(n + 6);
    if (!lock_path) return -1;
    memcpy(lock_path, path, n);
    memcpy(lock_path + n, ".lock", 6);
    const int fd = platform_file_lock(lock_path);
    free(lock_path);
    return fd;
}

void knet_lan_lobby_unlock(int fd) { platform_file_unlock(fd); }

static int publish_unlocked(const char* path, const KNetLanLobby* room) {
    if (!room || !room->game[0] || !room->version[0] || !room->host_endpoint[0]) return -4;
    if (!path || !*path) return -1;
    char line[64];
    if (lobby_password_line(room->password, line) != 0) return -1;
    return lobby_write_file(path, room, line);
}

int knet_lan_lobby_publish(const char* path, const KNetLanLobby* room) {
    if (!room || !room->game[0] || !room->version[0] || !room->host_endpoint[0]) return -4;
    const int fd = knet_lan_lobby_lock(path);
    if (fd < 0) return -1;
    const int rc = publish_unlocked(path, room);
    knet_lan_lobby_unlock(fd);
    return rc;
}

int knet_lan_lobby_republish(const char* path, KNetLanLobby* room) {
    if (!room || !room->game[0] || !room->version[0] || !room->host_endpoint[0]) return -4;
    const int fd = knet_lan_lobby_lock(path);
    if (fd < 0) return -1;
    KNetLanLobby file;
    if (lobby_read_file(path, NULL, NULL, &file) == 0 && strcmp(file.host_endpoint, room->host_endpoint) == 0)
        memcpy(room->guest_name, file.guest_name, sizeof room->guest_name);
    const int rc = publish_unlocked(path, room);
    knet_lan_lobby_unlock(fd);
    return rc;
}

int knet_lan_lobby_read(const char* path, const char* game, const char* version, KNetLanLobby* out) {
    return lobby_read_file(path, game, version, out);
}

int knet_lan_lobby_join(const char* path, const char* game, const char* version, const char* password,
                        const char* name, KNetLanLobby* out) {
    const int fd = knet_lan_lobby_lock(path);
    if (fd < 0) return -1;
    KNetLanLobby r;
    int rc = lobby_read_file(path, game, version, &r);
    if (rc == 0 && !lobby_password_matches(r.password, password)) rc = -3;
    if (rc == 0 && r.guest_name[0]) rc = -2;
    if (rc == 0) {
        snprintf(r.guest_name, sizeof r.guest_name, "%s", name && *name ? name : "Player");
        r.started = 0;
        rc = lobby_write_file(path, &r, r.password);
        if (rc == 0 && out) *out = r;
    }
    knet_lan_lobby_unlock(fd);
    return rc;
}

/* Reads without filters, changes, rewrites; the read's or the write's code. */
static int rewrite(const char* path, void (*change)(KNetLanLobby*, int), int arg) {
    const int fd = knet_lan_lobby_lock(path);
    if (fd < 0) return -1;
    KNetLanLobby r;
    int rc = lobby_read_file(path, NULL, NULL, &r);
    if (rc == 0) {
        change(&r, arg);
        rc = lobby_write_file(path, &r, r.password);
    }
    knet_lan_lobby_unlock(fd);
    return rc;
}

static void free_guest(KNetLanLobby* r, int unused) {
    (void)unused;
    r->guest_name[0] = 0;
    r->started = 0;
}

static void set_started(KNetLanLobby* r, int started) { r->started = started ? 1 : 0; }

static void set_host_seat(KNetLanLobby* r, int seat) {
    r->started = 0;
    r->host_seat = seat == 1 ? 1 : 0;
}

int knet_lan_lobby_leave(const char* path, int host) {
    if (!path || !*path) return -1;
    if (!host) return rewrite(path, free_guest, 0) == 0 ? 0 : -1;
    const int fd = knet_lan_lobby_lock(path);
    if (fd < 0) return -1;
    const int rc = unlink(path) == 0 ? 0 : -1;
    knet_lan_lobby_unlock(fd);
    return rc;
}

int knet_lan_lobby_kick(const char* path) { return knet_lan_lobby_leave(path, 0); }

void knet_lan_lobby_set_started(const char* path, int started) { (void)rewrite(path, set_started, started); }

int knet_lan_lobby_set_host_slot(const char* path, int seat) { return rewrite(path, set_host_seat, seat); }
