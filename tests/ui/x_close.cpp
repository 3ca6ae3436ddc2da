/*
 * Finds an X window whose title starts with a given prefix by searching the window tree
 * depth-first from the root, then either sends it a close request or reads its full title. Titles
 * are read from _NET_WM_NAME as UTF-8, falling back to the Latin-1 WM_NAME. Each public function
 * opens its own connection to the named display and closes it before returning, so calls share no
 * state.
 */
#include "ui/x_close.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace spirelle::testing {
namespace {

// The UTF-8 title that window managers show, or the old Latin-1 one when a
// window has no other.
std::string window_name(Display* display, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string name;
    // Asks for up to 1024 four-byte units of the property; a longer title comes back cut off.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024,
                           False, XInternAtom(display, "UTF8_STRING", False), &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        name.assign(reinterpret_cast<char*>(data), count);
    }
    // Xlib may hand back a buffer even for a missing property, so it is freed whenever set.
    if (data != nullptr) XFree(data);
    char* fetched = nullptr;
    if (name.empty() && XFetchName(display, window, &fetched) && fetched != nullptr) {
        name = fetched;
        XFree(fetched);
    }
    return name;
}

Window find_window(Display* display, Window parent, const std::string& title) {
    // A prefix match, so "Spirelle" finds "Spirelle — tip.upr *"; an empty title never matches, so
    // an empty prefix finds nothing.
    if (window_name(display, parent).rfind(title, 0) == 0 && !title.empty()) return parent;
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, parent, &root, &up, &children, &count)) {
        // Stops at the first match, so earlier children win.
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            found = find_window(display, children[i], title);
        }
        if (children != nullptr) XFree(children);
    }
    return found;
}

}  // namespace

bool request_window_close(const std::string& display_name, const std::string& title) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return false;
    Window window = find_window(display, DefaultRootWindow(display), title);
    if (window != 0) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        // The WM_DELETE_WINDOW protocol message that a close button sends; the program itself
        // decides whether to quit.
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }
    XCloseDisplay(display);
    // True only means the request was sent, not that the window closed.
    return window != 0;
}

std::string window_title(const std::string& display_name, const std::string& prefix) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return {};
    Window window = find_window(display, DefaultRootWindow(display), prefix);
    std::string title = window != 0 ? window_name(display, window) : std::string();
    XCloseDisplay(display);
    return title;
}

}  // namespace spirelle::testing
