/*
 * xkeys ACTION... — plays a person at the keyboard and the mouse of the vorn window under Xvfb,
 * through the XTEST extension, so the window gets real X events (the same path a keyboard takes)
 * instead of events a script makes up inside the page.
 *
 *   key:ctrl+shift+t   one chord: modifiers (ctrl, shift, alt, super) and a key name (a letter,
 *                      Return, Tab, Escape, Left, F2, comma, bracketright, ...)
 *   type:TEXT          types TEXT character by character (Shift where the character needs it)
 *   click:X,Y          left click at X,Y of the vorn window (page coordinates; the page fills it)
 *   rclick:X,Y         the same with the right button
 *   sleep:MS           waits MS milliseconds
 *
 * Keys go wherever the X input focus is; the tool never moves it. Exit status: 0 done, 3 no vorn
 * window for a click, 2 usage error, 1 no display or no XTEST.
 */
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static Display *dpy;

static void pause_ms(int ms) {
  XSync(dpy, False);
  usleep((useconds_t)ms * 1000);
}

static void press(KeyCode code, Bool down) {
  XTestFakeKeyEvent(dpy, code, down, CurrentTime);
}

static KeyCode code_of(const char *name) {
  KeySym sym = XStringToKeysym(name);
  if (sym == NoSymbol) return 0;
  return XKeysymToKeycode(dpy, sym);
}

static int chord(const char *spec) {
  char buf[128];
  snprintf(buf, sizeof buf, "%s", spec);
  KeyCode held[8];
  int n = 0;
  char *save = NULL;
  char *part = strtok_r(buf, "+", &save);
  while (part) {
    char *next = strtok_r(NULL, "+", &save);
    const char *name = part;
    if (next) {
      if (!strcmp(part, "ctrl")) name = "Control_L";
      else if (!strcmp(part, "shift")) name = "Shift_L";
      else if (!strcmp(part, "alt")) name = "Alt_L";
      else if (!strcmp(part, "super")) name = "Super_L";
    }
    KeyCode code = code_of(name);
    if (!code || n == 8) return fprintf(stderr, "unknown key %s\n", part), 2;
    held[n++] = code;
    part = next;
  }
  for (int i = 0; i < n; i++) press(held[i], True);
  for (int i = n - 1; i >= 0; i--) press(held[i], False);
  pause_ms(15);
  return 0;
}

static int type_text(const char *text) {
  KeyCode shift = code_of("Shift_L");
  for (const char *p = text; *p; p++) {
    KeySym sym = *p == ' ' ? XK_space : *p == '\n' ? XK_Return : (KeySym)(unsigned char)*p;
    KeyCode code = XKeysymToKeycode(dpy, sym);
    if (!code) return fprintf(stderr, "cannot type %c\n", *p), 2;
    Bool shifted = XkbKeycodeToKeysym(dpy, code, 0, 0) != sym && XkbKeycodeToKeysym(dpy, code, 0, 1) == sym;
    if (shifted) press(shift, True);
    press(code, True);
    press(code, False);
    if (shifted) press(shift, False);
    pause_ms(15);
  }
  return 0;
}

/* The viewable top-level window named "vorn" (there is one window at a time in these tests). */
static Window vorn_window(void) {
  Window root = DefaultRootWindow(dpy), parent, *children = NULL, found = 0;
  unsigned int count = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && !found; i++) {
    XWindowAttributes attrs;
    char *name = NULL;
    if (XGetWindowAttributes(dpy, children[i], &attrs) && attrs.map_state == IsViewable &&
        XFetchName(dpy, children[i], &name) && name && !strcmp(name, "vorn"))
      found = children[i];
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

static int click(const char *where, unsigned int button) {
  int x, y;
  if (sscanf(where, "%d,%d", &x, &y) != 2) return fprintf(stderr, "bad position %s\n", where), 2;
  Window w = vorn_window();
  if (!w) return fprintf(stderr, "no vorn window\n"), 3;
  int rx, ry;
  Window child;
  XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
  XTestFakeMotionEvent(dpy, -1, rx, ry, CurrentTime);
  pause_ms(30);
  XTestFakeButtonEvent(dpy, button, True, CurrentTime);
  pause_ms(20);
  XTestFakeButtonEvent(dpy, button, False, CurrentTime);
  pause_ms(30);
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 2) return fprintf(stderr, "usage: xkeys ACTION...\n"), 2;
  dpy = XOpenDisplay(NULL);
  if (!dpy) return fprintf(stderr, "cannot open display\n"), 1;
  int ev, err, major, minor;
  if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) return fprintf(stderr, "no XTEST\n"), 1;
  int status = 0;
  for (int i = 1; i < argc && !status; i++) {
    const char *a = argv[i];
    if (!strncmp(a, "key:", 4)) status = chord(a + 4);
    else if (!strncmp(a, "type:", 5)) status = type_text(a + 5);
    else if (!strncmp(a, "click:", 6)) status = click(a + 6, 1);
    else if (!strncmp(a, "rclick:", 7)) status = click(a + 7, 3);
    else if (!strncmp(a, "sleep:", 6)) pause_ms(atoi(a + 6));
    else status = (fprintf(stderr, "unknown action %s\n", a), 2);
  }
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return status;
}
