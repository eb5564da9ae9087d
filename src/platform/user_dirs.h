/* Per-user folders: the cache folder of the desktop's base-directory rules,
   private folders inside it, and the folder of the running program. */
#ifndef TOVA_PLATFORM_USER_DIRS_H
#define TOVA_PLATFORM_USER_DIRS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* XDG_CACHE_HOME when it is absolute, else $HOME/.cache (HOME from the
   password database when unset). 0 when neither is known or it does not fit. */
int platform_user_cache_dir(char* out, size_t out_size);

/* XDG_CONFIG_HOME when it is absolute, else $HOME/.config; 0 as above. */
int platform_user_config_dir(char* out, size_t out_size);

/* The program's user folder, "<config dir>/tova", made private (0700):
   settings, key files, saves and online matches. 0 with error (when given)
   when it is unknown or cannot be made. */
int platform_user_app_dir(char* out, size_t out_size, char* error, size_t error_size);

/* The program's cache folder, "<cache dir>/tova"; made by its users. */
int platform_user_app_cache_dir(char* out, size_t out_size);

/* A private folder "<app cache dir>/<name>", made with its parents. */
int platform_user_cache_subdir(const char* name, char* out, size_t out_size, char* error, size_t error_size);

/* Creates path and its missing parents with mode 0700, then requires the
   last folder to be a real folder (not a link) owned by this user and makes
   its mode 0700. 1 on success; error (when given) says why not. */
int platform_make_private_dir(const char* path, char* error, size_t error_size);

/* The folder holding the running executable; 0 when unknown. */
int platform_executable_dir(char* out, size_t out_size);

#ifdef __cplusplus
}
#endif

#endif
