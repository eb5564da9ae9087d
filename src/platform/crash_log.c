#define _GNU_SOURCE
#include "platform/crash_log.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/user_dirs.h"

static char g_path[4096];
static char g_version[32];
static long g_zone_offset; /* seconds east of UTC, taken when the path is set */
static volatile sig_atomic_t g_noted;

static const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
/* What each signal did before the handler: the default, unless a runtime
   such as a sanitizer had its own. */
static struct sigaction g_before[sizeof kFatalSignals / sizeof kFatalSignals[0]];

/* A small text builder that never overruns: the handler's only formatter. */
typedef struct {
    char* out;
    size_t size;
    size_t len;
} Text;

static void put(Text* t, const char* s) {
    while (s && *s && t->len + 1 < t->size) t->out[t->len++] = *s++;
    t->out[t->len] = '\0';
}

static void put_unsigned(Text* t, unsigned long long v, unsigned base, int min_digits) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[v % base];
        v /= base;
    } while (v && n < (int)sizeof digits);
    while (n < min_digits && n < (int)sizeof digits) digits[n++] = '0';
    char s[2] = {0, 0};
    while (n > 0) {
        s[0] = digits[--n];
        put(t, s);
    }
}

static void put_int(Text* t, long long v) {
    if (v < 0) {
        put(t, "-");
        put_unsigned(t, 0ull - (unsigned long long)v, 10, 1);
    } else {
        put_unsigned(t, (unsigned long long)v, 10, 1);
    }
}

/* "YYYY-MM-DD HH:MM:SS" of local time from the clock and the saved zone. */
static void put_local_time(Text* t) {
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_REALTIME, &now);
    long long secs = (long long)now.tv_sec + g_zone_offset;
    long long days = secs / 86400;
    long long rest = secs % 86400;
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    /* Civil date from days since 1970-01-01 (proleptic Gregorian). */
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2);
    put_unsigned(t, (unsigned long long)year, 10, 4);
    put(t, "-");
    put_unsigned(t, (unsigned long long)month, 10, 2);
    put(t, "-");
    put_unsigned(t, (unsigned long long)day, 10, 2);
    put(t, " ");
    put_unsigned(t, (unsigned long long)(rest / 3600), 10, 2);
    put(t, ":");
    put_unsigned(t, (unsigned long long)(rest / 60 % 60), 10, 2);
    put(t, ":");
    put_unsigned(t, (unsigned long long)(rest % 60), 10, 2);
}

void platform_crash_log_set_path(const char* path, const char* version) {
    g_path[0] = '\0';
    g_noted = 0;
    const size_t vlen = version ? strlen(version) : 0;
    if (vlen < sizeof g_version) memcpy(g_version, version ? version : "", vlen + 1);
    if (!path || !path[0] || strlen(path) >= sizeof g_path) return;
    const time_t now = time(NULL);
    struct tm local;
    g_zone_offset = localtime_r(&now, &local) ? local.tm_gmtoff : 0;
    char folder[sizeof g_path];
    memcpy(folder, path, strlen(path) + 1);
    char* slash = strrchr(folder, '/');
    if (slash && slash != folder) {
        *slash = '\0';
        (void)platform_make_private_dir(folder, NULL, 0);
    }
    memcpy(g_path, path, strlen(path) + 1);
}

int platform_crash_log_path(char* out, size_t out_size) {
    if (!out || !out_size) return 0;
    out[0] = '\0';
    const size_t n = strlen(g_path);
    if (n == 0 || n >= out_size) return 0;
    memcpy(out, g_path, n + 1);
    return 1;
}

static void write_all(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        data += w;
        n -= (size_t)w;
    }
}

void platform_crash_note(const char* event, const char* detail) {
    g_noted = 1;
    if (!g_path[0]) return;
    const int saved_errno = errno;
    char line[1400];
    Text t = {line, sizeof line, 0};
    line[0] = '\0';
    put_local_time(&t);
    put(&t, "  TOVA ");
    put(&t, g_version);
    put(&t, ": ");
    /* The event stays one line: a trailing line break of the caller's text
       is the line's own, any other becomes a blank. */
    const size_t start = t.len;
    put(&t, event ? event : "");
    while (t.len > start && (line[t.len - 1] == '\n' || line[t.len - 1] == '\r')) line[--t.len] = '\0';
    for (size_t i = start; i < t.len; ++i)
        if (line[i] == '\n' || line[i] == '\r') line[i] = ' ';
    if (t.len + 1 >= sizeof line) t.len = sizeof line - 2;
    const size_t event_end = t.len;
    line[t.len++] = '\n';
    line[t.len] = '\0';
    const int fd = open(g_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        struct iovec parts[2] = {{line, t.len}, {(void*)(detail ? detail : ""), detail ? strlen(detail) : 0}};
        (void)writev(fd, parts, detail && detail[0] ? 2 : 1);
        close(fd);
    }
    write_all(2, "TOVA crash: ", 12);
    write_all(2, line + start, event_end - start);
    write_all(2, "\n", 1);
    errno = saved_errno;
}

static const char* signal_name(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "?";
    }
}

static unsigned long long parse_hex(const char** p) {
    unsigned long long v = 0;
    for (;; ++*p) {
        const char c = **p;
        if (c >= '0' && c <= '9') v = v * 16 + (unsigned)(c - '0');
        else if (c >= 'a' && c <= 'f') v = v * 16 + (unsigned)(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') v = v * 16 + (unsigned)(c - 'A' + 10);
        else return v;
    }
}

typedef struct {
    uintptr_t pc;
    char path[512]; /* of the mapping run being read */
    uintptr_t base; /* its load address */
    int found;
    char module[256];
    uintptr_t offset;
} ModuleSearch;

/* One "start-end perms offset dev inode path" line of /proc/self/maps. */
static void module_line(ModuleSearch* s, const char* line) {
    const char* p = line;
    const uintptr_t start = (uintptr_t)parse_hex(&p);
    if (*p++ != '-') return;
    const uintptr_t end = (uintptr_t)parse_hex(&p);
    int field = 0;
    uintptr_t file_offset = 0;
    while (*p && field < 4) { /* perms, offset, dev, inode */
        while (*p == ' ') ++p;
        if (field == 1) file_offset = (uintptr_t)parse_hex(&p);
        while (*p && *p != ' ') ++p;
        ++field;
    }
    while (*p == ' ') ++p;
    const char* path = p;
    if (!path[0]) {
        s->path[0] = '\0';
    } else if (strncmp(s->path, path, sizeof s->path - 1) != 0) {
        /* A file's first mapping in address order gives its base. */
        size_t n = strlen(path);
        if (n >= sizeof s->path) n = sizeof s->path - 1;
        memcpy(s->path, path, n);
        s->path[n] = '\0';
        s->base = start - file_offset;
    }
    if (s->found || s->pc < start || s->pc >= end || !path[0]) return;
    const char* name = strrchr(path, '/');
    name = name ? name + 1 : path;
    size_t n = strlen(name);
    if (n >= sizeof s->module) n = sizeof s->module - 1;
    memcpy(s->module, name, n);
    s->module[n] = '\0';
    s->offset = s->pc - s->base;
    s->found = 1;
}

static void find_module(ModuleSearch* s) {
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char line[1024];
    size_t len = 0;
    char chunk[2048];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                line[len] = '\0';
                module_line(s, line);
                len = 0;
            } else if (len + 1 < sizeof line) {
                line[len++] = chunk[i];
            }
        }
    }
    close(fd);
}

void platform_crash_signal_text(char* out, size_t out_size, int sig, const void* pc, int write_fault) {
    ModuleSearch search;
    memset(&search, 0, sizeof search);
    search.pc = (uintptr_t)pc;
    if (pc) find_module(&search);
    Text t = {out, out_size, 0};
    if (!out || !out_size) return;
    out[0] = '\0';
    put(&t, "crash: signal ");
    put_int(&t, sig);
    put(&t, " (");
    put(&t, signal_name(sig));
    put(&t, ") at ");
    put(&t, search.found ? search.module : "");
    put(&t, "+0x");
    put_unsigned(&t, search.found ? (unsigned long long)search.offset : 0ull, 16, 1);
    if (write_fault == 1) put(&t, " (write)");
    else if (write_fault == 0) put(&t, " (read)");
}

static void on_fatal_signal(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    if (!(sig == SIGABRT && g_noted)) {
        const void* pc = NULL;
        int write_fault = -1;
        const ucontext_t* uc = (const ucontext_t*)context;
        if (uc) {
#if defined(__x86_64__)
            pc = (const void*)uc->uc_mcontext.gregs[REG_RIP];
            /* A fault the hardware raised carries the page-fault error
               code; its bit 1 tells a write from a read. */
            if (sig == SIGSEGV && info && info->si_code > 0)
                write_fault = (uc->uc_mcontext.gregs[REG_ERR] & 2) ? 1 : 0;
#endif
        }
        char text[400];
        platform_crash_signal_text(text, sizeof text, sig, pc, write_fault);
        platform_crash_note(text, NULL);
    }
    /* Back to what the signal did before, and not blocked. A fault of the
       hardware comes back as soon as the instruction runs again; a sent
       signal is raised again. Either ends the process by this signal. */
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
        if (kFatalSignals[i] == sig) (void)sigaction(sig, &g_before[i], NULL);
    if (!info || info->si_code <= 0) raise(sig);
    errno = saved_errno;
}

void platform_crash_handlers_install(void) {
    /* A stack of its own, so a crash from an exhausted stack still logs. */
    static char alternate[64 * 1024];
    stack_t ss;
    memset(&ss, 0, sizeof ss);
    ss.ss_sp = alternate;
    ss.ss_size = sizeof alternate;
    (void)sigaltstack(&ss, NULL);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
        struct sigaction old;
        if (sigaction(kFatalSignals[i], &sa, &old) != 0) continue;
        /* Installed again: keep what came before the first time. */
        if (!(old.sa_flags & SA_SIGINFO) || old.sa_sigaction != on_fatal_signal) g_before[i] = old;
    }
}
