#pragma once
// Whether a display offers what capture needs.

#include "XConnection.h"

namespace lumenhook {

// Composite 0.2 or later, DAMAGE, XFIXES 2 or later, and a root visual of depth 24 or 32 stored at
// 32 bits per pixel, least significant byte first, with the masks of BGRA bytes. MIT-SHM and RandR
// are optional: without them capture falls back to plain GetImage and one monitor.
bool DisplaySupportsCapture(const XConnection& x);

}  // namespace lumenhook
