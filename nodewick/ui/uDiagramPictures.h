#pragma once
// The small pictures of the diagram's lists, drawn in code.

#include <QIcon>
#include <QPixmap>

// Source rows, 16 x 16: 0 not yet read, 1 video, 2 audio, 3 image folder or other.
QIcon SourcePicture(int index);
// Filter rows, 24 x 24: 0 a filter followed by others, 1 the end of the chain.
QIcon FilterPicture(int index);
// Output rows, 24 x 24: 0 video, 1 audio, 2 image, 3 report.
QIcon OutputPicture(int index);
// The settings gear of node rows, 24 x 24.
QPixmap GearPicture();
