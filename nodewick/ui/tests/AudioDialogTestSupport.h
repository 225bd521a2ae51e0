#pragma once
// The audio picture dialogs (waveform, spectrum) driven through the main window: a source made by
// ffmpeg, the dialog acted in from an event of its own, and waiting for its picture job.
#include "FilterDialogTestSupport.h"

#include "uAudioPictureJob.h"
#include "uCommonVars.h"

#include <QPushButton>
#include <QTimer>

#include <functional>

template <class TDialog>
class AudioDialogTest : public FilterDialogTest {
protected:
    // The window with one source that ffmpeg makes from args, its player showing.
    void OpenMedia(const QStringList& args)
    {
        m_window = Start();
        m_window->show();
        const QString made = vtest::MakeMedia(args, "mkv");
        m_sourcePath = TempPath(QString("source%1.mkv").arg(++m_sources));
        ASSERT_TRUE(QFile::copy(made, m_sourcePath));
        m_window->JvDropTarget1DragDrop({m_sourcePath});
        ASSERT_EQ(m_window->m_Project->SourceCount(), 1);
        m_window->lvInputs->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        ASSERT_TRUE(m_window->m_CurrentPlayer);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !m_window->m_CurrentPlayer->ShownPicture().isNull(); }, 10000));
    }

    // Acts in the dialog from an event of its own, so that the driver's timer answers the windows
    // the dialog opens; a dialog still open afterwards is closed.
    static vtest::TModalDriver::THandler Act(std::function<void(TDialog&)> act)
    {
        return [act](QWidget* window) {
            auto* dialog = dynamic_cast<TDialog*>(window);
            ASSERT_TRUE(dialog) << window->windowTitle().toStdString();
            QTimer::singleShot(0, dialog, [act, dialog] {
                act(*dialog);
                if (dialog->isVisible() && QApplication::activeModalWidget() == dialog)
                    dialog->reject();
            });
        };
    }

    static void WaitForPicture(TDialog& dialog)
    {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !dialog.Job().IsRunning() && !dialog.tmrDrawWave->isActive() && dialog.btnOK->isEnabled(); },
            30000));
    }

    // A new node's layout for a source of that video size: the video at the top, the picture
    // below it as wide and 200 high, on a canvas holding both.
    static void ExpectNewNodeLayout(TDialog& dialog, QSize video)
    {
        EXPECT_EQ(dialog.enFrame->CanvasSize(), QSize(video.width(), video.height() + 200));
        EXPECT_EQ(dialog.enFrame->Layer(dialog.VideoLayer()).Rect, QRect(QPoint(0, 0), video));
        EXPECT_EQ(dialog.enFrame->Layer(dialog.WaveLayer()).Rect, QRect(0, video.height(), video.width(), 200));
    }

    // The layout OK wrote into the node, read as the execution reads it for that video size (a
    // rate of 0 before, so that a stored rate shows), with what every node gets: that layout, the
    // stream scope and the red cursor.
    static TAudioParam2 ExpectStoredLayout(const TFilterInfo& filter, QSize video)
    {
        TAudioParam2 layout;
        DefaultAudioParam2(layout);
        layout.Freq = 0;
        ParseAudioParam2(filter.Params2, video.width(), video.height(), layout);
        EXPECT_EQ(layout.rVideo, TRect::FromSize(0, 0, video.width(), video.height()));
        EXPECT_EQ(layout.rAudio, TRect::FromSize(0, video.height(), video.width(), 200));
        EXPECT_EQ(layout.iCanvasWidth, video.width());
        EXPECT_EQ(layout.iCanvasHeight, video.height() + 200);
        EXPECT_EQ(layout.Scope, "Stream");
        EXPECT_EQ(filter.CursorColor, 0x0000FFu);
        return layout;
    }

    // The node reopened: after the checks of its stored values, its stored picture shown without
    // a job; OK hands it back, still without one.
    static vtest::TModalDriver::THandler Reopen(const QImage& stored, std::function<void(TDialog&)> checks)
    {
        return Act([stored, checks](TDialog& dialog) {
            checks(dialog);
            EXPECT_EQ(dialog.Job().JobCount(), 0);
            EXPECT_FALSE(dialog.pnlProcessing->isVisible());
            EXPECT_EQ(dialog.enFrame->Layer(dialog.WaveLayer()).Bitmap, stored);
            dialog.btnOK->click();
            EXPECT_EQ(dialog.Job().JobCount(), 0);
        });
    }

    QString m_sourcePath;
    int m_sources = 0;
};
