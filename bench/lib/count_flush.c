/* Preloaded into the installer by bench/wizard_progress.sh: notes the time
 * of every XFlush that follows drawing (a filled rectangle, a copied area
 * or an image: every redraw of a page paints its background), in the file
 * MW_BENCH_FLUSH_LOG names (microseconds of the real-time clock, one a
 * line). A flush with nothing drawn before it is not a drawing and is not
 * noted. Nothing else changes: every call goes on to Xlib. The programs the
 * installer starts do not inherit the preload. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef struct _XDisplay Display;
typedef unsigned long Drawable;
typedef struct _XGC* GC;
typedef struct _XImage XImage;

static FILE* log_file;
static int drawn;

__attribute__((constructor)) static void start(void) {
    const char* path = getenv("MW_BENCH_FLUSH_LOG");
    if (path) log_file = fopen(path, "a");
    unsetenv("LD_PRELOAD");
    unsetenv("MW_BENCH_FLUSH_LOG");
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int XFillRectangle(Display* d, Drawable w, GC gc, int x, int y, unsigned width,
                   unsigned height) {
    static __typeof__(&XFillRectangle) real;
    if (!real) real = NEXT(XFillRectangle);
    drawn = 1;
    return real(d, w, gc, x, y, width, height);
}

int XCopyArea(Display* d, Drawable from, Drawable to, GC gc, int x, int y, unsigned width,
              unsigned height, int tx, int ty) {
    static __typeof__(&XCopyArea) real;
    if (!real) real = NEXT(XCopyArea);
    drawn = 1;
    return real(d, from, to, gc, x, y, width, height, tx, ty);
}

int XPutImage(Display* d, Drawable w, GC gc, XImage* image, int sx, int sy, int x, int y,
              unsigned width, unsigned height) {
    static __typeof__(&XPutImage) real;
    if (!real) real = NEXT(XPutImage);
    drawn = 1;
    return real(d, w, gc, image, sx, sy, x, y, width, height);
}

int XFlush(Display* display) {
    static __typeof__(&XFlush) real;
    if (!real) real = NEXT(XFlush);
    if (log_file && drawn) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        fprintf(log_file, "%lld\n", (long long)now.tv_sec * 1000000LL + now.tv_nsec / 1000);
        fflush(log_file);
    }
    drawn = 0;
    return real ? real(display) : 0;
}
