/* The online glue's entries that are more than a pass-through. */
#ifndef TOVA_NET_ONLINE_GLUE_INTERNAL_H
#define TOVA_NET_ONLINE_GLUE_INTERNAL_H
#include "net/online_glue/rovezo_netplay_online_glue.h"
#ifdef __cplusplus
extern "C" {
#endif
int og_fill_launch(RovezoLauncherCNetplayLaunch* out);
int og_automatch_queue(const char* ruleset_id);
int og_relay_status(char* out, int size);
#ifdef __cplusplus
}
#endif
#endif
