/* The agent record and the table of ICE library calls behind it: the
 * libnice backend in production, a scripted one in the tests. */
#ifndef TOVA_NET_ICE_ICE_INTERNAL_H
#define TOVA_NET_ICE_ICE_INTERNAL_H

#include "knet_ice.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a backend agent is made from: server addresses already IPv4 text. */
typedef struct KNetIceLibConfig {
    const char* stun_host; /* null: none */
    uint16_t stun_port;
    const char* turn_host; /* null: none */
    uint16_t turn_port;
    const char* turn_user;
    const char* turn_password;
    const char* bind_address; /* null: any */
    uint16_t local_port;
    int controlling;
    int relay_only;
} KNetIceLibConfig;

/* The ten library calls. Callbacks reach the agent through the
 * knet_ice_lib_on_* entries below, on the library's thread. destroy returns
 * only when no callback of that handle can run any more. */
typedef struct KNetIceLib {
    void* (*create)(const KNetIceLibConfig* config, KNetIceAgent* owner);
    void (*destroy)(void* handle);
    int (*gather)(void* handle);                                       /* <0 failure */
    int (*local_description)(void* handle, char* out, size_t size);    /* 0 ok */
    int (*set_remote_description)(void* handle, const char* text);     /* 0 ok */
    int (*add_remote_candidate)(void* handle, const char* line);       /* 0 ok */
    int (*set_remote_gathering_done)(void* handle);
    int (*send)(void* handle, const void* data, size_t length);        /* <0 failure */
    int (*selected_candidates)(void* handle, char* local, size_t local_size, char* remote,
                               size_t remote_size);                     /* 0 selected */
    int (*selected_addresses)(void* handle, char* local, size_t local_size, char* remote,
                              size_t remote_size);                      /* 0 ok */
} KNetIceLib;

extern const KNetIceLib knet_ice_nice_lib;

/* The same as knet_ice_agent_create over another backend. */
KNetIceAgent* knet_ice_agent_create_with(const KNetIceLib* lib, const KNetIceConfig* config, KNetIceEmitFn emit,
                                         void* context);

/* Library-thread entries. */
void knet_ice_lib_on_state(KNetIceAgent* agent, int state);
void knet_ice_lib_on_candidate(KNetIceAgent* agent, const char* line);
void knet_ice_lib_on_gathering_done(KNetIceAgent* agent);
void knet_ice_lib_on_recv(KNetIceAgent* agent, const void* data, size_t length);

void knet_ice_copy_text(char* out, size_t size, const char* in);

#ifdef __cplusplus
}
#endif

#endif
