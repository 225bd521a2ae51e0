/*
 * Rounds halves to even and converts between text and numbers independently of the user's locale,
 * with a fallback for unreadable text.
 */
#include "uNumberText.h"

#include <QLocale>

#include <cfenv>
#include <cmath>

int64_t RoundHalfEven(double value)
{
    // nearbyint follows the thread's current rounding mode, so that mode is set and then restored.
    // The result must fit int64_t, or the cast is undefined.
    const int previous = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(value);
    std::fesetround(previous);
    return int64_t(r);
}

double RoundHalfEven(double value, int decimals)
{
    if (!std::isfinite(value))
        return value;
    const double scale = std::pow(10.0, decimals > 0 ? decimals : 0);
    const double scaled = value * scale;
    // Beyond 2^53 a double holds no fraction to round away.
    if (!(std::fabs(scaled) < 9007199254740992.0))
        return value;
    // For example, 0.125 at 2 places scales to 12.5, rounds to 12 and returns 0.12.
    return double(RoundHalfEven(scaled)) / scale;
}

int IntFromText(const QString& text, int fallback)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : fallback;
}

double DecimalFromText(const QString& text, double fallback)
{
    // "1,000" is no number in FFmpeg's texts: group separators are refused.
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator | QLocale::OmitGroupSeparator);
    bool ok = false;
    const double value = c.toDouble(text.trimmed(), &ok);
    return ok && std::isfinite(value) ? value : fallback;
}

QString DecimalText(double value)
{
    if (!std::isfinite(value) || value == 0)
        return QStringLiteral("0");
    // The C locale writes no group separators.
    return QLocale::c().toString(value, 'f', QLocale::FloatingPointShortest);
}

QString DecimalText(double value, int decimals)
{
    return DecimalText(RoundHalfEven(value, decimals));
}
