#pragma once
// A frame dialog opened the way the dispatch opens it, without the main window: created, given
// the source's rate and then the frame and the node's text, shown modally while a handler acts in
// it, and read on OK.

#include "FilterDialogTestSupport.h"

#include <optional>

class FrameDialogTest : public FilterDialogTest {
protected:
    // A testsrc2 frame as ffmpeg draws it, cached.
    static QImage TestFrame(int width = 64, int height = 48)
    {
        const QString path = vtest::MakeMedia(
            {"-f", "lavfi", "-i", QString("testsrc2=size=%1x%2").arg(width).arg(height), "-frames:v", "1"}, "bmp");
        return QImage(path).convertToFormat(QImage::Format_BGR888);
    }

    // GetParams after OK; nothing when the dialog closed otherwise. fps above 0 goes to SetFPS.
    template <typename T>
    std::optional<QString> Configure(const QImage& frame, const QString& text, std::function<void(T&)> act,
                                     double fps = 0)
    {
        T dialog;
        if (fps > 0)
            dialog.SetFPS(fps);
        QImage copy = frame;
        dialog.SetParams(copy, text);
        vtest::TModalDriver driver({In<T>(std::move(act))});
        const bool ok = ExecNodeDialog(dialog);
        EXPECT_EQ(driver.Handled(), 1u);
        if (!ok)
            return std::nullopt;
        return dialog.GetParams();
    }

    // A slider moved to the position and released there, as the mouse leaves it.
    static void Release(TTrackBar* slider, int position)
    {
        slider->setValue(position);
        QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, slider->rect().center());
    }

    // The text of the message box that `act` opens inside a handler, answered with OK; a driver of
    // its own answers it, as the handler's driver waits for the handler.
    static QString MessageOf(const std::function<void()>& act)
    {
        QString message;
        vtest::TModalDriver inner({[&](QWidget* window) {
            message = vtest::MessageText(window);
            vtest::Answer(window, QMessageBox::Ok);
        }});
        act();
        EXPECT_EQ(inner.Handled(), 1u);
        return message;
    }

    // The dialog's last preview equals ffmpeg's picture of the text on the same frame.
    void ExpectPreviewIsFFmpegs(TFilterDialogFrame& dialog, const QString& text)
    {
        QSize size;
        const QByteArray expected = FFmpegFiltered(dialog.Frame(), text, &size);
        EXPECT_EQ(dialog.PreviewPicture().size(), size) << text.toStdString();
        EXPECT_TRUE(Packed(dialog.PreviewPicture()) == expected) << text.toStdString();
    }
};
