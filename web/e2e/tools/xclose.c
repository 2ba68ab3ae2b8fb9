/*
 * xclose PID — asks the visible top-level windows of process PID to close, the way a window
 * manager does when the user clicks a window's close button: a WM_PROTOCOLS client message
 * carrying WM_DELETE_WINDOW. The end-to-end tests run under Xvfb, which has no window manager and
 * so no other way to raise a real close request.
 *
 * Exit status: 0 when at least one window was asked, 3 when the process has no such window (yet),
 * 2 on a usage error, 1 when the display cannot be opened.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "xwindow.h"

static Atom wm_protocols, wm_delete_window, net_wm_pid;

/* The _NET_WM_PID of a window, or -1 when it has none. */
static long window_pid(Display *dpy, Window w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *data = NULL;
  long pid = -1;
  if (XGetWindowProperty(dpy, w, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      type == XA_CARDINAL && format == 32 && count == 1)
    pid = (long)*(unsigned long *)data;
  if (data) XFree(data);
  return pid;
}


static void send_delete(Display *dpy, Window w) {
  XEvent ev = {0};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = wm_protocols;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = (long)wm_delete_window;
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &ev);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: xclose PID\n");
    return 2;
  }
  char *end;
  errno = 0;
  long pid = strtol(argv[1], &end, 10);
  if (errno || *end || end == argv[1] || pid <= 0) {
    fprintf(stderr, "xclose: not a process id: %s\n", argv[1]);
    return 2;
  }
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "xclose: cannot open the display\n");
    return 1;
  }
  wm_protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
  wm_delete_window = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  net_wm_pid = XInternAtom(dpy, "_NET_WM_PID", False);

  /* Without a window manager there is no reparenting: top-level windows are the root's children. */
  Window root = DefaultRootWindow(dpy), parent, *children = NULL;
  unsigned int count = 0;
  int asked = 0;
  if (XQueryTree(dpy, root, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; i++) {
      if (window_pid(dpy, children[i]) != pid || !closable_area(dpy, children[i])) continue;
      send_delete(dpy, children[i]);
      printf("0x%lx\n", (unsigned long)children[i]);
      asked++;
    }
    if (children) XFree(children);
  }
  XSync(dpy, False);
  XCloseDisplay(dpy);
  if (!asked) {
    fprintf(stderr, "xclose: process %ld has no visible window that takes a close request\n", pid);
    return 3;
  }
  return 0;
}
