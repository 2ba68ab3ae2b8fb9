/* Shared by the window-test tools: which top-level window is a program's own. Under Xvfb there is
 * no window manager, so a mapped window that takes part in the close protocol is the one a user
 * would see; GTK's hidden helper windows carry neither. */
#ifndef VORN_E2E_XWINDOW_H
#define VORN_E2E_XWINDOW_H

#include <X11/Xlib.h>
#include <X11/Xutil.h>

/* The window's area in pixels when it is viewable and takes WM_DELETE_WINDOW, else 0. */
static long closable_area(Display *dpy, Window w) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, w, &attrs) || attrs.map_state != IsViewable) return 0;
  Atom del = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  Atom *protocols = NULL;
  int count = 0, found = 0;
  if (XGetWMProtocols(dpy, w, &protocols, &count)) {
    for (int i = 0; i < count; i++)
      if (protocols[i] == del) found = 1;
    XFree(protocols);
  }
  return found ? (long)attrs.width * attrs.height : 0;
}

#endif
