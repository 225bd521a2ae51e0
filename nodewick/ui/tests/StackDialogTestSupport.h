#pragma once
// The main window with sources of solid colours (for the stacks: 640 x 480 red, 1280 x 720 green,
// both with sound, and 320 x 240 blue without sound), a layout filter on the first, and what the
// stack and overlay tests read from its dialog: any dialog whose picture view is `enFrame`.

#include "FilterDialogTestSupport.h"

#include "MediaProbe.h"
#include "uPictureView.h"
#include "udlgExecuteDiagram.h"
#include "udlgHStack.h"
#include "udlgVStack.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QStandardPaths>

#include <cstdlib>
#include <vector>

class StackDialogTestBase : public FilterDialogTest {
protected:
    // A clip of one colour (six hex digits, red first), one second long unless told, with a tone
    // of `tone` Hz when `sound`.
    static QString ColourClip(const QString& colour, int width, int height, bool sound, int tone = 440,
                              int seconds = 1)
    {
        QStringList args{"-f", "lavfi", "-i",
                         QString("color=c=0x%1:size=%2x%3:rate=25:duration=%4")
                             .arg(colour)
                             .arg(width)
                             .arg(height)
                             .arg(seconds)};
        if (sound)
            args << QStringList{"-f", "lavfi", "-i", QString("sine=frequency=%1:duration=%2").arg(tone).arg(seconds),
                                "-c:a", "aac"};
        args << QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p"};
        return vtest::MakeMedia(args, "mp4");
    }

    // One source clip: its colour, size, sound and the name it is dropped under.
    struct TClip {
        QString Colour;
        int Width, Height;
        bool Sound;
        QString Name;
        int Tone = 440;
        int Seconds = 1;
    };

    // The window with the sources in this order, the first selected and given the filter.
    void OpenSources(const QString& filterName, const std::vector<TClip>& clips)
    {
        m_window = Start();
        m_window->show();
        for (const TClip& clip : clips) {
            const QString path = TempPath(clip.Name);
            const QString made =
                ColourClip(clip.Colour, clip.Width, clip.Height, clip.Sound, clip.Tone, clip.Seconds);
            ASSERT_TRUE(QFile::copy(made, path));
            m_window->JvDropTarget1DragDrop({path});
        }
        ASSERT_EQ(m_window->m_Project->SourceCount(), int(clips.size()));
        m_window->lvInputs->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        ASSERT_EQ(m_window->SelectedSource(), Source(0));
        AddFilter(filterName);
    }

    // The window with the three sources, the first selected and given the filter.
    void OpenThree(const QString& filterName, const QStringList& names = {"red.mp4", "green.mp4", "blue.mp4"})
    {
        OpenSources(filterName, {{"FF0000", 640, 480, true, names[0]},
                                 {"00FF00", 1280, 720, true, names[1]},
                                 {"0000FF", 320, 240, false, names[2]}});
    }

    TSourceFile* Source(int index) const { return m_window->m_Project->GetSource(index); }
    QString Path(int index) const { return Source(index)->FilePath(); }
    TFilterInfo* Filter() const { return Source(0)->Filters().Get(m_filterName); }

    // What the dialog may write into the node.
    struct TFields {
        QString Internal, Params2;
        QImage bmp;
        bool operator==(const TFields&) const = default;
    };
    TFields Fields() const { return {Filter()->Internal, Filter()->Params2, Filter()->bmp}; }

    template <typename D>
    static std::vector<QRect> Rects(D& dialog)
    {
        std::vector<QRect> rects;
        for (int i = 1; i < dialog.enFrame->LayerCount(); ++i)
            rects.push_back(dialog.enFrame->Layer(i).Rect);
        return rects;
    }
    template <typename D>
    static std::vector<int> X(D& dialog)
    {
        std::vector<int> xs;
        for (const QRect& rect : Rects(dialog))
            xs.push_back(rect.x());
        return xs;
    }
    template <typename D>
    static std::vector<int> Y(D& dialog)
    {
        std::vector<int> ys;
        for (const QRect& rect : Rects(dialog))
            ys.push_back(rect.y());
        return ys;
    }
    // The canvas point `offset` canvas pixels into the layer, and where the view shows a point.
    template <typename D>
    static QPoint CanvasPoint(D& dialog, int layer, QPoint offset)
    {
        return dialog.enFrame->Layer(layer).Rect.topLeft() + offset;
    }
    template <typename D>
    static QPoint View(D& dialog, QPoint canvasPoint)
    {
        return dialog.enFrame->CanvasToView(QPointF(canvasPoint));
    }

    // Colours through H.264 come back within a few steps.
    static bool Near(const QColor& seen, const QColor& wanted)
    {
        return std::abs(seen.red() - wanted.red()) <= 24 && std::abs(seen.green() - wanted.green()) <= 24 &&
               std::abs(seen.blue() - wanted.blue()) <= 24;
    }

    // ---- Rendering a layout through Execute

    QString OutputFolder() const { return TempPath("out"); }

    // The output folder and project title that Execute writes below.
    void PrepareExecute(const QString& title)
    {
        QDir().mkpath(OutputFolder());
        m_window->edtOutputFolder->setText(OutputFolder());
        m_window->edtProjectTitle->setText(title);
    }

    // An output of that name on the configured filter and Execute with the ffmpeg program of the
    // system; `more` answers the windows that open after the execution dialog. The files written in
    // the project's `folder` whose names match `pattern`, in name order.
    QStringList ExecuteWithOutput(const QString& outputName, const QString& title, const QString& folder,
                                  const QString& pattern, std::vector<vtest::TModalDriver::THandler> more = {})
    {
        EXPECT_TRUE(Filter()->Configured);
        TOutputInfo* output = Source(0)->Filters().Outputs()->Add(outputName);
        EXPECT_TRUE(output);
        if (!output)
            return {};
        output->Configured = true;

        // A program folder with the real ffmpeg, as the execution runs it.
        const QString programs = TempPath("programs");
        QDir().mkpath(programs);
        const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
        EXPECT_FALSE(ffmpeg.isEmpty());
        QFile::link(ffmpeg, programs + "/ffmpeg");
        std::vector<vtest::TModalDriver::THandler> handlers{[&](QWidget* modal) {
            auto* dialog = qobject_cast<TdlgExecuteDiagram*>(modal);
            ASSERT_TRUE(dialog);
            dialog->Execution().SetProgramFolder(programs);
        }};
        handlers.insert(handlers.end(), more.begin(), more.end());
        const size_t expected = handlers.size();
        vtest::TModalDriver driver(std::move(handlers));
        m_window->btnExecute->click();
        EXPECT_EQ(driver.Handled(), expected);
        const QString written = OutputFolder() + "/" + title + "/" + folder;
        QStringList made = QDir(written).entryList({pattern}, QDir::Files, QDir::Name);
        for (QString& name : made)
            name = written + "/" + name;
        return made;
    }

    // An MP4 output on the configured filter and Execute: the rendered file whose name matches
    // `pattern`, '' when none was written.
    QString ExecuteWithMp4(const QString& title, const QString& pattern,
                           std::vector<vtest::TModalDriver::THandler> more = {})
    {
        const QStringList made = ExecuteWithOutput("MP4", title, "Videos", pattern, std::move(more));
        const QString videos = OutputFolder() + "/" + title + "/Videos";
        EXPECT_EQ(made.size(), 1) << QDir(videos).entryList(QDir::Files).join(", ").toStdString();
        return made.isEmpty() ? QString() : made.first();
    }

    // The first frame as RGB rows, with its size from ffprobe.
    static QImage FirstFrame(const QString& path)
    {
        const vtest::ProbedFile probed = vtest::ProbeFile(path, false);
        const vtest::ProbedStream* video = probed.FirstOfType("video");
        if (!video)
            return {};
        const vtest::ProcessResult decoded =
            vtest::RunFFmpeg({"-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        EXPECT_EQ(decoded.exitCode, 0) << decoded.standardError.toStdString();
        if (decoded.standardOutput.size() != qsizetype(video->width) * video->height * 3)
            return {};
        return QImage(reinterpret_cast<const uchar*>(decoded.standardOutput.constData()), video->width,
                      video->height, video->width * 3, QImage::Format_RGB888)
            .copy();
    }

    // The dialog as it shows, for a look by eye.
    static void SaveScreenshot(QWidget& dialog, const QString& name)
    {
        const QString folder = QCoreApplication::applicationDirPath() + "/../test-artefacts";
        QDir().mkpath(folder);
        dialog.grab().save(folder + "/" + name);
    }
};
