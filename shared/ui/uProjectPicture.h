#pragma once
// The suite's own picture for its dialogs, drawn in code so no binary lives in the repository.

#include <QImage>
#include <QString>

// A square picture of the given size: the suite's mark on its blue tile.
QImage ProjectPicture(int size = 96);
// The same picture as a "data:image/png;base64,..." address for HTML panels.
QString ProjectPictureDataURL(int size = 96);
