#pragma once
// The picture job of the audio dialogs: FFmpeg draws one picture of a file's sound (showwavespic,
// showspectrumpic) with the in-process transcoder on its worker thread, as a BMP into a memory
// buffer under the nominal name "wav.bmp", so the window stays responsive while a long file is
// read. The buffer holds only the encoded picture; the sound itself is held once, by the filter.
//
// Use: Start; ended(failed) comes once on the thread that called Start, also after a failure or
// Abort; then ReadPicture. Main thread only.

#include <QBuffer>
#include <QImage>
#include <QObject>
#include <QString>

#include <memory>

class TFFTranscoder;
struct TFFTerminate;

class TAudioPictureJob : public QObject {
    Q_OBJECT
public:
    explicit TAudioPictureJob(QObject* parent = nullptr);
    // Stops a running job and waits for its worker before the buffer goes.
    ~TAudioPictureJob() override;

    // Clears the transcoder's tasks, adds the file with inputOptions and sets the output to the
    // buffer with "-filter_complex " + filterText, then starts one worker thread. False with
    // ErrorText() when the transcoder refuses the input or the output or a job is running;
    // nothing runs then and ended() does not come.
    bool Start(const QString& file, const QString& inputOptions, const QString& filterText);
    bool IsRunning() const { return m_Running; }
    // Asks a running job to stop; ended(true) follows.
    void Abort();

    // The picture of the last job as Format_BGR888; false when that job left no readable BMP.
    bool ReadPicture(QImage& picture) const;
    // The bytes the last job wrote.
    QByteArray Data() const { return m_ms.data(); }
    // The transcoder's error text of the last refusal or failed job; '' after a success.
    QString ErrorText() const { return m_ErrorText; }
    // Jobs started so far.
    int JobCount() const { return m_JobCount; }

signals:
    void started();
    void ended(bool failed);

private:
    void Terminated(const TFFTerminate& result);

    std::unique_ptr<TFFTranscoder> m_FFEncoder;
    QBuffer m_ms;
    QString m_ErrorText;
    bool m_Running = false;
    bool m_Failed = false;
    int m_JobCount = 0;
};
