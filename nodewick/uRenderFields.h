#pragma once
// The deinterlace node's texts and the preview of what they make of one interlaced frame: the two
// frames its fields become, or the one blended frame, computed here pixel by pixel with simple
// approximations of FFmpeg's bwdif, yadif, separatefields+scale and field-blend chains.

#include <QImage>
#include <QString>

// The six methods, in the order the deinterlace dialog lists them.
constexpr int kDeinterlaceMethodCount = 6;
// The three field orders: "Auto", "Even First" (top field first), "Odd First".
constexpr int kDeinterlaceOrderCount = 3;

// The method's name as the list shows it.
QString DeinterlaceMethodName(int method);
// The method word RenderFields takes: "bwdifm", "yadif", "neighbor", "bilinear", "bicubic",
// "blend".
QString DeinterlaceMethodWord(int method);
// The order word: "auto", "tff", "bff".
QString DeinterlaceOrderWord(int order);
// The FFmpeg chain of a method and an order, without the quotes the node keeps around it.
QString DeinterlaceText(int method, int order);
// The method and order whose chain the text is (surrounding double quotes removed first); false,
// and both untouched, when it is none of the eighteen.
bool ParseDeinterlaceText(const QString& text, int* method, int* order);

// Computes the preview of one interlaced frame. `method` is a method word, `fieldOrder` "bff"
// takes the odd lines as the first field, anything else the even lines. A gets the frame made
// from the first field (or the blended frame), B the frame made from the second (0 by 0 for
// "blend"); both Format_ARGB32 with alpha 255. False, with A and B untouched, when an output is
// missing or both are one picture, the source is not at least 1 pixel wide and 2 lines high, its height is odd, or the
// method word is unknown. Outputs that already have the frame's size and format are written in
// place. Thread-safe for distinct pictures; the source is not changed.
bool RenderFields(const QImage& source, const QString& method, const QString& fieldOrder, QImage* A, QImage* B);
