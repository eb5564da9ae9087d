/* Starting a child program and waiting for it: an argument vector (no shell,
   no command string), standard input from the null device, standard output
   and error into one log file, and a time limit after which the child and
   everything it started are killed. */
#ifndef TOVA_PLATFORM_PROCESS_SPAWN_H
#define TOVA_PLATFORM_PROCESS_SPAWN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PLATFORM_SPAWN_FAILED = -1,   /* the child could not be started */
    PLATFORM_SPAWN_TIMED_OUT = -2, /* killed at the time limit */
    PLATFORM_SPAWN_CANCELLED = -3  /* killed because the caller gave up */
};

/* Runs program (an absolute path) with argv (argv[0] first, null-terminated).
   path_prefix, when not null, is put in front of PATH in the child's
   environment. The log file is created or truncated with mode 0600.
   The child is killed at timeout_ms, or as soon as *cancel (when given)
   becomes non-zero. Returns the child's exit code (128 + signal number when
   a signal ended it), or one of the negative values above; error (when
   given) then holds why. */
int platform_spawn_wait(const char* program, char* const argv[], const char* path_prefix, const char* log_path,
                        unsigned timeout_ms, const int* cancel, char* error, size_t error_size);

/* The absolute path of the first executable regular file called name in the
   folders of PATH into out; 0 when there is none or it does not fit. A name
   holding a slash is taken as it is when it names an executable file. */
int platform_find_program(const char* name, char* out, size_t out_size);

/* Starts this executable again (/proc/self/exe) with argv[0] its path and
   the one extra argument, sharing this process's standard streams, with
   envp as its environment (null: this process's), and waits for it without a time limit. Returns its exit code,
   128 + the signal number when a signal ended it, or PLATFORM_SPAWN_FAILED
   when the path cannot be read or the child cannot start (error says why). */
int platform_run_self_and_wait(const char* arg, char* const envp[], char* error, size_t error_size);

#ifdef __cplusplus
}
#endif

#endif
