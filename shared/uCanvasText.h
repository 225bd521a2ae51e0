#pragma once

#include <QFont>
#include <QSize>
#include <QString>

// Texts placed on a canvas (the magnifier's counter and free texts) are set in DejaVu Sans at 96
// dots per inch, whatever the screen says: the font is on every Debian desktop, and the canvas must
// look the same in the dialog that lays it out, in the renderer that draws it and on every machine.
// Font sizes are in points; the pixel size is rounded halves to even and kept between 1 and 2000
// (sizes come from stored settings).
QFont CanvasTextFont(int points);

// The size of one line of text in that font: its advance by the font's height. Measured on the
// calling thread's own font cache, so renderers may call it from their worker threads.
QSize CanvasTextSize(const QString& text, int points);
