/*
 * Turns a size in points into a font of fixed pixel size and measures text with that same font.
 */
#include "uCanvasText.h"

#include "uNumberText.h"

#include <QFontMetrics>

#include <algorithm>

namespace {
constexpr int64_t kMaxFontPixels = 2000;
}

QFont CanvasTextFont(int points)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    // 11 points give 14.67, so 15 pixels.
    font.setPixelSize(int(std::clamp<int64_t>(RoundHalfEven(points * 96.0 / 72.0), 1, kMaxFontPixels)));
    return font;
}

QSize CanvasTextSize(const QString& text, int points)
{
    const QFontMetrics metrics(CanvasTextFont(points));
    return {metrics.horizontalAdvance(text), metrics.height()};
}
