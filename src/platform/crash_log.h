/* The crash log: one line per fatal event, appended to one file and echoed
   on the error stream, and the handlers of the fatal signals that write it.
   Everything a signal handler needs (the path, the version, the time zone)
   is prepared when the path is set, so a line is written with open, write
   and close alone. */
#ifndef TOVA_PLATFORM_CRASH_LOG_H
#define TOVA_PLATFORM_CRASH_LOG_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the log file (null or empty: no log, nothing written anywhere) and
   the version text of its lines; makes the file's folder and notes the local
   time zone's offset. Call before any other thread runs. */
void platform_crash_log_set_path(const char* path, const char* version);

/* Fills out with the path set (empty when none); 0 when none or too small. */
int platform_crash_log_path(char* out, size_t out_size);

/* Appends "<local time>  TOVA <version>: <event>\n", then detail as it is
   (null: nothing), in one write, and prints "TOVA crash: <event>\n" on the
   error stream. Without a path it does nothing. Async-signal-safe; a long
   event or detail is cut. After this call a SIGABRT adds no line of its own. */
void platform_crash_note(const char* event, const char* detail);

/* Installs the handler of SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT: it
   notes "crash: signal N (NAME) at module+0xOFFSET" with " (write)" or
   " (read)" for a memory fault, then lets the signal end the process as it
   would have without the handler, so the parent sees the death. */
void platform_crash_handlers_install(void);

/* The line the handler writes, formatted into out (at least 400 bytes) for
   signal sig at address pc; write_fault is 1 write, 0 read, -1 neither. */
void platform_crash_signal_text(char* out, size_t out_size, int sig, const void* pc, int write_fault);

#ifdef __cplusplus
}
#endif

#endif
