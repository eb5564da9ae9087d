/* The two-seat LAN and Direct IP room steps. Until the LAN glue runs them,
 * no two-seat room is created or joined here: create and join refuse, and
 * the pump's LAN steps have nothing to serve. */
#include "net/netplay_iface/netplay_entries.h"

void nph_lan_chat_drain(void) {}
void nph_beacon_publish_step(void) {}
void nph_direct_service(void) {}
void nph_sync_lan_joiner(void) {}

int nph_lan_create(const char* name, char* bind, int bind_size, const char* password, int seats) {
    (void)name, (void)bind, (void)bind_size, (void)password, (void)seats;
    nph_set_error("lan_room_failed");
    return -1;
}

int nph_lan_join(const char* endpoint, const char* password, const char* bind) {
    (void)endpoint, (void)password, (void)bind;
    return -3;
}

int nph_lan_start(void) { return -1; }
