/* A test window for the preview: 320x240 in four coloured quarters (red, green / blue, white),
 * titled by its first argument, with _NET_WM_PID set; beside it a 100x80 window that lists must
 * leave out. Prints "ready <window> <small window>" once both are shown, then one line per
 * button or key event it receives ("key <keysym in hex> <state>", the keysym the server's map
 * gives the key code at that moment), and gives the input focus to
 * the large or the small window on request ("focus" or "focus-small" on stdin); "cover" moves
 * the small window over the large one's top-left corner. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

static void paint(Display *d, Window w, GC gc) {
    const unsigned long colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    for (int i = 0; i < 4; ++i) {
        XSetForeground(d, gc, colours[i]);
        XFillRectangle(d, w, gc, (i % 2) * 160, (i / 2) * 120, 160, 120);
    }
    XFlush(d);
}

int main(int argc, char **argv) {
    const char *title = argc > 1 ? argv[1] : "preview test";
    Display *d = XOpenDisplay(NULL);
    if (!d) return 1;
    Window root = DefaultRootWindow(d);
    Window windows[2];
    const int sizes[2][2] = {{320, 240}, {100, 80}};
    for (int i = 0; i < 2; ++i) {
        windows[i] = XCreateSimpleWindow(d, root, 10 + i * 400, 10, sizes[i][0], sizes[i][1], 0, 0, 0);
        XSelectInput(d, windows[i], ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask |
                                        StructureNotifyMask);
        unsigned long pid = (unsigned long)getpid();
        XChangeProperty(d, windows[i], XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, (unsigned char *)&pid, 1);
        XChangeProperty(d, windows[i], XInternAtom(d, "_NET_WM_NAME", False),
                        XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                        (const unsigned char *)title, (int)strlen(title));
        XClassHint hint = {"preview_test_window", "PreviewTestWindow"};
        XSetClassHint(d, windows[i], &hint);
        XMapWindow(d, windows[i]);
    }
    GC gc = XCreateGC(d, windows[0], 0, NULL);
    int mapped = 0, announced = 0;
    fd_set fds;
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify) ++mapped;
            if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
            if (e.type == Expose && e.xexpose.window == windows[0]) paint(d, windows[0], gc);
            if (e.type == ButtonPress || e.type == ButtonRelease)
                printf("%s %d %d %u\n", e.type == ButtonPress ? "press" : "release", e.xbutton.x,
                       e.xbutton.y, e.xbutton.button);
            if (e.type == KeyPress) {
                /* The key as the server maps it now, not as Xlib's copy of the map has it: a key
                 * code given a character just before the press may not have reached that copy
                 * yet, and the log is about what was sent. */
                int per_code = 0;
                KeySym *syms = XGetKeyboardMapping(d, (KeyCode)e.xkey.keycode, 1, &per_code);
                KeySym sym = NoSymbol;
                if (syms) {
                    sym = syms[0];
                    if ((e.xkey.state & ShiftMask) && per_code > 1 && syms[1] != NoSymbol) sym = syms[1];
                    XFree(syms);
                }
                printf("key %lx %u\n", (unsigned long)sym, e.xkey.state);
            }
            fflush(stdout);
        }
        if (mapped >= 2 && !announced) {
            paint(d, windows[0], gc);
            XSync(d, False);
            printf("ready %lu %lu\n", (unsigned long)windows[0], (unsigned long)windows[1]);
            fflush(stdout);
            announced = 1;
        }
        FD_ZERO(&fds);
        FD_SET(ConnectionNumber(d), &fds);
        FD_SET(0, &fds);
        if (select(ConnectionNumber(d) + 1, &fds, NULL, NULL, NULL) < 0) break;
        if (FD_ISSET(0, &fds)) {
            char line[64];
            if (!fgets(line, sizeof line, stdin)) break;
            if (strncmp(line, "cover", 5) == 0) {
                XMoveWindow(d, windows[1], 10, 10);
                XRaiseWindow(d, windows[1]);
                XSync(d, False);
                printf("covered\n");
                fflush(stdout);
            }
            if (strncmp(line, "focus", 5) == 0) {
                XSetInputFocus(d, windows[strncmp(line, "focus-small", 11) == 0 ? 1 : 0],
                               RevertToParent, CurrentTime);
                XSync(d, False);
                printf("focused\n");
                fflush(stdout);
            }
        }
    }
    XCloseDisplay(d);
    return 0;
}
