/* The desktop's open-file dialog: Debian's zenity, started with an argument
   vector (no shell). */
#ifndef TOVA_PLATFORM_FILE_DIALOG_H
#define TOVA_PLATFORM_FILE_DIALOG_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PLATFORM_DIALOG_CHOSEN = 0,
    PLATFORM_DIALOG_CANCELLED = 1,
    PLATFORM_DIALOG_MISSING = 2, /* no zenity on PATH */
    PLATFORM_DIALOG_FAILED = 3
};

/* One existing file: title, a filter description ("GBA ROM (*.gba)") and
   its patterns separated by spaces ("*.gba *.GBA"). The chosen absolute
   path goes into out. Waits until the dialog closes. */
int platform_open_file_dialog(const char* title, const char* filter_name, const char* patterns, char* out,
                              size_t out_size);

#ifdef __cplusplus
}
#endif

#endif
