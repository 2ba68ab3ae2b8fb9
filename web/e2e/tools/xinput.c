/*
 * xinput click X Y [COMBO] | key COMBO — trusted input for the end-to-end tests through the X test
 * extension: the events arrive as a real mouse and keyboard would, so pages in the browser's tab
 * webviews (which WebDriver cannot reach) see them as the user's own.
 *
 * X Y are relative to the application's window (the one viewable top-level window that takes part
 * in the close protocol; the tests run one window per display). COMBO is keysym names joined by
 * "+", such as ctrl+shift+t; with a click, the keys of COMBO are held down around it (a Ctrl+click).
 *
 * Exit status: 0 done, 3 no window, 2 usage error, 1 no display or no test extension.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "xwindow.h"


static Window app_window(Display *dpy) {
  Window root = DefaultRootWindow(dpy), parent, *children = NULL, found = 0;
  unsigned int count = 0;
  if (XQueryTree(dpy, root, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !found; i++)
      if (closable_area(dpy, children[i])) found = children[i];
    if (children) XFree(children);
  }
  return found;
}

static KeySym keysym_of(const char *name) {
  if (!strcmp(name, "ctrl")) return XK_Control_L;
  if (!strcmp(name, "shift")) return XK_Shift_L;
  if (!strcmp(name, "alt")) return XK_Alt_L;
  if (!strcmp(name, "super") || !strcmp(name, "meta")) return XK_Super_L;
  if (!strcmp(name, ",")) return XK_comma;
  return XStringToKeysym(name);
}

/* The key codes of COMBO ("ctrl+shift+t") into codes[8]; their number, or -1 for an unknown key. */
static int parse_combo(Display *dpy, const char *text, KeyCode codes[8]) {
  int n = 0;
  char *combo = strdup(text);
  for (char *part = strtok(combo, "+"); part && n < 8; part = strtok(NULL, "+")) {
    KeySym sym = keysym_of(part);
    if (sym == NoSymbol || !(codes[n] = XKeysymToKeycode(dpy, sym))) {
      fprintf(stderr, "xinput: unknown key %s\n", part);
      free(combo);
      return -1;
    }
    n++;
  }
  free(combo);
  return n;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: xinput click X Y [COMBO] | xinput key COMBO\n");
    return 2;
  }
  Display *dpy = XOpenDisplay(NULL);
  int ev, err, major, minor;
  if (!dpy || !XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
    fprintf(stderr, "xinput: no display or no XTEST\n");
    return 1;
  }
  Window win = app_window(dpy);
  if (!win) return 3;
  if (!strcmp(argv[1], "click") && (argc == 4 || argc == 5)) {
    KeyCode held[8];
    int n = argc == 5 ? parse_combo(dpy, argv[4], held) : 0;
    if (n < 0) return 2;
    int x, y;
    Window child;
    XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), atoi(argv[2]), atoi(argv[3]), &x, &y, &child);
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
    XSync(dpy, False);
    /* A page finds what lies under the pointer (a link, say) on the move; give it time to. */
    usleep(n ? 300000 : 50000);
    for (int i = 0; i < n; i++) XTestFakeKeyEvent(dpy, held[i], True, CurrentTime);
    if (n) {
      XSync(dpy, False);
      usleep(50000);
    }
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    if (n) {
      XSync(dpy, False);
      usleep(50000);
    }
    for (int i = n - 1; i >= 0; i--) XTestFakeKeyEvent(dpy, held[i], False, CurrentTime);
  } else if (!strcmp(argv[1], "key") && argc == 3) {
    KeyCode codes[8];
    int n = parse_combo(dpy, argv[2], codes);
    if (n < 0) return 2;
    for (int i = 0; i < n; i++) XTestFakeKeyEvent(dpy, codes[i], True, CurrentTime);
    for (int i = n - 1; i >= 0; i--) XTestFakeKeyEvent(dpy, codes[i], False, CurrentTime);
  } else {
    fprintf(stderr, "usage: xinput click X Y [COMBO] | xinput key COMBO\n");
    return 2;
  }
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return 0;
}
