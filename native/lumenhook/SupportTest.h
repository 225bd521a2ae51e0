#pragma once
// Whether a display offers what capture needs.

#include "XConnection.h"

namespace lumenhook {

// Composite 0.2 or later, DAMAGE, XFIXES 2 or later, and a root visual of depth 24 or 32 stored at
// 32 bits per pixel, least significant byte first, with the masks of BGRA bytes. MIT-SHM and RandR
// are optional: without them capture falls back to plain GetImage and one monitor.
bool DisplaySupportsCapture(const XConnection& x);

// The screen's description of a visual; null when the screen has none of that id.
const xcb_visualtype_t* FindVisual(const XConnection& x, xcb_visualid_t visual);
// How the server stores pixmaps of a depth; null for a depth it does not list.
const xcb_format_t* PixmapFormat(const XConnection& x, uint8_t depth);
// Whether pixels of the visual at this depth are stored as 32-bit little-endian words with red,
// green and blue in the masks of BGRA bytes, so grabbed pixels are BGRA as they come.
bool IsBgraLayout(const XConnection& x, xcb_visualid_t visual, uint8_t depth);

}  // namespace lumenhook
