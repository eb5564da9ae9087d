/* The worker jobs: sign-in in the browser, resume, handle change, sign-out. */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "host/json/knet_json.h"
#include "net/account/account_internal.h"
#include "net/account/account_state.h"
#include "net/account/knet_account.h"

/* Runs the account jobs on the worker thread: knet_account_worker picks one by number, and it
   talks to the server through post. Resume, handle change and sign-out prove the stored secret
   first: challenge fetches a nonce and computes the proof, which goes into the next request.
   Sign-in needs no secret; it gets a URL and a code, opens the browser and polls with the code.
   Results go into knet_account_g, texts first under the lock and the state after them, and busy is
   cleared last. */
enum { kAnswerBytes = 4096, kPolls = 150 };
/* Outcomes of a proof attempt. kRejected makes the resume delete the stored record, while
   kUnreachable keeps it and allows another try, so a network failure must not be reported as
   kRejected. */
enum { kOk = 0, kRejected = 1, kUnreachable = 2 };
static const int kSessionBackoffMs[2] = {250, 750};

/* Runs a step that ends the job, then ends it. */
#define DONE(step) \
    do {           \
        step;      \
        return;    \
    } while (0)

static int cancelled(void) { return atomic_load(&knet_account_g.cancel) != 0; }

/* Waits ms in small steps; 0 when cancel ended the wait. */
static int wait_ms(int ms) {
    /* Sleeps 10 ms at a time, so a wait of 250 ms is 25 steps and a cancel is noticed at the next
       one. */
    for (int waited = 0; waited < ms; waited += 10) {
        if (cancelled()) return 0;
        struct timespec t = {0, 10 * 1000000L};
        nanosleep(&t, NULL);
    }
    return !cancelled();
}

/* Host and port are copied under the lock and the request runs without it, so a slow server does
   not block readers of the account texts. answer must hold kAnswerBytes, as that size is passed
   on. */
static int post(const char* path, const char* body, char* answer) {
    char host[192];
    pthread_mutex_lock(&knet_account_g.lock);
    snprintf(host, sizeof host, "%s", knet_account_g.server_host);
    const int port = knet_account_g.server_port;
    pthread_mutex_unlock(&knet_account_g.lock);
    return knet_account_http_post(host, port, path, body, answer, kAnswerBytes);
}

/* Parses an answer body; null when it is no JSON object. */
static KNetJson* parse(const char* answer) {
    KNetJson* doc = NULL;
    if (knet_json_parse(answer, strlen(answer), kAnswerBytes, &doc, NULL, 0) != 0) return NULL;
    if (knet_json_type(knet_json_root(doc)) != KNET_JSON_OBJECT) knet_json_free(&doc);
    return doc;
}

static void read_key(KNetJson* doc, const char* key, char* out, size_t size) {
    /* A key that cannot be read gives an empty text, so callers test the first character instead
       of an error code. */
    if (knet_json_get_string(knet_json_root(doc), key, out, size) < 0) out[0] = '\0';
}

/* The release order makes texts written before this store visible to a thread that reads the new
   state with acquire order. */
static void finish(int state) { atomic_store_explicit(&knet_account_g.state, state, memory_order_release); }

static void fail(const char* error) {
    /* The text goes in before the state, so whoever sees KNET_ACCOUNT_ERROR finds its message in
       place. */
    ACCOUNT_SET(error, error);
    finish(KNET_ACCOUNT_ERROR);
}

/* Stores "session", "handle" and "discord_username" of an answer. */
static void take_session(KNetJson* doc) {
    char session[1024], handle[64], username[64];
    read_key(doc, "session", session, sizeof session);
    read_key(doc, "handle", handle, sizeof handle);
    read_key(doc, "discord_username", username, sizeof username);
    ACCOUNT_SET(session, session);
    ACCOUNT_SET(handle, handle);
    ACCOUNT_SET(username, username);
}

/* A fresh nonce's proof body fields; 0, or the attempt's outcome. */
static int challenge(const char* player_id, const char* secret, char* id_text, char* nonce, char* proof) {
    char body[256], answer[kAnswerBytes];
    /* The stored id has at most 63 characters, and with each one escaped that makes 126, so this
       limit never cuts it. The body adds 16 characters, 142 in all, well within 256. */
    knet_account_body_text(player_id, 126, id_text, 160);
    snprintf(body, sizeof body, "{\"player_id\":\"%s\"}", id_text);
    const int status = post("/auth/challenge", body, answer);
    /* Only these three statuses count as a refusal. A 500, or a negative code such as -2 for no
       connection, becomes kUnreachable. */
    if (status != 200) return status == 401 || status == 403 || status == 404 ? kRejected : kUnreachable;
    KNetJson* doc = parse(answer);
    char raw[128] = "";
    if (doc) read_key(doc, "nonce", raw, sizeof raw);
    knet_json_free(&doc);
    if (!raw[0]) return kUnreachable;
    knet_account_body_text(raw, 158, nonce, 192);
    /* The proof covers the nonce as received, not its escaped form: a JSON reader turns \" in the
       body back into a plain quote, so both sides hash the same text. */
    knet_account_proof(secret, raw, proof);
    return kOk;
}

static int load_record(char player_id[64], char secret[96]) {
    knet_account_get(knet_account_g.player_id, player_id, 64);
    knet_account_get(knet_account_g.secret, secret, 96);
    return player_id[0] && secret[0];
}

static int prove_and_get_session(void) {
    char player_id[64], secret[96], id_text[160], nonce[192], proof[65];
    /* A missing id or secret counts as a refusal, since trying again could not help. */
    if (!load_record(player_id, secret)) return kRejected;
    const int c = challenge(player_id, secret, id_text, nonce, proof);
    if (c != kOk) return c;
    char body[640], answer[kAnswerBytes];
    snprintf(body, sizeof body, "{\"player_id\":\"%s\",\"nonce\":\"%s\",\"proof\":\"%s\"}", id_text, nonce, proof);
    const int status = post("/auth/session", body, answer);
    if (status != 200) return status == 401 || status == 403 || status == 404 ? kRejected : kUnreachable;
    KNetJson* doc = parse(answer);
    if (doc) take_session(doc);
    knet_json_free(&doc);
    char session[1024];
    ACCOUNT_GET(session, session);
    return session[0] ? kOk : kUnreachable;
}

/* Makes up to three attempts, waiting 250 ms after the first and 750 ms after the second. A
   refusal deletes the record and signs out; three unreachable attempts end in an error and leave
   the file alone. */
static void job_resume(void) {
    for (int attempt = 0;; ++attempt) {
        const int r = prove_and_get_session();
        if (r == kOk) DONE(finish(KNET_ACCOUNT_SIGNED_IN));
        if (r == kRejected) {
            ACCOUNT_SET(session, "");
            knet_account_forget_secret();
            DONE(finish(KNET_ACCOUNT_SIGNED_OUT));
        }
        /* Leaving here also keeps the index into kSessionBackoffMs at 0 or 1. */
        if (attempt == 2) break;
        /* A cancelled wait ends the job without finish, so the state stays as it was. */
        if (!wait_ms(kSessionBackoffMs[attempt])) return;
    }
    ACCOUNT_SET(session, "");
    fail("Could not reach the sign-in server. Your sign-in is saved; this will retry next time.");
}

/* The poll's answer 200: the session, and the secret record when given. */
static void take_sign_in(KNetJson* doc) {
    take_session(doc);
    char secret[96], player_id[64];
    read_key(doc, "netplay_secret", secret, sizeof secret);
    read_key(doc, "player_id", player_id, sizeof player_id);
    /* Both parts are needed for a usable record; with either one absent, an earlier record stays
       untouched. */
    if (secret[0] && player_id[0]) knet_account_store_secret(player_id, secret);
}

static void job_sign_in(void) {
    char answer[kAnswerBytes], url[1024] = "", code[128] = "";
    const int status = post("/auth/discord/start", "{}", answer);
    KNetJson* doc = status == 200 ? parse(answer) : NULL;
    if (doc) {
        read_key(doc, "url", url, sizeof url);
        read_key(doc, "code", code, sizeof code);
    }
    knet_json_free(&doc);
    /* Status 503 is the one answer that marks sign-in as unavailable. Other failures leave that
       flag alone, and it is cleared once a start has given both a URL and a code. */
    if (status == 503) {
        atomic_store(&knet_account_g.unavailable, 1);
        DONE(fail("This lobby server does not offer Discord sign-in."));
    }
    if (status != 200 || !url[0] || !code[0]) DONE(fail("Could not reach the lobby server to start the sign-in."));
    atomic_store(&knet_account_g.unavailable, 0);
    ACCOUNT_SET(login_code, code);
    if (!knet_open_url(url)) DONE(fail("Could not launch a browser. Check your default browser setup, then press Retry."));
    char code_text[160], body[256];
    knet_account_body_text(code, 158, code_text, sizeof code_text);
    snprintf(body, sizeof body, "{\"code\":\"%s\"}", code_text);
    /* Each pending answer is followed by a pause of 8 times 250 ms, so 150 polls span about 300
       seconds plus the time of the requests. */
    for (int poll = 0; poll < kPolls && !cancelled(); ++poll) {
        const int s = post("/auth/discord/poll", body, answer);
        if (s == 200) {
            doc = parse(answer);
            if (doc) take_sign_in(doc);
            knet_json_free(&doc);
            DONE(finish(KNET_ACCOUNT_SIGNED_IN));
        }
        if (s == 202) {
            /* wait_ms returns 0 on cancel, which ends this pause early; the outer loop then stops
               on its own check. */
            for (int i = 0; i < 8 && wait_ms(250); ++i) {
            }
            continue;
        }
        /* Status and length only: the body may carry what must not be logged. */
        fprintf(stderr, "knet_account: poll ended with HTTP %d (%zu bytes)\n", s, strlen(answer));
        if (s == 403 && strstr(answer, "expired"))
            DONE(fail("That sign-in expired before it finished. Press Retry to start a new one."));
        /* Negative values come from the connection code, not from the server, hence the separate
           message. */
        if (s < 0) DONE(fail("Lost contact with the lobby server during sign-in. Press Retry."));
        DONE(fail("Discord sign-in did not complete. Press Retry."));
    }
    /* A cancelled sign-in ends without an error text or a state change. */
    if (!cancelled()) fail("Discord did not answer in time. Press Retry.");
}

/* Failures here set only the error text and never call finish, so a refused name does not end the
   signed-in state. */
static void job_set_handle(void) {
    char player_id[64], secret[96], id_text[160], nonce[192], proof[65];
    if (!load_record(player_id, secret)) DONE(ACCOUNT_SET(error, "Sign in before changing your name."));
    if (challenge(player_id, secret, id_text, nonce, proof) != kOk)
        DONE(ACCOUNT_SET(error, "Could not reach the lobby server."));
    char requested[64], handle_text[192], body[800], answer[kAnswerBytes];
    ACCOUNT_GET(requested_handle, requested);
    knet_account_body_text(requested, 158, handle_text, sizeof handle_text);
    snprintf(body, sizeof body, "{\"player_id\":\"%s\",\"nonce\":\"%s\",\"proof\":\"%s\",\"handle\":\"%s\"}", id_text,
             nonce, proof, handle_text);
    if (post("/auth/handle", body, answer) != 200)
        DONE(ACCOUNT_SET(error, "That name can't be used. Please pick another one."));
    char handle[64] = "";
    KNetJson* doc = parse(answer);
    if (doc) read_key(doc, "handle", handle, sizeof handle);
    knet_json_free(&doc);
    ACCOUNT_SET(handle, handle);
}

static void job_sign_out(void) {
    char player_id[64], secret[96], id_text[160], nonce[192], proof[65];
    /* The revoke needs a proof made from the secret, so it has to come before the record is
       forgotten. It is a best effort: the local sign-out below happens even when the server cannot
       be reached. */
    if (load_record(player_id, secret) && challenge(player_id, secret, id_text, nonce, proof) == kOk) {
        char body[640], answer[kAnswerBytes];
        snprintf(body, sizeof body, "{\"player_id\":\"%s\",\"nonce\":\"%s\",\"proof\":\"%s\"}", id_text, nonce, proof);
        (void)post("/auth/secret/revoke", body, answer);
    }
    knet_account_forget_secret();
    ACCOUNT_SET(session, "");
    ACCOUNT_SET(handle, "");
    ACCOUNT_SET(username, "");
    finish(KNET_ACCOUNT_SIGNED_OUT);
}

void* knet_account_worker(void* arg) {
    /* The pointer argument carries the job number itself, not an address. Numbers other than 1, 2
       and 3 run the sign-out. */
    switch ((int)(long)arg) {
        case 1: job_sign_in(); break;
        case 2: job_resume(); break;
        case 3: job_set_handle(); break;
        default: job_sign_out(); break;
    }
    /* Cleared after the job's last store, so a thread that sees busy at 0 also finds the job's
       results. */
    atomic_store(&knet_account_g.busy, 0);
    return NULL;
}
