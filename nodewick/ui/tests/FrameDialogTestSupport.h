#pragma once
// A filter dialog opened as the dispatch opens it, without the main window: created, given a
// 320 by 240 testsrc2 frame and a node's text, shown modally and driven with the mouse and keys.
// Beside it the real thing: ffmpeg's own pictures of the same frame through texts, in one run.
// The main window's fixture stays at hand for the tests that go through it. Small frames of other
// sizes, and the dispatch's calling order with the source's rate, for the dialogs that need them.

#include "FilterDialogTestSupport.h"

#include <QApplication>
#include <QAbstractButton>
#include <QMouseEvent>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

class FrameDialogTest : public FilterDialogTest {
protected:
    // A dialog of class T given the frame and the text, as the dispatch gives them.
    template <typename T>
    static std::unique_ptr<T> Dialog(const QString& text)
    {
        auto dialog = std::make_unique<T>();
        QImage frame = TestFrame();
        dialog->SetParams(frame, text);
        return dialog;
    }

    // The preview frame: the first picture of testsrc2 at 320 by 240.
    static QImage TestFrame()
    {
        static const QImage frame = [] {
            const QString path = vtest::MakeMedia(
                {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "1", "-pix_fmt", "bgr24"}, "bmp");
            return QImage(path).convertToFormat(QImage::Format_BGR888);
        }();
        return frame;
    }

    // Shows the dialog modally while `act` drives it; a dialog `act` leaves open is closed with
    // "Close". The modal result.
    template <typename T>
    static int Show(T& dialog, const std::function<void(T&)>& act)
    {
        vtest::TModalDriver driver({[&](QWidget* window) {
            EXPECT_EQ(window, &dialog);
            act(dialog);
            if (dialog.isVisible())
                dialog.Button1->click();
        }});
        const int result = dialog.exec();
        EXPECT_EQ(driver.Handled(), 1u);
        return result;
    }

    // Sets the slider to `value` as a drag would, then releases the mouse on it.
    static void ReleaseAt(TTrackBar* slider, int value)
    {
        slider->setValue(value);
        QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, HandleCentre(slider));
        EXPECT_EQ(slider->value(), value);
    }

    // Drags the slider's handle with the mouse until it shows `value`, and releases it there.
    // `whileDragging` runs before the release.
    static void DragTo(TTrackBar* slider, int value, const std::function<void()>& whileDragging = {})
    {
        const QPoint start = HandleCentre(slider);
        QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, start);
        QPoint at = start;
        for (int step = 0; step < 2 * slider->width() && slider->value() != value; ++step) {
            at.rx() += slider->value() < value ? 1 : -1;
            QMouseEvent move(QEvent::MouseMove, at, slider->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(slider, &move);
        }
        EXPECT_EQ(slider->value(), value);
        if (whileDragging)
            whileDragging();
        QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, at);
    }

    static QPoint HandleCentre(TTrackBar* slider)
    {
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        return slider->style()
            ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
            .center();
    }

    // Clicks a tick box or radio button on its indicator (a box stretched by its layout does not
    // take a click far right of its caption).
    static void ClickIndicator(QAbstractButton* button)
    {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
        const QRect indicator = button->style()->subElementRect(
            radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, button);
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, indicator.center());
    }

    // A testsrc2 frame of another size as ffmpeg draws it, cached.
    static QImage SizedFrame(int width, int height)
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

    // ffmpeg's picture of the frame through each text, as BGR24: one ffmpeg run for all texts.
    // Filters on one thread, as the preview runs them: the scaler's conversions between
    // subsampled formats differ by slices, so more threads give other bytes.
    std::vector<QImage> FFmpegPictures(const QImage& frame, const QStringList& texts)
    {
        const QString input = TempPath("frame.bmp");
        EXPECT_TRUE(frame.convertToFormat(QImage::Format_BGR888).save(input, "BMP"));
        QStringList args = {"-filter_threads", "1", "-i", input};
        for (qsizetype k = 0; k < texts.size(); ++k)
            args << QStringList{"-vf", texts[k], "-frames:v", "1", "-pix_fmt", "bgr24", "-c:v", "bmp", "-f", "image2",
                                "-y", TempPath(QString("out%1.bmp").arg(k))};
        const vtest::ProcessResult run = vtest::RunFFmpeg(args);
        EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
        std::vector<QImage> pictures;
        for (qsizetype k = 0; k < texts.size(); ++k)
            pictures.push_back(QImage(TempPath(QString("out%1.bmp").arg(k))).convertToFormat(QImage::Format_BGR888));
        return pictures;
    }
};

// The same tests in the default locale and in German, whose decimal separator is a comma.
class LocaleFrameDialogTest : public FrameDialogTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        FrameDialogTest::SetUp();
        if (GetParam())
            m_german.emplace();
    }
    void TearDown() override
    {
        m_german.reset();
        FrameDialogTest::TearDown();
    }

private:
    std::optional<TGermanLocale> m_german;
};

#define INSTANTIATE_LOCALE_TESTS(suite)                                                                  \
    INSTANTIATE_TEST_SUITE_P(Locales, suite, ::testing::Values(false, true),                             \
                             [](const ::testing::TestParamInfo<bool>& info) {                            \
                                 return std::string(info.param ? "German" : "Default");                  \
                             })
