#pragma once
// Reading picture files (JPEG, PNG, BMP and HEIC) into 24-bit bitmaps, as image-folder sources
// show and process them.

#include <QImage>
#include <QString>

// The largest picture a load may allocate, in MiB: the same bound for every kind of file, so that
// a forged header cannot make a load ask for gigabytes.
constexpr int kPictureAllocationLimitMiB = 1024;

// Loads the picture file at path into picture as QImage::Format_BGR888. JPEG, PNG and BMP are read
// through QImageReader (the kind is told by the file's content, not its name), HEIC and other
// HEIF files through libheif (its primary image). The pixels are those stored in the file: EXIF
// orientation is not applied, as FFmpeg does not apply it when it decodes the same file; HEIF's own
// rotation and mirror boxes are part of the picture and apply. False, with picture left as it was,
// for a missing, truncated, unknown or oversized file; never throws.
bool LoadPictureFile(const QString& path, QImage& picture);
