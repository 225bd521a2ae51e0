// The unsharp dialog opened on a frame with the node's text, driven and closed as a user would.
#include "FrameDialogTestSupport.h"

#include "SysUtils.h"
#include "udlgUnsharp.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

class UnsharpDialogTest : public FrameDialogTest {
protected:
    static QStringList Boxes(TdlgUnsharp& dialog)
    {
        return {dialog.edtLumaX->text(),   dialog.edtLumaY->text(),   dialog.edtLumaA->text(),
                dialog.edtChromaX->text(), dialog.edtChromaY->text(), dialog.edtChromaA->text()};
    }
    static QList<int> Positions(TdlgUnsharp& dialog)
    {
        return {dialog.tkLumaX->value(),   dialog.tkLumaY->value(),   dialog.tkLumaA->value(),
                dialog.tkChromaX->value(), dialog.tkChromaY->value(), dialog.tkChromaA->value()};
    }
};

TEST_F(UnsharpDialogTest, OpensOnTheTextWithBoxesThatFollowOnlyWhenTheirSliderMoves)
{
    struct Case {
        const char* text;
        QList<int> positions;
        QStringList boxes;
    };
    const Case cases[] = {
        // The luma strength stays at its design position: its box keeps "1.0".
        {"unsharp=5:5:1.0:5:5:0.0", {1, 1, 10, 1, 1, 0}, {"5", "5", "1.0", "5", "5", "0"}},
        // An even width opens as 3; 2.5 is beyond the slider's 15.
        {"unsharp=4:5:2.5:23:3:-0.5", {0, 1, 15, 10, 0, -5}, {"3", "5", "1.5", "23", "3", "-0.5"}},
        // Halves go to the even neighbour: 2.5 tenths -> 2.
        {"unsharp=7:9:0.25:5:5:0.4", {2, 3, 2, 1, 1, 4}, {"7", "9", "0.2", "5", "5", "0.4"}},
        // Fewer fields: those present are read, the others keep their design values.
        {"unsharp=9:7", {3, 2, 10, 1, 1, 10}, {"9", "7", "1.0", "5", "5", "1.0"}},
    };
    const QImage frame = SizedFrame(64, 48);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto text = Configure<TdlgUnsharp>(frame, c.text, [&](TdlgUnsharp& dialog) {
            EXPECT_EQ(dialog.windowTitle(), "Unsharp");
            EXPECT_EQ(Positions(dialog), c.positions);
            EXPECT_EQ(Boxes(dialog), c.boxes);
            EXPECT_TRUE(dialog.lblAlphaNotice->isVisible());
            EXPECT_EQ(dialog.lblAlphaNotice->text(), "Not available for this codec!");
            EXPECT_EQ(dialog.PreviewRuns(), 1);
            dialog.Button1->click();
        });
        EXPECT_FALSE(text);
    }
    for (const char* text : {"unsharp=5:5:abc:5:5:0", "unsharp=5:5:1:5:5:"}) {
        TdlgUnsharp dialog;
        QImage copy = frame;
        EXPECT_THROW(dialog.SetParams(copy, text), EConvertError) << text;
    }
}

TEST_F(UnsharpDialogTest, ASizeReleaseCouplesItsPartnerAndOkRefusesSizesFFmpegRefuses)
{
    TGermanLocale german;
    const QImage frame = SizedFrame(64, 48);
    QString message;
    const auto text = Configure<TdlgUnsharp>(frame, "unsharp=5:5:1.0:5:5:0.0", [&](TdlgUnsharp& dialog) {
        ReleaseAt(dialog.tkLumaX, 5);
        EXPECT_EQ(dialog.edtLumaX->text(), "13");
        EXPECT_EQ(dialog.edtLumaY->text(), "13");
        // One refresh per release, after the partner moved.
        EXPECT_EQ(dialog.PreviewRuns(), 2);
        ReleaseAt(dialog.tkChromaY, 9);
        EXPECT_EQ(dialog.edtChromaX->text(), "5");
        EXPECT_EQ(dialog.edtChromaY->text(), "21");
        ReleaseAt(dialog.tkLumaA, 15);
        ReleaseAt(dialog.tkChromaA, -3);
        EXPECT_EQ(dialog.edtLumaA->text(), "1.5");
        EXPECT_EQ(dialog.edtChromaA->text(), "-0.3");
        EXPECT_EQ(dialog.PreviewRuns(), 5);
        ExpectPreviewIsFFmpegs(dialog, "unsharp=13:13:1.5:5:21:-0.3");

        // Typed sizes that FFmpeg refuses: OK says so and the dialog stays.
        for (QLineEdit* box : {dialog.edtLumaX, dialog.edtLumaY}) {
            box->clear();
            QTest::keyClicks(box, "23");
        }
        message = MessageOf([&] { dialog.Button2->click(); });
        EXPECT_TRUE(dialog.isVisible());
        dialog.edtLumaY->setText("3");
        // A keyboard move couples nothing: the chroma pair 23 and 21 is refused as well, until a
        // release couples it.
        QTest::keyClick(dialog.tkChromaX, Qt::Key_End);
        EXPECT_EQ(dialog.edtChromaX->text(), "23");
        EXPECT_EQ(MessageOf([&] { dialog.Button2->click(); }), message);
        EXPECT_TRUE(dialog.isVisible());
        ReleaseAt(dialog.tkChromaX, 10);
        EXPECT_EQ(dialog.edtChromaY->text(), "3");
        dialog.Button2->click();
    });
    EXPECT_EQ(message, "Matrix sizes must be odd numbers from 3 to 23, and width plus height at most 26.");
    EXPECT_EQ(text, "unsharp=23:3:1.5:23:3:-0.3");
}

TEST_F(UnsharpDialogTest, EveryPairTheCouplingLeavesRunsThroughFFmpeg)
{
    // One ffmpeg run: each pair, luma and chroma, on its own copy of the frame.
    const QString path = TempPath("frame.bmp");
    ASSERT_TRUE(SizedFrame(64, 48).save(path, "BMP"));
    QString graph = "[0]split=11";
    for (int i = 0; i <= 10; ++i)
        graph += QString("[i%1]").arg(i);
    QStringList args{"-v", "error", "-i", path, "-filter_complex"};
    for (int i = 0; i <= 10; ++i) {
        const int width = 3 + 2 * i, height = 3 + 2 * (10 - i);
        graph += QString(";[i%1]unsharp=%2:%3:1.0:%2:%3:0.5[o%1]").arg(i).arg(width).arg(height);
    }
    args << graph;
    for (int i = 0; i <= 10; ++i)
        args << "-map" << QString("[o%1]").arg(i) << "-frames:v" << "1" << "-f" << "null" << "-";
    const auto run = vtest::RunFFmpeg(args);
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    EXPECT_TRUE(run.standardError.trimmed().isEmpty()) << run.standardError.toStdString();
}

}  // namespace
