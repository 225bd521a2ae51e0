/*
 * Checks where TKvLine draws by reading single pixels, both as a widget in a parent and through
 * DrawToBitmap. Diagram gives the widget a grey parent, a red pen and blue text, so that line,
 * caption and background can be told apart by colour; BoundsOf and IsInk then find the caption's
 * extent. Expected caption positions are worked out from font metrics at run time, as fonts differ
 * between machines. Font scaling is checked twice, once as plain arithmetic and once in child
 * processes started with different Qt scale factors.
 */
#include "uKvLine.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QImage>
#include <QProcess>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const QColor kBackground(128, 128, 128);
const QColor kPen(Qt::red);
const QColor kText(Qt::blue);

// A grey parent with one connector at its origin, grabbed as the diagram shows it.
struct Diagram {
    QWidget parent;
    TKvLine* line;
    explicit Diagram(QSize size)
    {
        // The 20 extra pixels let a test read points past the control's edge, such as y 57 for a
        // height of 57.
        parent.resize(size.width() + 20, size.height() + 20);
        parent.setAutoFillBackground(true);
        QPalette pal = parent.palette();
        pal.setColor(QPalette::Window, kBackground);
        parent.setPalette(pal);
        line = new TKvLine(&parent);
        line->setGeometry(QRect(QPoint(0, 0), size));
        line->SetPen(QPen(QBrush(kPen), 1));
        line->SetFontColor(kText);
    }
    QImage Grab() { return parent.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

// Accepts the blends of smoothed letters too: blue halfway to white is (128, 128, 255), and 255 >
// 128 + 40. Grey and white have equal parts and the red pen has no blue, so none of them counts.
bool IsInk(QColor c) { return c.blue() > c.red() + 40 && c.blue() > c.green() + 40; }

QRect BoundsOf(const QImage& img, const std::function<bool(QColor)>& match)
{
    // Starts null, and uniting with a null rectangle gives the other one, so the result is the
    // exact extent. With no match it stays null, which isEmpty() reports and contains() rejects.
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (match(img.pixelColor(x, y)))
                r |= QRect(x, y, 1, 1);
    return r;
}

}  // namespace

TEST(KvLine, NewConnectorHasItsDefaults)
{
    TKvLine line;
    EXPECT_EQ(line.size(), QSize(65, 65));
    EXPECT_EQ(line.Alignment(), taCenter);
    EXPECT_EQ(line.Layout(), tlCenter);
    EXPECT_FALSE(line.ArrowBegin());
    EXPECT_FALSE(line.ArrowEnd());
    EXPECT_EQ(line.ArrowHeight(), 3);
    EXPECT_EQ(line.ArrowWidth(), 3);
    EXPECT_EQ(line.LeftMargin(), 0);
    EXPECT_EQ(line.LeftTopPos(), 0);
    EXPECT_FALSE(line.Border());
    EXPECT_FALSE(line.autoFillBackground());
}

TEST(KvLine, ElbowWithMarginAndEndArrowFollowsItsPath)
{
    // The legs lie at y 7, the arrow height of 6 plus 1, and at y 49, which is 57 - 6 - 2; the
    // vertical one lies at the left margin.
    Diagram d({108, 57});
    d.line->SetPointType(ttTop2Boom);
    d.line->SetPen(QPen(QBrush(kPen), 2));
    d.line->SetLeftMargin(30);
    d.line->SetArrowEnd(true);
    d.line->SetArrowWidth(6);
    d.line->SetArrowHeight(6);
    const QImage img = d.Grab();

    // (0,7) -> (30,7) -> (30,49) -> (108,49), ends left out.
    for (int x = 2; x <= 28; x += 2)
        EXPECT_EQ(img.pixelColor(x, 7), kPen) << "first leg at x " << x;
    for (int y = 9; y <= 47; y += 2)
        EXPECT_EQ(img.pixelColor(30, y), kPen) << "vertical leg at y " << y;
    for (int x = 32; x <= 100; x += 4)
        EXPECT_EQ(img.pixelColor(x, 49), kPen) << "last leg at x " << x;
    EXPECT_EQ(img.pixelColor(15, 20), kBackground);
    EXPECT_EQ(img.pixelColor(60, 30), kBackground);

    // The arrow head (108,49), (102,43), (102,55) is filled, away from the line itself.
    for (QPoint p : {QPoint(104, 46), QPoint(104, 52), QPoint(103, 45), QPoint(103, 53)})
        EXPECT_EQ(img.pixelColor(p), kPen) << p.x() << "," << p.y();
    // At x 104 the head is 4 from its tip and so reaches 4 up and down, y 45 to 53; 41 and 57 are
    // clear of it.
    EXPECT_EQ(img.pixelColor(104, 41), kBackground);
    EXPECT_EQ(img.pixelColor(104, 57), kBackground);
}

TEST(KvLine, EachPointTypeDrawsItsPath)
{
    struct Case {
        TPointType type;
        std::vector<QPoint> onLine;
        // Points that other types draw, so a path that is mirrored or swapped fails.
        std::vector<QPoint> offLine;
    };
    // 120 x 80, pen 1: the vertical leg lies in the middle, the ends at y 1 and 79.
    const Case cases[] = {
        {ttTop2Boom, {{30, 1}, {60, 40}, {90, 79}}, {{30, 79}, {90, 1}}},
        {ttBottom2Top, {{30, 79}, {60, 40}, {90, 1}}, {{30, 1}, {90, 79}}},
        {ttTop2Top, {{20, 1}, {100, 1}}, {{60, 40}, {60, 79}}},
        {ttBottom2Bottom, {{20, 79}, {100, 79}}, {{60, 40}, {60, 1}}},
        {ttLeft, {{60, 1}, {1, 40}, {60, 79}}, {{119, 40}, {60, 40}}},
        {ttRight, {{60, 1}, {119, 40}, {60, 79}}, {{1, 40}, {60, 40}}},
    };
    for (const Case& c : cases) {
        Diagram d({120, 80});
        d.line->SetPointType(c.type);
        const QImage img = d.Grab();
        for (QPoint p : c.onLine)
            EXPECT_EQ(img.pixelColor(p), kPen) << "type " << c.type << " at " << p.x() << "," << p.y();
        for (QPoint p : c.offLine)
            EXPECT_EQ(img.pixelColor(p), kBackground) << "type " << c.type << " at " << p.x() << "," << p.y();
    }
}

TEST(KvLine, SideConnectorsIgnoreCaptionAndArrows)
{
    for (TPointType type : {ttLeft, ttRight}) {
        // Two controls of the same size and type, one with everything set that a side connector
        // should ignore. Whole images are compared, so a stray pixel anywhere fails.
        Diagram plain({120, 80});
        plain.line->SetPointType(type);
        Diagram decorated({120, 80});
        decorated.line->SetPointType(type);
        decorated.line->SetCaption("HHHH");
        decorated.line->SetArrowBegin(true);
        decorated.line->SetArrowEnd(true);
        decorated.line->SetAlignment(taLeftJustify);
        EXPECT_EQ(plain.Grab(), decorated.Grab()) << "type " << type;
    }
}

TEST(KvLine, CaptionsSitWhereTheirTypeAndAlignmentPutThem)
{
    // AW repeats the default arrow width of 3, which counts in the caption's x even though no
    // arrow is drawn.
    const int W = 160, H = 90, AW = 3;
    struct Case {
        TPointType type;
        TAlignment align;
        int leftMargin;
        // Gives the expected top-left corner from the text's size. With a text 40 wide, right
        // alignment gives x 160 - 40 - 3 - 8 = 109 and centring (160 - 40) / 2 = 60.
        std::function<QPoint(int TW, int TH)> at;
    };
    // S and E of each type with pen 1 and no arrows: y 1 at the top, H - 1 at the bottom.
    const Case cases[] = {
        {ttTop2Boom, taLeftJustify, 0, [](int, int) { return QPoint(AW + 8, 1 + 2); }},
        {ttTop2Boom, taLeftJustify, 40, [](int, int TH) { return QPoint(40 + 8, H - 1 - TH - 2); }},
        {ttTop2Boom, taRightJustify, 0, [](int TW, int TH) { return QPoint(W - TW - AW - 8, H - 1 - TH - 2); }},
        {ttTop2Boom, taCenter, 0, [](int TW, int TH) { return QPoint((W - TW) / 2, (H - TH) / 2); }},
        {ttTop2Boom, taCenter, 40, [](int TW, int TH) { return QPoint((W - TW) / 2, H - 1 - TH - 2); }},
        {ttBottom2Top, taLeftJustify, 0, [](int, int TH) { return QPoint(AW + 8, H - 1 - TH - 2); }},
        {ttBottom2Top, taLeftJustify, 40, [](int, int) { return QPoint(40 + 8, 1 + 2); }},
        {ttBottom2Top, taRightJustify, 0, [](int TW, int) { return QPoint(W - TW - AW - 8, 1 + 2); }},
        {ttBottom2Top, taCenter, 0, [](int TW, int TH) { return QPoint((W - TW) / 2, (H - TH) / 2); }},
        {ttTop2Top, taLeftJustify, 0, [](int, int) { return QPoint(AW + 8, 1 + 2); }},
        {ttTop2Top, taRightJustify, 0, [](int TW, int) { return QPoint(W - TW - AW - 8, 1 + 2); }},
        {ttTop2Top, taCenter, 0, [](int TW, int) { return QPoint((W - TW) / 2, 1 + 4); }},
        {ttBottom2Bottom, taLeftJustify, 0, [](int, int TH) { return QPoint(AW + 8, H - 1 - TH - 2); }},
        {ttBottom2Bottom, taRightJustify, 0, [](int TW, int TH) { return QPoint(W - TW - AW - 8, H - 1 - TH - 2); }},
        {ttBottom2Bottom, taCenter, 0, [](int TW, int TH) { return QPoint((W - TW) / 2, H - 1 - TH - 2); }},
    };
    for (const Case& c : cases) {
        Diagram d({W, H});
        d.line->SetPointType(c.type);
        d.line->SetAlignment(c.align);
        d.line->SetLeftMargin(c.leftMargin);
        d.line->SetCaption("HHHH");
        // Measured with the control's own caption font and on the control as device, or the sizes
        // might not match what it paints.
        const QFontMetrics fm(d.line->CaptionFont(d.line, TKvLineTarget::Paint), d.line);
        const int TW = fm.horizontalAdvance("HHHH"), TH = fm.height();
        const QRect box(c.at(TW, TH), QSize(TW, TH));
        const QImage img = d.Grab();
        const std::string what = "type " + std::to_string(c.type) + " align " + std::to_string(c.align) +
                                 " margin " + std::to_string(c.leftMargin);

        const QRect ink = BoundsOf(img, IsInk);
        ASSERT_FALSE(ink.isEmpty()) << what;
        EXPECT_TRUE(box.contains(ink)) << what;
        // Lying inside the box could still leave the text too far right; this ties it to the left
        // side, allowing 3 pixels for the space before the first letter.
        EXPECT_LE(ink.left() - box.left(), 3) << what;
        if (c.align == taCenter) {
            // Without arrow heads the box is the canvas's default white, exactly the text's size.
            EXPECT_EQ(BoundsOf(img, [](QColor p) { return p == QColor(Qt::white); }), box) << what;
        } else {
            // Text aligned left or right is drawn without a filled box, so no white may appear.
            EXPECT_TRUE(BoundsOf(img, [](QColor p) { return p == QColor(Qt::white); }).isEmpty()) << what;
        }
    }
}

TEST(KvLine, CentredCaptionAfterArrowHeadsSitsOnThePenColour)
{
    const int W = 160, H = 90;
    Diagram d({W, H});
    d.line->SetPointType(ttTop2Top);
    d.line->SetArrowEnd(true);
    d.line->SetCaption("HHHH");
    const QFontMetrics fm(d.line->CaptionFont(d.line, TKvLineTarget::Paint), d.line);
    const int TW = fm.horizontalAdvance("HHHH"), TH = fm.height();
    // S.y = 1 + arrow height 3; the caption 4 below it.
    const QRect box((W - TW) / 2, 1 + 3 + 4, TW, TH);
    const QImage img = d.Grab();
    // The corners are free of letters, so they show the fill. With an arrow head it has the pen's
    // colour, where centred captions without heads sit on white.
    for (QPoint p : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()})
        EXPECT_EQ(img.pixelColor(p), kPen) << p.x() << "," << p.y();
    EXPECT_EQ(img.pixelColor(box.left() - 1, box.center().y()), kBackground);
    EXPECT_EQ(img.pixelColor(box.right() + 1, box.center().y()), kBackground);
    EXPECT_TRUE(box.contains(BoundsOf(img, IsInk)));
}

TEST(KvLine, BorderFramesTheControl)
{
    Diagram d({120, 80});
    d.line->SetPointType(ttTop2Top);
    d.line->SetBorder(true);
    const QImage img = d.Grab();
    // The middles of the four sides, at the outermost pixels 0, 119 and 79, so the frame lies
    // inside the control.
    for (QPoint p : {QPoint(0, 40), QPoint(119, 40), QPoint(60, 0), QPoint(60, 79)})
        EXPECT_EQ(img.pixelColor(p), kPen) << p.x() << "," << p.y();
}

TEST(KvLine, DrawToBitmapOffsetsOnlyTheTopConnectorsAndDrawsNoBorder)
{
    const QRect R(50, 30, 120, 80);
    // Each call uses a new line and bitmap. The line keeps its default size of 65 x 65, so a
    // drawing that fits 120 x 80 shows that R sets the size.
    const auto draw = [&](TPointType type, auto&& setup) {
        QImage bmp(300, 200, QImage::Format_RGB32);
        bmp.fill(Qt::white);
        TKvLine line;
        line.SetPen(QPen(QBrush(kPen), 1));
        line.SetPointType(type);
        setup(line);
        line.DrawToBitmap(bmp, R);
        return bmp;
    };
    const QColor white(Qt::white);

    // Drawn from the bitmap's origin, without the border asked for.
    QImage img = draw(ttTop2Boom, [](TKvLine& l) { l.SetBorder(true); });
    // The same points as for a 120 x 80 widget in EachPointTypeDrawsItsPath: R's size is used
    // here, but not its corner (50, 30).
    EXPECT_EQ(img.pixelColor(30, 1), kPen);
    EXPECT_EQ(img.pixelColor(60, 40), kPen);
    EXPECT_EQ(img.pixelColor(90, 79), kPen);
    EXPECT_EQ(img.pixelColor(0, 40), white);
    EXPECT_EQ(img.pixelColor(119, 40), white);
    img = draw(ttBottom2Bottom, [](TKvLine&) {});
    EXPECT_EQ(img.pixelColor(60, 79), kPen);
    img = draw(ttLeft, [](TKvLine&) {});
    EXPECT_EQ(img.pixelColor(1, 40), kPen);

    // Offset by R's corner.
    img = draw(ttTop2Top, [](TKvLine&) {});
    // y 30 is R's top; drawn from the origin, the line would be at y 1.
    EXPECT_EQ(img.pixelColor(100, 30), kPen);
    EXPECT_EQ(img.pixelColor(100, 1), white);

    // From R's bottom-left corner up to just below the caption's height, through x = left + 20,
    // with only the end arrow.
    TKvLine probe;
    const int TH = QFontMetrics(probe.CaptionFont(&img, TKvLineTarget::Bitmap), &img).height();
    img = draw(ttBottom2Top, [](TKvLine& l) {
        l.SetArrowBegin(true);
        l.SetArrowEnd(true);
        l.SetArrowWidth(6);
        l.SetArrowHeight(6);
    });
    // R's top plus caption height plus arrow height: with a caption 15 high, 30 + 15 + 6 = 51.
    const int endY = 30 + TH + 6;
    EXPECT_EQ(img.pixelColor(60, 109), kPen);
    // The vertical leg at x 50 + 20, sampled halfway between the first leg, at y 30 + 80 - 1 =
    // 109, and the last.
    EXPECT_EQ(img.pixelColor(70, (109 + endY) / 2), kPen);
    EXPECT_EQ(img.pixelColor(120, endY), kPen);
    // 3 left of the end at x 170 and 2 above the line, so inside a head of 6 x 6 but off the 1
    // pixel line. (53, 107) is the matching point at the start.
    EXPECT_EQ(img.pixelColor(167, endY - 2), kPen) << "end arrow";
    EXPECT_EQ(img.pixelColor(53, 107), white) << "no begin arrow";

    img = draw(ttBottom2Top, [](TKvLine& l) { l.SetLeftMargin(45); });
    // A left margin replaces the fixed 20: the leg moves to x 50 + 45 = 95, and x 70 is left
    // empty.
    EXPECT_EQ(img.pixelColor(95, 70), kPen);
    EXPECT_EQ(img.pixelColor(70, 70), white);
}

TEST(KvLine, DrawToBitmapCaptionsOnlyRightAlignedBottomToTop)
{
    const QRect R(50, 30, 160, 80);
    for (TAlignment align : {taLeftJustify, taCenter, taRightJustify}) {
        QImage bmp(300, 200, QImage::Format_RGB32);
        bmp.fill(Qt::white);
        TKvLine line;
        line.SetFontColor(kText);
        line.SetPointType(ttBottom2Top);
        line.SetAlignment(align);
        line.SetCaption("HHHH");
        line.DrawToBitmap(bmp, R);
        const QRect ink = BoundsOf(bmp, IsInk);
        if (align != taRightJustify) {
            EXPECT_TRUE(ink.isEmpty()) << "alignment " << align;
            continue;
        }
        const QFontMetrics fm(line.CaptionFont(&bmp, TKvLineTarget::Bitmap), &bmp);
        const int TW = fm.horizontalAdvance("HHHH"), TH = fm.height();
        // E = (R.left + W, R.top + TH); the caption ends an arrow width and 8 pixels before it.
        const QRect box(50 + 160 - TW - 3 - 8, 30 + TH - TH - 1, TW, TH);
        // The TH terms cancel, so the box starts at y 29, one row above R. If no text was drawn,
        // ink is null and this fails too, since contains() rejects a null rectangle.
        EXPECT_TRUE(box.contains(ink));
    }
}

TEST(KvLine, CaptionPointsFollowTheScreenScale)
{
    struct Case {
        double own, scale;
        TKvLineTarget target;
        double points;
    };
    // At scale 1 the own size is kept. Above it the rows fit 8 x scale for Paint and 3 x scale for
    // Bitmap: an own size of 10 at 1.25 gives 8 x 1.25 = 10, not 12.5, and 8 at 2.0 gives 3 x 2 =
    // 6 in a bitmap.
    const Case cases[] = {
        {8, 1.0, TKvLineTarget::Paint, 8},   {10, 1.0, TKvLineTarget::Paint, 10},
        {10, 1.0, TKvLineTarget::Bitmap, 10}, {8, 1.5, TKvLineTarget::Paint, 12},
        {8, 1.5, TKvLineTarget::Bitmap, 4},  // 4.5 to even
        {10, 1.25, TKvLineTarget::Paint, 10}, {8, 2.0, TKvLineTarget::Bitmap, 6},
        {8, 1.75, TKvLineTarget::Paint, 14},  {8, 2.5, TKvLineTarget::Bitmap, 8},  // 7.5 to even
    };
    for (const Case& c : cases)
        EXPECT_EQ(KvLineCaptionPoints(c.own, c.scale, c.target), c.points)
            << c.own << " at " << c.scale << (c.target == TKvLineTarget::Paint ? " paint" : " bitmap");
}

// The scale factor is read when the application starts, so each scale is measured in a child run
// of this same test, which prints the caption's ink height in the grab's physical pixels.
TEST(KvLine, CaptionScalesOnceUnderQtScaling)
{
    // The child's half of the test. It has to return before the code below, or each child would
    // start children of its own.
    if (qEnvironmentVariableIsSet("VARNHOLT_KVLINE_PROBE")) {
        Diagram d({200, 60});
        d.line->SetPointType(ttTop2Top);
        d.line->SetAlignment(taLeftJustify);
        d.line->SetCaption("HHHH");
        const QImage img = d.Grab();
        std::printf("PROBE %d %g\n", BoundsOf(img, IsInk).height(), d.line->ScreenScale());
        return;
    }
    const auto probe = [](const QString& factor) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VARNHOLT_KVLINE_PROBE", "1");
        env.insert("QT_SCALE_FACTOR", factor);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=KvLine.CaptionScalesOnceUnderQtScaling"});
        EXPECT_TRUE(child.waitForFinished(60000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const int at = out.indexOf("PROBE ");
        EXPECT_GE(at, 0) << out.toStdString();
        // Takes the rest of the line after the 6 characters of the marker: PROBE 14 1.5 gives 14
        // and 1.5. A field that is absent reads as 0, which the checks below reject.
        const QStringList fields = out.mid(at + 6).section('\n', 0, 0).split(' ');
        return std::make_pair(fields.value(0).toDouble(), fields.value(1).toDouble());
    };
    const auto [plain, plainScale] = probe("1");
    const auto [scaled, scaledScale] = probe("1.5");
    EXPECT_EQ(plainScale, 1.0);
    EXPECT_EQ(scaledScale, 1.5);
    // Guards the division, and refuses heights so small that rounding to whole pixels would blur
    // the ratio. 9 growing to 14 gives 1.56, within the 0.2 allowed.
    ASSERT_GT(plain, 4);
    // Scaled once by Qt: 1.5 times; scaled again by the font size as well it would be 2.25 times.
    EXPECT_NEAR(scaled / plain, 1.5, 0.2) << plain << " -> " << scaled;
}
