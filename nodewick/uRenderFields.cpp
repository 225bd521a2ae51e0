#include "uRenderFields.h"

#include <QStringList>

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace {

// The chains, one row per method; the order picks the column.
const char* const kMethodNames[kDeinterlaceMethodCount] = {
    "Preserve Detail (BWDIF)",        "Fast (YADIF)",          "Line Double (Nearest Neighbor)",
    "Line Double (Bilinear)",         "Line Double (Bicubic)", "Blend (Blend Fields)"};
const char* const kMethodWords[kDeinterlaceMethodCount] = {"bwdifm",   "yadif",   "neighbor",
                                                           "bilinear", "bicubic", "blend"};
const char* const kOrderWords[kDeinterlaceOrderCount] = {"auto", "tff", "bff"};

bool ValidMethod(int method)
{
    return method >= 0 && method < kDeinterlaceMethodCount;
}

bool ValidOrder(int order)
{
    return order >= 0 && order < kDeinterlaceOrderCount;
}

// ---- RenderFields

constexpr int kBytesPerPixel = 4;  // B, G, R, A
constexpr int kChannels = 3;
constexpr int kAlpha = 3;

inline uchar ClampChannel(double value)
{
    // Halves go to the even neighbour: adding and taking away 1.5 x 2^52 leaves the nearest whole
    // number as the FPU rounds, which the caller holds at FE_TONEAREST (std::nearbyint does the
    // same through a library call per channel, most of the time of a frame).
    constexpr double kWhole = 6755399441055744.0;
    const double rounded = (value + kWhole) - kWhole;
    return uchar(std::clamp(rounded, 0.0, 255.0));
}

inline uchar ClampChannel(int value)
{
    return uchar(std::clamp(value, 0, 255));
}

// Holds the FPU at round-to-nearest-even while the pixels are computed.
class TRoundToNearest {
public:
    TRoundToNearest() : m_previous(std::fegetround()) { std::fesetround(FE_TONEAREST); }
    ~TRoundToNearest() { std::fesetround(m_previous); }
    TRoundToNearest(const TRoundToNearest&) = delete;
    TRoundToNearest& operator=(const TRoundToNearest&) = delete;

private:
    int m_previous;
};

// A picture's line with the row clamped into it.
inline const uchar* Line(const QImage& picture, int y)
{
    return picture.constScanLine(std::clamp(y, 0, picture.height() - 1));
}

// The output made a picture of that size in which every pixel is written next. A picture the
// caller passes in with that size keeps its memory: the dialog renders into the same two pictures
// on every change, and fresh memory for two large frames costs more than computing them.
QImage& Target(QImage* out, int width, int height)
{
    if (out->size() != QSize(width, height) || out->format() != QImage::Format_ARGB32)
        *out = QImage(width, height, QImage::Format_ARGB32);
    return *out;
}

// One field of W, field 0 the even lines, read as a picture of half W's height: line k is W's line
// 2k + field, k clamped into the field.
struct TField {
    const QImage& W;
    int field;
    int Height() const { return W.height() / 2; }
    const uchar* Line(int k) const { return W.constScanLine(2 * std::clamp(k, 0, Height() - 1) + field); }
};

// A line of 32-bit pixels copied, its alpha made opaque.
void CopyOpaque(const uchar* from, uchar* to, int width)
{
    std::copy_n(from, size_t(width) * kBytesPerPixel, to);
    for (int x = 0; x < width; ++x)
        to[x * kBytesPerPixel + kAlpha] = 255;
}

// Field-blend: each pair of lines averaged (whole-number halves) into both lines.
void Blend(const QImage& W, QImage* out)
{
    QImage& A = Target(out, W.width(), W.height());
    for (int k = 0; k < W.height() / 2; ++k) {
        const uchar* top = W.constScanLine(2 * k);
        const uchar* bottom = W.constScanLine(2 * k + 1);
        uchar* out0 = A.scanLine(2 * k);
        uchar* out1 = A.scanLine(2 * k + 1);
        for (int x = 0; x < W.width(); ++x) {
            const int p = x * kBytesPerPixel;
            for (int c = 0; c < kChannels; ++c)
                out0[p + c] = out1[p + c] = ClampChannel((top[p + c] + bottom[p + c]) / 2);
            out0[p + kAlpha] = out1[p + kAlpha] = 255;
        }
    }
}

// The lines of field f kept, every other line made from the lines above and below it; bwdif's
// approximation also takes the diagonal neighbours above-left and below-right.
void Interpolate(const QImage& W, int f, bool diagonal, QImage* target)
{
    const int w = W.width();
    QImage& out = Target(target, w, W.height());
    for (int y = 0; y < W.height(); ++y) {
        uchar* o = out.scanLine(y);
        if (y % 2 == f) {
            CopyOpaque(W.constScanLine(y), o, w);
            continue;
        }
        const uchar* u = Line(W, y - 1);
        const uchar* d = Line(W, y + 1);
        for (int x = 0; x < w; ++x) {
            const int p = x * kBytesPerPixel;
            const bool inner = diagonal && x > 0 && x < w - 1;
            for (int c = 0; c < kChannels; ++c) {
                const int value = inner ? (u[p + c] + d[p + c] + u[p - kBytesPerPixel + c] + d[p + kBytesPerPixel + c]) / 4
                                        : (u[p + c] + d[p + c]) / 2;
                o[p + c] = ClampChannel(value);
            }
            o[p + kAlpha] = 255;
        }
    }
}

enum class TStretch { Neighbor, Bilinear, Bicubic };

// The field stretched to n lines.
void Stretch(const TField& F, int n, TStretch kind, QImage* target)
{
    const int w = F.W.width();
    QImage& out = Target(target, w, n);
    for (int b = 0; b < n; ++b) {
        uchar* o = out.scanLine(b);
        if (kind == TStretch::Neighbor) {
            CopyOpaque(F.Line(b / 2), o, w);
            continue;
        }
        // A real position: the first output line on the first field line, the last on the last.
        const double v = n < 2 ? 0.0 : double(b) * (F.Height() - 1) / (n - 1);
        const int i = int(std::floor(v));
        const double t = v - i;
        if (kind == TStretch::Bilinear) {
            const uchar* l0 = F.Line(i);
            const uchar* l1 = F.Line(i + 1);
            const double s = 1 - t;
            for (int x = 0; x < w; ++x) {
                const int p = x * kBytesPerPixel;
                for (int c = 0; c < kChannels; ++c)
                    o[p + c] = ClampChannel(l0[p + c] * s + l1[p + c] * t);
                o[p + kAlpha] = 255;
            }
            continue;
        }
        const uchar* l0 = F.Line(i - 1);
        const uchar* l1 = F.Line(i);
        const uchar* l2 = F.Line(i + 1);
        const uchar* l3 = F.Line(i + 2);
        // Catmull-Rom through p1 (t = 0) and p2 (t = 1), p1 + t/2 (p2 - p0 + t (2 p0 - 5 p1 + 4 p2
        // - p3 + t (3 (p1 - p2) + p3 - p0))), as one weight per line. The weights' rounding
        // differences stay far below what could move a result across a half: t is a fraction
        // with an odd denominator, so no exact result lies on a half.
        const double t2 = t * t, t3 = t2 * t;
        const double w0 = (-t + 2 * t2 - t3) / 2;
        const double w1 = 1 + (-5 * t2 + 3 * t3) / 2;
        const double w2 = (t + 4 * t2 - 3 * t3) / 2;
        const double w3 = (-t2 + t3) / 2;
        for (int x = 0; x < w; ++x) {
            const int p = x * kBytesPerPixel;
            for (int c = 0; c < kChannels; ++c)
                o[p + c] = ClampChannel(w0 * l0[p + c] + w1 * l1[p + c] + w2 * l2[p + c] + w3 * l3[p + c]);
            o[p + kAlpha] = 255;
        }
    }
}

}  // namespace

QString DeinterlaceMethodName(int method)
{
    return ValidMethod(method) ? QString::fromLatin1(kMethodNames[method]) : QString();
}

QString DeinterlaceMethodWord(int method)
{
    return ValidMethod(method) ? QString::fromLatin1(kMethodWords[method]) : QString();
}

QString DeinterlaceOrderWord(int order)
{
    return ValidOrder(order) ? QString::fromLatin1(kOrderWords[order]) : QString();
}

QString DeinterlaceText(int method, int order)
{
    if (!ValidMethod(method) || !ValidOrder(order))
        return {};
    const QString word = DeinterlaceOrderWord(order);
    switch (method) {
    case 0:
        return QStringLiteral("bwdif=mode=send_field:parity=") + word;
    case 1:
        return QStringLiteral("yadif=mode=send_field:parity=") + word;
    default:
        break;
    }
    // Separated fields: with a chosen order the frame first declares it.
    const QString prefix = order == 0 ? QString() : QStringLiteral("setfield=%1,").arg(word);
    if (method == 5)
        return prefix + QStringLiteral("separatefields,tblend=all_mode=average,select='not(mod(n,2))',scale=iw:ih*2");
    return prefix + QStringLiteral("separatefields,scale=iw:ih*2:flags=") + DeinterlaceMethodWord(method);
}

bool ParseDeinterlaceText(const QString& text, int* method, int* order)
{
    QString chain = text;
    if (chain.size() >= 2 && chain.startsWith(QLatin1Char('"')) && chain.endsWith(QLatin1Char('"')))
        chain = chain.mid(1, chain.size() - 2);
    for (int m = 0; m < kDeinterlaceMethodCount; ++m)
        for (int o = 0; o < kDeinterlaceOrderCount; ++o)
            if (DeinterlaceText(m, o) == chain) {
                *method = m;
                *order = o;
                return true;
            }
    return false;
}

bool RenderFields(const QImage& source, const QString& method, const QString& fieldOrder, QImage* A, QImage* B)
{
    if (!A || !B || A == B || source.isNull() || source.width() < 1 || source.height() < 2 || source.height() % 2 != 0)
        return false;
    const QString word = method.trimmed().toLower();
    const bool bff = fieldOrder.trimmed().toLower() == QStringLiteral("bff");
    const int f1 = bff ? 1 : 0;
    const int f2 = 1 - f1;
    // The working picture: 32-bit pixels B, G, R and a fourth byte, which no result reads. A source
    // already in such a format is read as it is (no copy of a large frame per preview).
    const QImage W = source.format() == QImage::Format_ARGB32 || source.format() == QImage::Format_RGB32
                         ? source
                         : source.convertToFormat(QImage::Format_ARGB32);
    if (W.isNull())
        return false;
    const TRoundToNearest rounding;
    if (word == QStringLiteral("blend")) {
        Blend(W, A);
        *B = QImage();
        return true;
    }
    if (word == QStringLiteral("bwdifm") || word == QStringLiteral("yadif")) {
        const bool diagonal = word == QStringLiteral("bwdifm");
        Interpolate(W, f1, diagonal, A);
        Interpolate(W, f2, diagonal, B);
        return true;
    }
    TStretch kind;
    if (word == QStringLiteral("neighbor"))
        kind = TStretch::Neighbor;
    else if (word == QStringLiteral("bilinear"))
        kind = TStretch::Bilinear;
    else if (word == QStringLiteral("bicubic"))
        kind = TStretch::Bicubic;
    else
        return false;
    Stretch(TField{W, f1}, W.height(), kind, A);
    Stretch(TField{W, f2}, W.height(), kind, B);
    return true;
}
