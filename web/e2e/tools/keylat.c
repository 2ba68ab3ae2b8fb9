/*
 * keylat [KEYS] — times typed keys from the X server to the screen: a key press injected through
 * XTEST, then the screen read back (XGetImage of the root window, so whatever the window really
 * shows) until the row the key echoes into has changed. The same measurement for any terminal on
 * the display, so figures of different programs can stand side by side.
 *
 * The window measured is the largest viewable top-level window that takes part in the close
 * protocol (one program per display at a time). Before measuring, the tool finds the prompt's row:
 * it types "xxx", keeps the band of rows that changed (leaving out rows that change by themselves,
 * such as a clock) and erases the three letters; or the caller names the band, X Y WIDTH HEIGHT in
 * the window (for a program whose cursor blinks at rest, which hides the row). Each key then
 * waits for a still screen, is pressed, and is timed until the band differs; every 24 keys the
 * line is cleared with Ctrl+U. The shell at the prompt must echo what it reads (any interactive
 * shell does) and the cursor must not blink faster than the keys come (the tool types a key
 * every few tens of milliseconds, which keeps a blinking cursor lit).
 *
 * Output, one line per key: "key N MS PRESS_EPOCH_MS" (MS the delay in milliseconds, PRESS_EPOCH_MS
 * the wall-clock time of the press, for matching with timestamps taken inside the program), and
 * "missed N" for a key without a change in 2 s. Exit status: 0 done, 3 no window or no prompt row,
 * 1 no display or no XTEST, 2 usage error.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "xwindow.h"

static Display *dpy;
static Window root;

struct rect {
  int x, y, w, h;
};

static double now_ms(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}


/* The program's window and its place on the screen. */
static int find_window(Window *out, struct rect *where) {
  Window r, parent, *children = NULL;
  unsigned int count = 0;
  long best = 0;
  if (!XQueryTree(dpy, root, &r, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count; i++) {
    long area = closable_area(dpy, children[i]);
    if (area > best) best = area, *out = children[i];
  }
  if (children) XFree(children);
  if (!best) return 0;
  XWindowAttributes attrs;
  XGetWindowAttributes(dpy, *out, &attrs);
  Window child;
  XTranslateCoordinates(dpy, *out, root, 0, 0, &where->x, &where->y, &child);
  where->w = attrs.width;
  where->h = attrs.height;
  /* Only what is on the screen can be read back. */
  int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
  if (where->x < 0) where->w += where->x, where->x = 0;
  if (where->y < 0) where->h += where->y, where->y = 0;
  if (where->x + where->w > sw) where->w = sw - where->x;
  if (where->y + where->h > sh) where->h = sh - where->y;
  return where->w > 0 && where->h > 0;
}

static XImage *grab(struct rect r) { return XGetImage(dpy, root, r.x, r.y, r.w, r.h, AllPlanes, ZPixmap); }

static int same(XImage *a, XImage *b) {
  return a && b && a->height == b->height && a->bytes_per_line == b->bytes_per_line &&
         !memcmp(a->data, b->data, (size_t)a->bytes_per_line * a->height);
}

/* Waits until the area has not changed for `still_ms` (at most `limit_ms`); returns its image. */
static XImage *settle(struct rect r, double still_ms, double limit_ms) {
  XImage *last = grab(r);
  double since = now_ms(CLOCK_MONOTONIC), start = since;
  while (now_ms(CLOCK_MONOTONIC) - since < still_ms && now_ms(CLOCK_MONOTONIC) - start < limit_ms) {
    usleep(4000);
    XImage *next = grab(r);
    if (!same(last, next)) since = now_ms(CLOCK_MONOTONIC);
    XDestroyImage(last);
    last = next;
  }
  return last;
}

static void tap(KeySym sym, KeySym modifier) {
  KeyCode mod = modifier ? XKeysymToKeycode(dpy, modifier) : 0;
  KeyCode code = XKeysymToKeycode(dpy, sym);
  if (mod) XTestFakeKeyEvent(dpy, mod, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  if (mod) XTestFakeKeyEvent(dpy, mod, False, CurrentTime);
  XSync(dpy, False);
}

/* Rows that change with nobody typing (a clock, a status line), which the band must leave out. */
static char *restless_rows(struct rect win) {
  char *restless = calloc((size_t)win.h, 1);
  XImage *last = grab(win);
  double start = now_ms(CLOCK_MONOTONIC);
  while (now_ms(CLOCK_MONOTONIC) - start < 2500) {
    usleep(50000);
    XImage *next = grab(win);
    for (int y = 0; y < win.h; y++)
      if (memcmp(last->data + (size_t)y * last->bytes_per_line, next->data + (size_t)y * next->bytes_per_line,
                 (size_t)last->bytes_per_line))
        restless[y] = 1;
    XDestroyImage(last);
    last = next;
  }
  XDestroyImage(last);
  return restless;
}

/* The band of rows that typing at the prompt changes, from a little left of it to the right edge. */
static int find_band(struct rect win, struct rect *band) {
  char *restless = restless_rows(win);
  XImage *before = settle(win, 400, 5000);
  for (int i = 0; i < 3; i++) {
    tap(XK_x, 0);
    usleep(30000);
  }
  XImage *after = settle(win, 400, 5000);
  int top = -1, bottom = -1, left = -1, right = -1;
  for (int y = 0; y < win.h; y++)
    for (int x = 0; x < win.w && !restless[y]; x++)
      if (XGetPixel(before, x, y) != XGetPixel(after, x, y)) {
        if (top < 0) top = y;
        bottom = y;
        if (left < 0 || x < left) left = x;
        if (x > right) right = x;
      }
  XDestroyImage(before);
  XDestroyImage(after);
  for (int i = 0; i < 3; i++) tap(XK_BackSpace, 0);
  if (top < 0 || bottom - top > 80) {
    fprintf(stderr, "keylat: typing into the %dx%d window at %d,%d changed rows %d to %d, columns %d to %d\n", win.w,
            win.h, win.x, win.y, top, bottom, left, right);
    free(restless);
    return 0;
  }
  for (int y = top; y <= bottom; y++)
    if (restless[y]) fprintf(stderr, "keylat: row %d of the prompt's band changes by itself\n", y);
  free(restless);
  /* The line grows rightwards: the band reaches the right edge (or the first restless column). */
  int cell = (right - left + 1) / 3;
  band->x = win.x + (left > 2 * cell ? left - 2 * cell : 0);
  band->w = win.x + win.w - band->x;
  band->y = win.y + top;
  band->h = bottom - top + 1;
  return 1;
}

int main(int argc, char **argv) {
  int keys = argc > 1 ? atoi(argv[1]) : 60;
  struct rect given = {0, 0, 0, 0};
  if (keys <= 0 || (argc != 2 && argc != 6 && argc != 1) ||
      (argc == 6 && sscanf(argv[2], "%d", &given.x) + sscanf(argv[3], "%d", &given.y) + sscanf(argv[4], "%d", &given.w) +
                            sscanf(argv[5], "%d", &given.h) != 4))
    return fprintf(stderr, "usage: keylat [KEYS [X Y WIDTH HEIGHT]]\n"), 2;
  dpy = XOpenDisplay(NULL);
  int ev, err, major, minor;
  if (!dpy || !XTestQueryExtension(dpy, &ev, &err, &major, &minor))
    return fprintf(stderr, "keylat: no display or no XTEST\n"), 1;
  root = DefaultRootWindow(dpy);
  Window win = 0;
  struct rect area, band;
  if (!find_window(&win, &area)) return fprintf(stderr, "keylat: no window\n"), 3;
  /* Without a window manager nobody gives the window the focus, and a program that was on the
   * display before may have left it elsewhere; an unfocused window may draw differently (or later). */
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), area.x + area.w / 2, area.y + area.h / 2, CurrentTime);
  XSetInputFocus(dpy, win, RevertToPointerRoot, CurrentTime);
  XSync(dpy, False);
  usleep(200000);
  if (given.w > 0 && given.h > 0) {
    band = (struct rect){area.x + given.x, area.y + given.y, given.w, given.h};
  } else if (!find_band(area, &band)) {
    return fprintf(stderr, "keylat: no prompt row found\n"), 3;
  }
  fprintf(stderr, "keylat: window %dx%d, band %dx%d at %d,%d\n", area.w, area.h, band.w, band.h, band.x, band.y);
  srand(7);
  const KeySym letters[] = {XK_a, XK_s, XK_d, XK_f, XK_j, XK_k, XK_l, XK_e};
  for (int i = 0; i < keys; i++) {
    if (i % 24 == 0) {
      tap(XK_u, XK_Control_L);
      XDestroyImage(settle(band, 150, 3000));
    }
    XImage *base = settle(band, 40, 2000);
    /* Off the beat of any frame clock: the press lands anywhere within a frame. */
    usleep((useconds_t)(rand() % 17000));
    KeyCode code = XKeysymToKeycode(dpy, letters[i % 8]);
    double wall = now_ms(CLOCK_REALTIME);
    double t0 = now_ms(CLOCK_MONOTONIC);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XFlush(dpy);
    double took = -1;
    while (now_ms(CLOCK_MONOTONIC) - t0 < 2000) {
      XImage *img = grab(band);
      int changed = !same(base, img);
      XDestroyImage(img);
      if (changed) {
        took = now_ms(CLOCK_MONOTONIC) - t0;
        break;
      }
      usleep(250);
    }
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XSync(dpy, False);
    XDestroyImage(base);
    if (took < 0) printf("missed %d\n", i + 1);
    else printf("key %d %.2f %.3f\n", i + 1, took, wall);
    fflush(stdout);
  }
  tap(XK_u, XK_Control_L);
  XCloseDisplay(dpy);
  return 0;
}
