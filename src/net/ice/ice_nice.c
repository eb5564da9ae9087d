/* The libnice backend: one thread runs a GLib main context for every agent;
 * each agent has one stream with one component. Every libnice call runs on
 * that thread, so all callbacks do too, and a destruction there returns
 * only when none of the agent's callbacks can run any more. */
#include <agent.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "ice_internal.h"

/* Implements the KNetIceLib table on libnice by moving each operation to a single GLib loop
   thread. An entry function packs its arguments into a record on its own stack, on_loop queues it
   and sleeps until the matching _on_loop function has stored a result there. Signals and received
   data travel the other way, from libnice through the handle's owner to the knet_ice_lib_on_*
   entries. Creation is split in two so that the owner is known before any callback is connected. */
typedef struct NiceHandle {
    NiceAgent* agent;
    guint stream;
    KNetIceAgent* owner;
} NiceHandle;

/* Set once by loop_start; pthread_once makes the value visible to every thread that goes through
   on_loop. */
static GMainContext* loop_context;
static pthread_once_t loop_once = PTHREAD_ONCE_INIT;

static gpointer loop_main(gpointer unused) {
    (void)unused;
    /* Makes this context the thread's default, so GLib sources created here without an explicit
       context are also served by this loop. */
    g_main_context_push_thread_default(loop_context);
    for (;;) g_main_context_iteration(loop_context, TRUE);
    return NULL;
}

static void loop_start(void) {
    /* The context must exist before the thread starts, since loop_main reads it at once. Dropping
       the thread reference does not stop the thread; it only gives up the right to join it. */
    loop_context = g_main_context_new();
    g_thread_unref(g_thread_new("knet-ice", loop_main, NULL));
}

/* Calls reach the agent thread through a list under pthread's lock, not
 * through GLib's, so ThreadSanitizer sees every hand-over. */
typedef struct LoopCall {
    /* A call record lives on the waiting caller's stack. It is valid only until done has been set
       and the caller has woken. */
    void (*fn)(void* arg);
    void* arg;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int done;
    struct LoopCall* next;
} LoopCall;

static pthread_mutex_t calls_lock = PTHREAD_MUTEX_INITIALIZER;
static LoopCall* calls_head;
/* Points at the link to fill next: calls_head when the list is empty, otherwise the last record's
   next field. */
static LoopCall** calls_tail = &calls_head;

static gboolean loop_drain(gpointer unused) {
    (void)unused;
    for (;;) {
        pthread_mutex_lock(&calls_lock);
        LoopCall* c = calls_head;
        if (c) {
            calls_head = c->next;
            /* Without this reset the tail would keep pointing into a record whose stack frame is
               about to disappear, and the next append would write there. */
            if (!calls_head) calls_tail = &calls_head;
        }
        pthread_mutex_unlock(&calls_lock);
        /* Every call attaches its own idle source, but one drain may serve several calls. A source
           that then finds the list empty simply removes itself. */
        if (!c) return G_SOURCE_REMOVE;
        /* Runs without calls_lock, so other threads can queue calls meanwhile. */
        c->fn(c->arg);
        /* Setting done under the record's mutex closes the gap between the waiter's test and its
           sleep. After the unlock the caller may return, so c must not be touched again. */
        pthread_mutex_lock(&c->mutex);
        c->done = 1;
        pthread_cond_signal(&c->cond);
        pthread_mutex_unlock(&c->mutex);
    }
}

/* Runs fn on the agent thread and waits for it. */
static void on_loop(void (*fn)(void*), void* arg) {
    pthread_once(&loop_once, loop_start);
    /* A call made from inside a libnice callback is already on the loop thread. Queuing it would
       wait for a loop that is itself waiting here, so it runs directly. */
    if (g_main_context_is_owner(loop_context)) {
        fn(arg);
        return;
    }
    LoopCall c = {.fn = fn, .arg = arg};
    pthread_mutex_init(&c.mutex, NULL);
    pthread_cond_init(&c.cond, NULL);
    /* The record is queued before the source is attached. In the other order the drain could run
       first, find nothing and remove itself, leaving this caller asleep. */
    pthread_mutex_lock(&calls_lock);
    *calls_tail = &c;
    calls_tail = &c.next;
    pthread_mutex_unlock(&calls_lock);
    GSource* s = g_idle_source_new();
    /* High priority lets a waiting caller go ahead of the loop's default-priority sources. */
    g_source_set_priority(s, G_PRIORITY_HIGH);
    g_source_set_callback(s, loop_drain, NULL, NULL);
    g_source_attach(s, loop_context);
    g_source_unref(s);
    pthread_mutex_lock(&c.mutex);
    while (!c.done) pthread_cond_wait(&c.cond, &c.mutex);
    pthread_mutex_unlock(&c.mutex);
    pthread_mutex_destroy(&c.mutex);
    pthread_cond_destroy(&c.cond);
}

static void on_state(NiceAgent* agent, guint stream, guint component, guint state, gpointer data) {
    (void)agent, (void)stream, (void)component;
    /* libnice's component states are 0 disconnected .. 5 failed, in our order */
    knet_ice_lib_on_state(((NiceHandle*)data)->owner, (int)state);
}

static void on_candidate(NiceAgent* agent, NiceCandidate* candidate, gpointer data) {
    gchar* line = nice_agent_generate_local_candidate_sdp(agent, candidate);
    /* The line is copied into the agent's ring during this call, so it can be freed right after. */
    knet_ice_lib_on_candidate(((NiceHandle*)data)->owner, line);
    g_free(line);
}

static void on_gathering_done(NiceAgent* agent, guint stream, gpointer data) {
    (void)agent, (void)stream;
    knet_ice_lib_on_gathering_done(((NiceHandle*)data)->owner);
}

static void on_recv(NiceAgent* agent, guint stream, guint component, guint length, gchar* buffer, gpointer data) {
    (void)agent, (void)stream, (void)component;
    /* The bytes are copied into the receive ring before this returns; libnice's buffer is not
       kept. */
    knet_ice_lib_on_recv(((NiceHandle*)data)->owner, buffer, length);
}

typedef struct CreateCall {
    const KNetIceLibConfig* config;
    /* Stays null unless every step of the creation succeeded; that is how failure is reported. */
    NiceHandle* handle;
} CreateCall;

static void create_on_loop(void* p) {
    CreateCall* c = p;
    const KNetIceLibConfig* k = c->config;
    NiceAgent* agent = nice_agent_new_full(loop_context, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_ICE_TRICKLE);
    if (!agent) return;
    g_object_set(agent, "controlling-mode", k->controlling ? TRUE : FALSE, "upnp", FALSE, "ice-tcp", FALSE,
                 "force-relay", k->relay_only ? TRUE : FALSE, NULL);
    /* Server names arrive here as IPv4 text, already resolved by the caller, so the loop thread
       does no name lookup for them. */
    if (k->stun_host) g_object_set(agent, "stun-server", k->stun_host, "stun-server-port", (guint)k->stun_port, NULL);
    if (k->bind_address) {
        NiceAddress a;
        nice_address_init(&a);
        /* An address that cannot be parsed or added fails the creation instead of falling back to
           all interfaces. */
        if (!nice_address_set_from_string(&a, k->bind_address) || !nice_agent_add_local_address(agent, &a)) {
            g_object_unref(agent);
            return;
        }
    }
    guint stream = nice_agent_add_stream(agent, 1);
    if (stream == 0) {
        g_object_unref(agent);
        return;
    }
    /* Equal lower and upper bounds pin the component to one port; 0 leaves the choice to libnice. */
    if (k->local_port) nice_agent_set_port_range(agent, stream, 1, k->local_port, k->local_port);
    if (k->turn_host &&
        !nice_agent_set_relay_info(agent, stream, 1, k->turn_host, k->turn_port, k->turn_user, k->turn_password,
                                   NICE_RELAY_TYPE_TURN_UDP)) {
        g_object_unref(agent);
        return;
    }
    NiceHandle* h = g_new0(NiceHandle, 1);
    h->agent = agent;
    h->stream = stream;
    h->owner = NULL;
    c->handle = h;
}

static void connect_on_loop(void* p) {
    NiceHandle* h = p;
    /* The handle is the user data of every connection, which lets destroy_on_loop remove all three
       signal handlers with one call. */
    g_signal_connect(h->agent, "component-state-changed", G_CALLBACK(on_state), h);
    g_signal_connect(h->agent, "new-candidate-full", G_CALLBACK(on_candidate), h);
    g_signal_connect(h->agent, "candidate-gathering-done", G_CALLBACK(on_gathering_done), h);
    nice_agent_attach_recv(h->agent, h->stream, 1, loop_context, on_recv, h);
}

static void* nice_create(const KNetIceLibConfig* config, KNetIceAgent* owner) {
    CreateCall c = {.config = config};
    on_loop(create_on_loop, &c);
    if (!c.handle) return NULL;
    /* The owner is filled in between the two loop calls. If the signals were connected first, a
       callback could find a null owner. */
    c.handle->owner = owner;
    on_loop(connect_on_loop, c.handle);
    return c.handle;
}

static void destroy_on_loop(void* p) {
    NiceHandle* h = p;
    /* Receiving and signals are detached first, because removing the stream may still cause events
       that would use h. The handle is freed last. All of it runs on the loop thread, so no
       callback can be in progress on another one. */
    nice_agent_attach_recv(h->agent, h->stream, 1, loop_context, NULL, NULL);
    g_signal_handlers_disconnect_by_data(h->agent, h);
    nice_agent_remove_stream(h->agent, h->stream);
    g_object_unref(h->agent);
    g_free(h);
}

static void nice_destroy(void* handle) { on_loop(destroy_on_loop, handle); }

/* One argument record serves all the calls below, and each fills only the members it needs; the
   initialisers leave the rest zero. */
typedef struct TextCall {
    NiceHandle* h;
    const char* in;
    char* out;
    size_t size;
    char* out2;
    size_t size2;
    const void* data;
    size_t length;
    int result;
} TextCall;

static void gather_on_loop(void* p) {
    TextCall* c = p;
    c->result = nice_agent_gather_candidates(c->h->agent, c->h->stream) ? 0 : -1;
}

static int nice_gather(void* handle) {
    TextCall c = {.h = handle};
    on_loop(gather_on_loop, &c);
    return c.result;
}

static void description_on_loop(void* p) {
    TextCall* c = p;
    gchar* sdp = nice_agent_generate_local_sdp(c->h->agent);
    c->result = -1;
    /* The description is delivered whole or not at all: a text of 4095 characters fits a buffer of
       4096, one of 4096 characters fails. */
    if (sdp && strlen(sdp) < c->size) {
        memcpy(c->out, sdp, strlen(sdp) + 1);
        c->result = 0;
    }
    g_free(sdp);
}

static int nice_local_description(void* handle, char* out, size_t size) {
    TextCall c = {.h = handle, .out = out, .size = size};
    on_loop(description_on_loop, &c);
    return c.result;
}

static void remote_description_on_loop(void* p) {
    TextCall* c = p;
    /* libnice returns the number of candidates it added, so 0 is a success: with trickle, a
       description may come without any. */
    c->result = nice_agent_parse_remote_sdp(c->h->agent, c->in) >= 0 ? 0 : -1;
}

static int nice_set_remote_description(void* handle, const char* text) {
    TextCall c = {.h = handle, .in = text};
    on_loop(remote_description_on_loop, &c);
    return c.result;
}

static void candidate_on_loop(void* p) {
    TextCall* c = p;
    /* The two extra bytes make room for the "a=" prefix. */
    char line[KNET_ICE_SIGNAL_TEXT + 2];
    /* libnice reads only the "a=candidate:" form */
    snprintf(line, sizeof line, "%s%s", strncmp(c->in, "a=", 2) == 0 ? "" : "a=", c->in);
    NiceCandidate* cand = nice_agent_parse_remote_candidate_sdp(c->h->agent, c->h->stream, line);
    c->result = -1;
    if (!cand) return;
    /* A one-element list on the stack is enough, since libnice copies the candidates it accepts;
       ours is freed below in either case. Adding none counts as failure. */
    GSList list = {.data = cand, .next = NULL};
    c->result = nice_agent_set_remote_candidates(c->h->agent, c->h->stream, 1, &list) > 0 ? 0 : -1;
    nice_candidate_free(cand);
}

static int nice_add_remote_candidate(void* handle, const char* line) {
    TextCall c = {.h = handle, .in = line};
    on_loop(candidate_on_loop, &c);
    return c.result;
}

static void remote_done_on_loop(void* p) {
    TextCall* c = p;
    c->result = nice_agent_peer_candidate_gathering_done(c->h->agent, c->h->stream) ? 0 : -1;
}

static int nice_set_remote_gathering_done(void* handle) {
    TextCall c = {.h = handle};
    on_loop(remote_done_on_loop, &c);
    return c.result;
}

static void send_on_loop(void* p) {
    TextCall* c = p;
    /* Negative results pass through unchanged, which is what knet_ice_agent_send tests for. */
    c->result = nice_agent_send(c->h->agent, c->h->stream, 1, (guint)c->length, c->data);
}

static int nice_send(void* handle, const void* data, size_t length) {
    /* The payload is not copied. That works because on_loop returns only after the send has run,
       so the caller's bytes stay valid throughout. */
    TextCall c = {.h = handle, .data = data, .length = length};
    on_loop(send_on_loop, &c);
    return c.result;
}

static void candidate_text(NiceAgent* agent, NiceCandidate* cand, char* out, size_t size) {
    /* Despite its name, the libnice function formats whichever candidate it is given, so remote
       ones go through here too. */
    gchar* line = nice_agent_generate_local_candidate_sdp(agent, cand);
    knet_ice_copy_text(out, size, line);
    g_free(line);
}

static void address_text(const NiceCandidate* cand, char* out, size_t size) {
    char ip[NICE_ADDRESS_STRING_LEN];
    nice_address_to_string(&cand->addr, ip);
    snprintf(out, size, "%s:%u", ip, nice_address_get_port(&cand->addr));
}

static void selected_on_loop(void* p) {
    TextCall* c = p;
    NiceCandidate *local = NULL, *remote = NULL;
    c->result = -1;
    /* Both candidates belong to the libnice agent, so they are only read here and not freed. */
    if (!nice_agent_get_selected_pair(c->h->agent, c->h->stream, 1, &local, &remote) || !local || !remote) return;
    /* For this call data is merely a switch: non-null asks for "ip:port" text, null for full
       candidate lines. */
    if (c->data) {
        address_text(local, c->out, c->size);
        address_text(remote, c->out2, c->size2);
    } else {
        candidate_text(c->h->agent, local, c->out, c->size);
        candidate_text(c->h->agent, remote, c->out2, c->size2);
    }
    c->result = 0;
}

static int nice_selected_candidates(void* handle, char* local, size_t local_size, char* remote, size_t remote_size) {
    TextCall c = {.h = handle, .out = local, .size = local_size, .out2 = remote, .size2 = remote_size};
    on_loop(selected_on_loop, &c);
    return c.result;
}

static int nice_selected_addresses(void* handle, char* local, size_t local_size, char* remote, size_t remote_size) {
    /* The address of c serves only as a non-null value for that switch; it is not read through. */
    TextCall c = {.h = handle, .out = local, .size = local_size, .out2 = remote, .size2 = remote_size, .data = &c};
    on_loop(selected_on_loop, &c);
    return c.result;
}

const KNetIceLib knet_ice_nice_lib = {
    .create = nice_create,
    .destroy = nice_destroy,
    .gather = nice_gather,
    .local_description = nice_local_description,
    .set_remote_description = nice_set_remote_description,
    .add_remote_candidate = nice_add_remote_candidate,
    .set_remote_gathering_done = nice_set_remote_gathering_done,
    .send = nice_send,
    .selected_candidates = nice_selected_candidates,
    .selected_addresses = nice_selected_addresses,
};
