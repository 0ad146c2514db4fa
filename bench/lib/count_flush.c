/* Preloaded into the installer by bench/wizard_progress.sh: notes the time
 * of every XFlush, which the toolkit calls once each time it has drawn what
 * changed, in the file MW_BENCH_FLUSH_LOG names (microseconds of the real-time
 * clock, one a line). Nothing else changes: the call goes on to Xlib. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef struct _XDisplay Display;

int XFlush(Display* display) {
    static int (*real)(Display*);
    static FILE* log;
    static int opened;
    if (!real) real = (int (*)(Display*))dlsym(RTLD_NEXT, "XFlush");
    if (!opened) {
        opened = 1;
        const char* path = getenv("MW_BENCH_FLUSH_LOG");
        if (path) log = fopen(path, "w");
    }
    if (log) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        fprintf(log, "%lld\n", (long long)now.tv_sec * 1000000LL + now.tv_nsec / 1000);
        fflush(log);
    }
    return real ? real(display) : 0;
}
