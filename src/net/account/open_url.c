/* Opening the sign-in page with the desktop's handler. xdg-open may run the
 * browser in the foreground, so it runs in a session of its own (setsid
 * --fork) and is never waited for or killed with the browser. */
#include <stdio.h>
#include <string.h>

#include "net/account/knet_account.h"
#include "platform/process_spawn.h"

static int launch(const char* url) {
    char opener[512], setsid[512], error[256];
    if (!platform_find_program("xdg-open", opener, sizeof opener)) return 0;
    int code;
    if (platform_find_program("setsid", setsid, sizeof setsid)) {
        char* argv[] = {"setsid", "--fork", opener, (char*)url, NULL};
        code = platform_spawn_wait(setsid, argv, NULL, "/dev/null", 10000, NULL, error, sizeof error);
    } else {
        char* argv[] = {"xdg-open", (char*)url, NULL};
        code = platform_spawn_wait(opener, argv, NULL, "/dev/null", 30000, NULL, error, sizeof error);
    }
    return code == 0;
}

int knet_open_url(const char* url) {
    if (!url || (strncmp(url, "http://", 7) != 0 && strncmp(url, "https://", 8) != 0)) {
        fprintf(stderr, "knet_account: refusing to open a non-http(s) URL\n");
        return 0;
    }
    if (!launch(url)) {
        fprintf(stderr, "knet_account: could not launch a browser; visit:\n  %s\n", url);
        return 0;
    }
    return 1;
}
