// Closing a window the way a window manager's close button does, and reading
// its title. Kept apart from the tests because Xlib's macros (None, Bool,
// Status) clash with GoogleTest's names.
#pragma once

#include <string>

namespace spirelle::testing {

// Sends WM_DELETE_WINDOW to the first window whose title starts with
// `title` on the X display `display`; false when there is no such window.
bool request_window_close(const std::string& display, const std::string& title);

// The UTF-8 title (_NET_WM_NAME) of the first window whose title starts with
// `prefix`; empty when there is none.
std::string window_title(const std::string& display, const std::string& prefix);

}  // namespace spirelle::testing
