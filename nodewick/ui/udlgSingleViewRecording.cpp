// TdlgSingleView's recording: start, picture capture, stop with the keep question, and the wait
// for the recorder thread.
#include "udlgKeepRecording.h"
#include "udlgSingleView.h"

#include "uCommonLibs.h"
#include "uKvWaveViewer.h"
#include "uPictureView.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QToolButton>

#include <algorithm>
#include <cstring>

namespace {

// The picture at size, on black: cut where it is larger, black rows and columns where smaller.
QImage OnBlack(const QImage& picture, QSize size)
{
    const QImage source = picture.convertToFormat(QImage::Format_BGR888);
    if (source.size() == size)
        return source;
    QImage canvas(size, QImage::Format_BGR888);
    canvas.fill(Qt::black);
    const size_t rowBytes = size_t(std::min(source.width(), size.width())) * 3;
    for (int y = 0; y < std::min(source.height(), size.height()); ++y)
        std::memcpy(canvas.scanLine(y), source.constScanLine(y), rowBytes);
    return canvas;
}

int Even(int n)
{
    return n + n % 2;
}

}  // namespace

void TdlgSingleView::tbRecordClick()
{
    if (m_bClosing || !m_oSource)
        return;
    if (m_IsRecording)
        StopRecording();
    else
        StartRecording();
}

void TdlgSingleView::SetRecordingByteBudget(int64_t bytes)
{
    m_recordingByteBudget = bytes;
    if (m_IsRecording && bytes > 0)
        m_Recorder->SetByteBudget(bytes);
}

void TdlgSingleView::ShowRecordingMessage(const QString& text)
{
    QMessageBox::warning(this, "Recording", text);
}

void TdlgSingleView::StartRecording()
{
    if (tmrBlnk.isActive())
        return;
    // Without a chosen folder the project's folder would land at the root of the file system.
    if (!m_parentVars || m_parentVars->OutputFolder.isEmpty() || !FolderExists(m_parentVars->OutputFolder)) {
        ShowRecordingMessage("Output folder does not exist!");
        return;
    }
    const QString folder = RecordingFolder(m_parentVars->OutputPath);
    if (folder.isEmpty()) {
        ShowRecordingMessage("The folder could not be created:\n" + JoinPath(m_parentVars->OutputPath, "Recordings"));
        return;
    }
    QString error;
    const QString base = RecordingBaseName(m_oSource->FilePath(), QDateTime::currentDateTime());
    if (!m_Recorder->CreateTempFiles(folder, base, !m_Mute, m_audioSampleFormat, m_audioSampleRate, m_audioChannel,
                                     error)) {
        ShowRecordingMessage(error);
        return;
    }
    tmrBlnk.start();
    m_IsStopping = false;
    m_OutputVideoFile.clear();
    m_OutputFileType.clear();
    m_CurrentRecordedVideoCount = 0;
    m_recordSize = QSize();
    m_firstRecorded = QImage();
    m_captureTimes = {};
    const int64_t budget = m_recordingByteBudget > 0 ? m_recordingByteBudget : DefaultRecordingByteBudget();
    m_Recorder->Start(budget, [this] {
        // Recorder thread: the stop's wait ends on the main thread.
        if (!m_bClosing)
            QMetaObject::invokeMethod(
                this, [this] { if (m_recorderWait) m_recorderWait->quit(); }, Qt::QueuedConnection);
    });
    m_IsRecording = true;
}

void TdlgSingleView::CaptureRecordedFrame()
{
    QElapsedTimer timer;
    timer.start();
    const QImage view = ImageEnView1->Capture(Qt::black);
    if (view.isNull())
        return;
    auto frame = std::make_unique<TRecordFrame>();
    // Both sides even: H.264 in 4:2:0 takes no odd width or height.
    if (m_Recorder->HasAudioFile()) {
        const QImage wave = OnBlack(WaveViewer->Bitmap(), WaveViewer->size());
        frame->Add(OnBlack(view, QSize(Even(view.width()), view.height())), wave);
    } else {
        frame->Add(OnBlack(view, QSize(Even(view.width()), Even(view.height()))));
    }
    // One size for the whole recording: a view resized meanwhile is cut or filled with black.
    if (m_recordSize.isEmpty())
        m_recordSize = frame->bmpEx.size();
    else if (frame->bmpEx.size() != m_recordSize)
        frame->bmpEx = OnBlack(frame->bmpEx, m_recordSize);
    frame->FrameNumber = m_CurrentRecordedVideoCount++;
    if (m_firstRecorded.isNull())
        m_firstRecorded = frame->bmpEx;
    m_Recorder->Push(std::move(frame));
    const int64_t spent = timer.nsecsElapsed();
    ++m_captureTimes.Count;
    m_captureTimes.TotalNs += spent;
    m_captureTimes.MaxNs = std::max(m_captureTimes.MaxNs, spent);
}

void TdlgSingleView::StopRecording()
{
    m_KeepRecorded = true;
    m_IsStopping = true;  // no more pictures and sound from now on
    // Recording ends here; the question that follows is no part of it.
    const int64_t endTick = GetTickCount64();
    QPointer<TdlgSingleView> self(this);
    QPointer<TdlgKeepRecording> dialog = new TdlgKeepRecording(parentWidget() ? parentWidget() : this);
    const int result = dialog->exec();
    if (!self)
        return;
    TKeepChoice choice;
    if (dialog) {
        choice = dialog->Choice(result);
        delete dialog;
    }
    m_KeepRecorded = choice.Keep;
    m_OutputFileType = choice.Keep ? choice.OutputFileType : QString();
    m_IsRecording = false;
    tbRecord->setEnabled(false);
    m_Recorder->Stop(endTick, {m_KeepRecorded, m_OutputFileType, ColorSpaceOfSource(m_oSource->FileInfo())});

    // The window stays responsive while the recorder writes and converts.
    if (!m_Recorder->Ended()) {
        QEventLoop wait;
        m_recorderWait = &wait;
        if (!m_Recorder->Ended())
            wait.exec();
        if (!self)
            return;
        m_recorderWait = nullptr;
    }
    // Also when the application quit ended the wait early.
    m_Recorder->Join();

    const TRecordingOutcome& outcome = m_Recorder->Outcome();
    m_OutputVideoFile = outcome.OutputVideoFile;
    if (outcome.Failed)
        ShowRecordingMessage("The recording could not be converted:\n" + outcome.Error +
                             "\nThe recorded data is kept in:\n" + QFileInfo(m_Recorder->VideoFilePath()).absolutePath());
    if (m_KeepRecorded && m_Recorder->Dropped() > 0)
        ShowRecordingMessage(QString("%1 frames could not be recorded in time and are missing from the recording.")
                                 .arg(m_Recorder->Dropped()));
    if (outcome.Failed && RegularFileExists(m_Recorder->VideoFilePath()))
        RevealInExplorer(m_Recorder->VideoFilePath());
    else if (!m_OutputVideoFile.isEmpty() && RegularFileExists(m_OutputVideoFile))
        RevealInExplorer(m_OutputVideoFile);

    tmrBlnk.stop();
    SetGlyph(tbRecord, glyphRecordIdle);
    tbRecord->setEnabled(true);
}

void TdlgSingleView::tmrBlnkTimer()
{
    if (m_bClosing)
        return;
    SetGlyph(tbRecord, tbRecord->property("glyphIndex").toInt() == glyphRecordBlink ? glyphRecordIdle : glyphRecordBlink);
}
