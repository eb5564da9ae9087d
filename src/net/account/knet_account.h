/* Account sign-in with the lobby server: the browser sign-in, the resume
 * with the stored secret (an HMAC-SHA256 proof over a server nonce), handle
 * changes and sign-out. Every job runs on a worker thread of its own, one at
 * a time; the front end's thread calls everything here and reads the state
 * every frame. Plain HTTP: the connection and the session are unencrypted. */
#ifndef TOVA_NET_KNET_ACCOUNT_H
#define TOVA_NET_KNET_ACCOUNT_H

#ifdef __cplusplus
extern "C" {
#endif

enum { KNET_ACCOUNT_SIGNED_OUT = 0, KNET_ACCOUNT_BUSY = 1, KNET_ACCOUNT_SIGNED_IN = 2, KNET_ACCOUNT_ERROR = 3 };

/* The secret file's full path (at most 511 characters); none or empty means
 * "netplay_secret" in the working folder. Set it before the first init. */
void knet_account_set_secret_path(const char* path);
/* Sets the server from the lobby URL; the first call also loads the secret. */
void knet_account_init(const char* lobby_url);
/* Starts the automatic resume once, when a secret is stored. Every frame. */
void knet_account_pump(void);
int knet_account_available(void);
int knet_account_login_begin(void);
int knet_account_state(void);
/* Copies of the account texts, valid until the same call is made again
 * (empty when none). */
const char* knet_account_handle(void);
const char* knet_account_username(void);
const char* knet_account_error(void);
const char* knet_account_session(void);
int knet_account_sign_out(void);
int knet_account_set_handle(const char* handle);
/* Opens an http:// or https:// URL with the desktop's handler: 1, else 0. */
int knet_open_url(const char* url);
/* Stops waiting in a running job and joins its thread; for program exit. */
void knet_account_shutdown(void);

#ifdef __cplusplus
}
#endif

#endif
