#include "uAudioPictureJob.h"

#include "uFFTranscoder.h"

TAudioPictureJob::TAudioPictureJob(QObject* parent) : QObject(parent), m_FFEncoder(std::make_unique<TFFTranscoder>())
{
    connect(m_FFEncoder.get(), &TFFTranscoder::Started, this, [this](int task) {
        if (task == 0)
            emit started();
    });
    connect(m_FFEncoder.get(), &TFFTranscoder::Terminated, this, &TAudioPictureJob::Terminated);
    // The input file is closed as soon as its picture is made.
    m_FFEncoder->SetFreeFinishedTasks(true);
}

TAudioPictureJob::~TAudioPictureJob()
{
    // The worker writes into m_ms until it has ended; its queued events die with the transcoder.
    m_FFEncoder->Abort();
    m_FFEncoder->Wait();
    m_FFEncoder.reset();
}

bool TAudioPictureJob::Start(const QString& file, const QString& inputOptions, const QString& filterText)
{
    if (m_Running) {
        m_ErrorText = QStringLiteral("A picture is being made");
        return false;
    }
    // Emptied before the worker exists, so the worker is the buffer's only user while it runs.
    m_ms.close();
    m_ms.setData(QByteArray());
    // The picture muxer writes into the device as it finds it: open.
    m_ms.open(QIODevice::WriteOnly);
    m_FFEncoder->ClearTasks();
    const int task = m_FFEncoder->AddTask(file, inputOptions);
    if (task < 0 || !m_FFEncoder->SetOutput(task, &m_ms, QStringLiteral("wav.bmp"),
                                            QStringLiteral("-filter_complex ") + filterText)) {
        m_ErrorText = m_FFEncoder->LastErrMsg();
        m_FFEncoder->ClearTasks();
        return false;
    }
    m_ErrorText.clear();
    m_Failed = false;
    if (!m_FFEncoder->Start(1)) {
        m_ErrorText = m_FFEncoder->LastErrMsg();
        return false;
    }
    m_Running = true;
    ++m_JobCount;
    return true;
}

void TAudioPictureJob::Abort()
{
    if (m_Running)
        m_FFEncoder->Abort();
}

void TAudioPictureJob::Terminated(const TFFTerminate& result)
{
    if (result.Failed) {
        m_Failed = true;
        if (m_ErrorText.isEmpty())
            m_ErrorText = result.ErrorText;
    }
    if (!result.Finished)
        return;
    // The worker has written its last byte; it is joined before the next job starts.
    m_FFEncoder->Wait();
    m_Running = false;
    if (!m_Failed && m_ms.data().isEmpty()) {
        m_Failed = true;
        m_ErrorText = QStringLiteral("No picture was made");
    }
    emit ended(m_Failed);
}

bool TAudioPictureJob::ReadPicture(QImage& picture) const
{
    if (m_Running || m_Failed)
        return false;
    QImage read;
    if (!read.loadFromData(m_ms.data(), "BMP") || read.isNull())
        return false;
    picture = read.convertToFormat(QImage::Format_BGR888);
    return true;
}
