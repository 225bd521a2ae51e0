#pragma once
// The picture work of the magnifier: resampling with the kernels of FFmpeg's scale filter and the
// brightness, contrast and darkening of the magnified view and the thumbnail. Plain functions of
// 24-bit pictures (QImage::Format_BGR888), safe on any thread: the magnify renderer calls them
// from its encoding thread, the magnifier dialog from the window.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

// The swscale flags of an interpolation name as the magnify settings write it: "Nearest Neighbor"
// is SWS_POINT, "Bi-Linear" SWS_BILINEAR, anything else ("Bi-Cubic", '') SWS_BICUBIC.
int MagnifyScaleFlags(const QString& interpolation);

// The largest size of picture's aspect ratio that fits into box (each side rounded, halves to
// even, at least 1); an empty size for an empty picture or box.
QSize FitInside(const QSize& picture, const QSize& box);

// The picture resampled by swscale to width x height (exactly: the caller keeps the aspect ratio
// with FitInside) with the kernel of the interpolation name, as ffmpeg's scale filter with the
// same flags does it. A picture of another format is converted to Format_BGR888 first. A null
// image for an empty picture or size, or when swscale refuses.
QImage ResamplePicture(const QImage& picture, int width, int height, const QString& interpolation);

// Lowers every channel by round(255 x darkness / 100), at least to 0. Format_BGR888 only.
void DarkenPicture(QImage& picture, int darkness);

// brightness (-255..255) is added to every channel, clamped to 0..255; then contrast c (0..100)
// takes each channel v to (v - 128) x (100 + c) / 100 + 128, rounded (halves to even) and clamped.
// Both 0 leave the picture as it is. Format_BGR888 only.
void AdjustBrightnessContrast(QImage& picture, int brightness, int contrast);

// The colour of a colour value of the settings texts (red in the lowest byte).
QColor ColorOfValue(uint32_t value);

// Fills the part of rect that lies in picture with the colour. Format_BGR888 only.
void FillPicture(QImage& picture, const QRect& rect, const QColor& color);
// Copies source onto picture with its top-left corner at at, clipped to picture. picture is
// Format_BGR888; source of another format is converted.
void PastePicture(QImage& picture, const QImage& source, const QPoint& at);
