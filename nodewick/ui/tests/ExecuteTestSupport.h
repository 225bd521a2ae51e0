#pragma once
// The fixture of the Execute tests: a main window with an output folder, sources dropped on the
// source list, filters and outputs added by a double click on their catalogue rows, Execute
// clicked with the execution dialog and the message boxes after it answered, and pictures
// compared with what the ffmpeg program writes.

#include "MainWindowTestSupport.h"

#include "MediaProbe.h"
#include "ModalDriver.h"
#include "TestMedia.h"
#include "TestSupport.h"
#include "uNodePanel.h"
#include "udlgExecuteDiagram.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>

#include <functional>
#include <memory>
#include <vector>

class ExecuteTest : public MainWindowTest {
protected:
    std::unique_ptr<TfrmMain> Open()
    {
        auto window = Start();
        window->show();
        window->edtOutputFolder->setText(OutputFolder());
        // Workflow reports only where a test asks for them: they would add files to the folders
        // the tests list.
        window->chkReports->setChecked(false);
        return window;
    }

    QString OutputFolder()
    {
        const QString folder = TempPath("out");
        QDir().mkpath(folder);
        return folder;
    }

    // A 320 x 240 H.264 clip with sound, key frames every 10 frames, placed at relative.
    QString Clip(double seconds, const QString& relative)
    {
        vtest::ClipSpec wanted;
        wanted.duration = seconds;
        wanted.gop = 10;
        const QString made = vtest::MakeClip(wanted);
        const QString path = TempPath(relative);
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(QFile::copy(made, path));
        return path;
    }

    // Dropped on the source list as a user drops it.
    static TSourceFile* AddSource(TfrmMain& window, const QString& path)
    {
        window.JvDropTarget1DragDrop({path});
        const int index = window.m_Project->IndexOf(path);
        EXPECT_GE(index, 0) << path.toStdString();
        return index < 0 ? nullptr : window.m_Project->GetSource(index);
    }

    static void Select(TfrmMain& window, TSourceFile* source)
    {
        for (int row = 0; row < window.lvInputs->count(); ++row)
            if (window.lvInputs->Node<TSourceFile>(row) == source)
                window.lvInputs->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    }

    static void DoubleClickRow(QListWidget* list, const QString& text)
    {
        const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << text.toStdString();
        list->setCurrentItem(found.first(), QItemSelectionModel::ClearAndSelect);
    }

    // A catalogue row double-clicked for the source; the filter's dialog is not ours to drive, so
    // only its "configured" mark is set.
    static TFilterInfo* AddFilter(TfrmMain& window, TSourceFile* source, const QString& name, bool configured = true)
    {
        Select(window, source);
        DoubleClickRow(window.lstFilters, name);
        window.lstFiltersDblClick();
        TFilterInfo* filter = source->Filters().Get(name);
        EXPECT_TRUE(filter) << name.toStdString();
        if (filter)
            filter->Configured = configured;
        return filter;
    }

    static TOutputInfo* AddOutput(TfrmMain& window, TSourceFile* source, const QString& name, bool configured = true)
    {
        Select(window, source);
        DoubleClickRow(window.lstOutputs, name);
        window.lstOutputsDblClick();
        TOutputInfo* output = source->GetOutput(name);
        EXPECT_TRUE(output) << name.toStdString();
        if (output)
            output->Configured = configured;
        return output;
    }

    // Clicks Execute; `during` gets the execution dialog when it shows (none: a check must stop
    // Execute first). Returns every message box's text, each answered with OK.
    static QStringList Execute(TfrmMain& window, std::function<void(TdlgExecuteDiagram&)> during,
                               int messages)
    {
        QStringList texts;
        std::vector<vtest::TModalDriver::THandler> handlers;
        if (during)
            handlers.push_back([&](QWidget* modal) {
                auto* dialog = qobject_cast<TdlgExecuteDiagram*>(modal);
                ASSERT_TRUE(dialog);
                during(*dialog);
            });
        for (int i = 0; i < messages; ++i)
            handlers.push_back([&](QWidget* modal) {
                texts << vtest::MessageText(modal);
                vtest::Answer(modal, QMessageBox::Ok);
            });
        const size_t expected = handlers.size();
        vtest::TModalDriver driver(std::move(handlers));
        window.btnExecute->click();
        EXPECT_EQ(driver.Handled(), expected);
        return texts;
    }

    static QStringList Files(const QString& folder)
    {
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    }

    static QStringList Numbered(int first, int last, const QString& extension)
    {
        QStringList names;
        for (int i = first; i <= last; ++i)
            names << "Frame" + QString::number(i) + extension;
        names.sort();
        return names;
    }

    // The frames the ffmpeg program writes from the same input and options.
    QString Reference(const QString& input, const QStringList& options, const QString& pattern)
    {
        const QString folder = TempPath("reference/" + QString::number(m_references++));
        QDir().mkpath(folder);
        vtest::ProcessResult made = vtest::RunFFmpeg(QStringList{"-i", input} + options + QStringList{folder + "/" + pattern});
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        return folder;
    }

    // Each picture's decoded digest in both folders.
    static void ExpectSamePictures(const QString& ours, const QString& theirs, const QString& extension)
    {
        const QStringList names = Files(theirs);
        ASSERT_FALSE(names.isEmpty());
        ASSERT_EQ(Files(ours), names);
        for (const QString& name : names)
            ASSERT_EQ(vtest::FrameMD5s(ours + "/" + name, 0), vtest::FrameMD5s(theirs + "/" + name, 0))
                << name.toStdString() << extension.toStdString();
    }

    int m_references = 0;
};
