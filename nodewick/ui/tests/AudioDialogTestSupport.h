#pragma once
// The audio picture dialogs (waveform, spectrum) driven through the main window: a source made by
// ffmpeg, the dialog acted in from an event of its own, and waiting for its picture job.
#include "FilterDialogTestSupport.h"

#include "uAudioPictureJob.h"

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

    QString m_sourcePath;
    int m_sources = 0;
};
