#pragma once
// The windows a user can pick for capture, and their titles.

#include "XConnection.h"

#include <string>
#include <vector>

namespace lumenhook {

// Window ids travel in HWND values; 0 when the value cannot be an X window id.
xcb_window_t WindowFromHandle(const void* handle);
void* HandleFromWindow(xcb_window_t window);

// The client windows a user can capture, top of the stacking order first: visible (or iconified),
// titled, not tool windows, without an owner. Stops after limit windows when limit is above 0.
std::vector<xcb_window_t> ListCaptureWindows(const XConnection& x, size_t limit);

// The window's title in UTF-8, at most 511 bytes: _NET_WM_NAME, else WM_NAME (Latin-1). Empty
// when the window has none or no longer exists.
std::string ReadWindowTitle(const XConnection& x, xcb_window_t window);

}  // namespace lumenhook
