/* Measures what a person sees while a window starts: it starts a program, finds its window
 * by title, and reads the window's pixels every few milliseconds until the page is drawn.
 *
 *   first-frame TITLE TIMEOUT_MS PROGRAM [ARGUMENTS...]
 *
 * Prints one line of milliseconds since the program was started:
 *   mapped=M frame=F page=P settled=S
 * mapped: the window is visible; frame: the top 64 rows (where the app draws its title bar)
 * first hold more than a plain background, i.e. the first frame that is not blank; page: the
 * rows below them first do (the page itself has painted); settled: the whole window has
 * looked the same for 500 ms after the page painted (the page is complete).
 * A value that never came is -1. The program is killed at the end. Needs an X display. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

/* Windows come and go while the tree is walked (a starting program makes and drops helper
 * windows); a request on one that is already gone fails and is simply not counted. */
static int ignore_vanished_window(Display* display, XErrorEvent* error)
{
    (void)display;
    if (error->error_code == BadWindow || error->error_code == BadMatch || error->error_code == BadDrawable)
        return 0;
    fprintf(stderr, "first-frame: X error %d\n", error->error_code);
    exit(2);
}

static Window find_named(Display* display, Window top, const char* title)
{
    char* name = NULL;
    if (XFetchName(display, top, &name) && name) {
        int same = strcmp(name, title) == 0;
        XFree(name);
        if (same) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, top, &attributes) && attributes.map_state == IsViewable)
                return top;
        }
    }
    Window root, parent, *children = NULL;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, top, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; i++)
            found = find_named(display, children[i], title);
        if (children)
            XFree(children);
    }
    return found;
}

/* Distinct pixel values in the rows [first, last), counted up to a small limit. */
static int distinct_colours(XImage* image, int first, int last, int limit)
{
    unsigned long seen[64];
    int count = 0;
    for (int y = first; y < last && y < image->height; y++)
        for (int x = 0; x < image->width; x++) {
            unsigned long pixel = XGetPixel(image, x, y);
            int known = 0;
            for (int i = 0; i < count && !known; i++)
                known = seen[i] == pixel;
            if (!known) {
                seen[count++] = pixel;
                if (count >= limit || count >= 64)
                    return count;
            }
        }
    return count;
}

static uint64_t checksum(XImage* image)
{
    uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < image->height; y++)
        for (int x = 0; x < image->width; x += 3)
            hash = (hash ^ XGetPixel(image, x, y)) * 1099511628211ull;
    return hash;
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: first-frame TITLE TIMEOUT_MS PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const char* title = argv[1];
    double timeout = atof(argv[2]);
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "first-frame: no display\n");
        return 2;
    }
    XSetErrorHandler(ignore_vanished_window);

    double start = now_ms();
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(argv[3], argv + 3);
        _exit(127);
    }

    double mapped = -1, frame = -1, page = -1, settled = -1;
    Window window = 0;
    uint64_t last_sum = 0;
    double last_change = -1;
    while (now_ms() - start < timeout) {
        if (!window) {
            window = find_named(display, DefaultRootWindow(display), title);
            if (window)
                mapped = now_ms() - start;
            else {
                usleep(2000);
                continue;
            }
        }
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, window, &attributes))
            break;
        XImage* image = XGetImage(display, window, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height,
                                  AllPlanes, ZPixmap);
        double at = now_ms() - start;
        if (image) {
            if (frame < 0 && distinct_colours(image, 0, 64, 3) >= 3)
                frame = at;
            if (page < 0 && distinct_colours(image, 64, image->height, 3) >= 3)
                page = at;
            uint64_t sum = checksum(image);
            if (sum != last_sum || last_change < 0) {
                last_sum = sum;
                last_change = at;
            } else if (page >= 0 && at - last_change >= 500) {
                settled = last_change;
                XDestroyImage(image);
                break;
            }
            XDestroyImage(image);
        }
        usleep(5000);
    }
    printf("mapped=%.0f frame=%.0f page=%.0f settled=%.0f\n", mapped, frame, page, settled);
    kill(child, SIGTERM);
    waitpid(child, NULL, 0);
    XCloseDisplay(display);
    return 0;
}
