#include "file_dialog.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "process_spawn.h"

/* zenity prints the path on its standard output; the spawner gathers it
   with the error stream (toolkit warnings) in one file, so the answer is
   the last line that is an absolute path. */
static int last_path_line(FILE* f, char* out, size_t out_size) {
    char line[8192];
    int found = 0;
    while (fgets(line, sizeof line, f)) {
        size_t n = strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        if (line[0] != '/' || n + 1 > out_size) continue;
        memcpy(out, line, n + 1);
        found = 1;
    }
    return found;
}

int platform_open_file_dialog(const char* title, const char* filter_name, const char* patterns, char* out,
                              size_t out_size) {
    if (out_size > 0) out[0] = '\0';
    char zenity[PATH_MAX];
    if (!platform_find_program("zenity", zenity, sizeof zenity)) return PLATFORM_DIALOG_MISSING;
    char title_arg[512], filter_arg[512];
    snprintf(title_arg, sizeof title_arg, "--title=%s", title);
    snprintf(filter_arg, sizeof filter_arg, "--file-filter=%s | %s", filter_name, patterns);
    char* argv[] = {zenity, (char*)"--file-selection", title_arg, filter_arg, NULL};
    char log_path[] = "/tmp/tova-dialog-XXXXXX";
    const int fd = mkstemp(log_path);
    if (fd < 0) return PLATFORM_DIALOG_FAILED;
    close(fd);
    char why[256];
    const int code = platform_spawn_wait(zenity, argv, NULL, log_path, UINT_MAX, NULL, why, sizeof why);
    int result = PLATFORM_DIALOG_FAILED;
    if (code == 0) {
        FILE* f = fopen(log_path, "r");
        if (f) {
            result = last_path_line(f, out, out_size) ? PLATFORM_DIALOG_CHOSEN : PLATFORM_DIALOG_FAILED;
            fclose(f);
        }
    } else if (code == 1) {
        result = PLATFORM_DIALOG_CANCELLED;
    }
    unlink(log_path);
    return result;
}
