/*
 * Turns pushed pictures and sound blocks into one playable file, by way of two raw temporary
 * files. CreateTempFiles opens the files, Start launches the recorder thread, Push feeds its queue
 * within a byte budget and AppendAudio writes sound directly to disk. Stop closes the queue, after
 * which the thread drains it, writes both trailers and converts the result. Close abandons the
 * recording at whatever stage it is. The path members and the outcome carry no lock, so the main
 * thread touches them only before the thread starts or after it has ended.
 */
#include "uPreviewRecorder.h"

#include "MemoryStatus.h"
#include "uCommonLibs.h"
#include "uTFFmpegRemuxer.h"

#include <QFileInfo>

#include <algorithm>
#include <vector>

// The order of the list decides, not the position in the text: a text with "smpte170m" before
// "bt709" still gives "bt709". The match is case-sensitive.
QString ColorSpaceOfSource(const QString& fileInfo)
{
    for (const char* name : {"bt709", "bt2020nc", "bt2020c", "smpte170m", "smpte240m"})
        if (fileInfo.contains(QLatin1String(name)))
            return QString::fromLatin1(name);
    return {};
}

// With 1 GiB available the result is 256 MiB; from 2 GiB upwards it stays at 512 MiB. A reading of
// zero or less counts as unknown and gives the full 512 MiB.
int64_t DefaultRecordingByteBudget()
{
    constexpr int64_t kMost = int64_t(512) << 20;
    const int64_t available = platform::AvailableMemoryBytes();
    return available > 0 ? std::min(kMost, available / 4) : kMost;
}

namespace {

// Every name a recording under this base may leave in its folder.
bool BaseNameTaken(const QString& base)
{
    // Covers the temporary files, the finished file and the "_video" intermediate that
    // ConvertRecording writes, so no later step overwrites an earlier recording. A new ending
    // there needs an entry here.
    for (const char* ending : {".video", ".audio", ".mp4", ".mkv", ".mov", "_video.mp4", "_video.mkv", "_video.mov"})
        if (QFileInfo::exists(base + QLatin1String(ending)))
            return true;
    return false;
}

}  // namespace

TPreviewRecorder::~TPreviewRecorder()
{
    Close();
}

// Both streams are opened in locals and moved into the members only when everything needed exists,
// so a failure leaves the recorder without files or paths.
bool TPreviewRecorder::CreateTempFiles(const QString& folder, const QString& baseName, bool withAudio,
                                       int32_t sampleFormat, int64_t sampleRate, int channels, QString& error)
{
    // Waits for the previous thread, which still uses the members reset below. That thread ends
    // only after Stop or Close; with its queue open this would block.
    Join();
    m_VideoRecordingFile.reset();
    {
        std::lock_guard lock(m_audioLock);
        m_AudioRecordingFile.reset();
        m_audioSampleFormat = sampleFormat;
        m_audioSampleRate = sampleRate;
        m_audioChannel = channels;
        m_audioError.clear();
        // -1 marks that no block has come yet, since 0 could be a real tick.
        m_audioFirstTick = -1;
        m_audioFrames = 0;
        m_audioMostAheadMs = 0;
    }
    m_VideoRecordingFilePath.clear();
    m_AudioRecordingFilePath.clear();
    m_outcome = {};

    QString base = JoinPath(folder, baseName);
    for (int n = 2; BaseNameTaken(base); ++n)
        base = JoinPath(folder, baseName + QStringLiteral(" (%1)").arg(n));
    const QString videoPath = base + QStringLiteral(".video");
    const QString audioPath = base + QStringLiteral(".audio");
    std::unique_ptr<TFileStream> video, audio;
    try {
        video = std::make_unique<TFileStream>(videoPath, fmCreate);
    } catch (const EStreamError&) {
        error = QStringLiteral("The file could not be created:\n") + videoPath;
        return false;
    }
    if (withAudio) {
        try {
            audio = std::make_unique<TFileStream>(audioPath, fmCreate);
        } catch (const EStreamError&) {
            // The stream is closed before its file is deleted, as an open file can refuse
            // deletion.
            video.reset();
            DeleteFile(videoPath);
            error = QStringLiteral("The file could not be created:\n") + audioPath;
            return false;
        }
    }
    m_VideoRecordingFilePath = videoPath;
    m_VideoRecordingFile = std::move(video);
    m_writer = std::make_unique<TRecordingWriter>(*m_VideoRecordingFile);
    if (withAudio) {
        m_AudioRecordingFilePath = audioPath;
        // From this assignment on AppendAudio writes, even before Start is called.
        std::lock_guard lock(m_audioLock);
        m_AudioRecordingFile = std::move(audio);
    }
    return true;
}

void TPreviewRecorder::Start(int64_t byteBudget, std::function<void()> onEnd)
{
    // Assigning to a std::thread that is still joinable terminates the program, so the old one
    // must be joined first.
    Join();
    ClearRecordedFrames();
    m_RecordedFrames = std::make_unique<TRecordQueue>();
    m_byteBudget = byteBudget;
    m_queuedBytes = 0;
    m_queued = m_dropped = m_maxDepth = m_written = 0;
    m_endTick = 0;
    m_closing = false;
    m_ended = false;
    m_finish = {};
    m_onEnd = std::move(onEnd);
    // The thread starts last because it reads the queue, the flags and the callback set above.
    m_thread = std::thread([this] { RecorderThreadExecute(); });
}

bool TPreviewRecorder::Push(std::unique_ptr<TRecordFrame> frame)
{
    if (!m_RecordedFrames || !frame)
        return false;
    // Read before the move below empties the pointer. A picture larger than the whole budget is
    // refused even when the queue is empty.
    const int64_t bytes = frame->bmpEx.sizeInBytes();
    // Only this thread adds: the sum can only fall between the test and the add.
    if (m_queuedBytes + bytes > m_byteBudget) {
        ++m_dropped;
        return false;
    }
    m_queuedBytes += bytes;
    m_RecordedFrames->Push(std::move(frame));
    ++m_queued;
    m_maxDepth = std::max<int64_t>(m_maxDepth, int64_t(m_RecordedFrames->Count()));
    return true;
}

void TPreviewRecorder::AppendAudio(const uint8_t* samples, int bytes, int64_t sampleRate, int channels)
{
    AppendAudio(samples, bytes, sampleRate, channels, GetTickCount64());
}

// Example at 48000 Hz with blocks of 4800 frames (100 ms): the first comes at tick 1000, the
// second at 1020, when the sound is 100 - 20 = 80 ms ahead, the most so far. The third comes at
// 1400: 200 ms written against 400 elapsed is -200, so the stall is 280 ms and 13440 silent frames
// go in first. The sound is then 80 ms ahead again.
void TPreviewRecorder::AppendAudio(const uint8_t* samples, int bytes, int64_t sampleRate, int channels,
                                   int64_t nowMs)
{
    // A stall shorter than this is the output's usual unevenness, not a gap.
    constexpr int64_t kStallMs = 100;
    std::lock_guard lock(m_audioLock);
    // After a failed write the later blocks are ignored; the message waits in m_audioError until
    // FinishTempFiles reports it.
    if (!m_AudioRecordingFile || !m_audioError.isEmpty() || bytes <= 0 || sampleRate <= 0 || channels <= 0)
        return;
    m_audioSampleRate = sampleRate;
    m_audioChannel = channels;
    // Two bytes per s16 sample, one sample for each channel.
    const int64_t frameBytes = int64_t(channels) * 2;
    try {
        if (m_audioFirstTick < 0) {
            m_audioFirstTick = nowMs;
        } else {
            // Counts only the sound written before this block. A negative value means that sound
            // has already run out.
            const int64_t aheadMs = m_audioFrames * 1000 / sampleRate - (nowMs - m_audioFirstTick);
            m_audioMostAheadMs = std::max(m_audioMostAheadMs, aheadMs);
            const int64_t stalledMs = m_audioMostAheadMs - aheadMs;
            if (stalledMs > kStallMs) {
                const int64_t silentFrames = stalledMs * sampleRate / 1000;
                static const std::vector<uint8_t> silence(64 * 1024, 0);
                for (int64_t left = silentFrames * frameBytes; left > 0;) {
                    const int64_t part = std::min<int64_t>(left, int64_t(silence.size()));
                    m_AudioRecordingFile->WriteBuffer(silence.data(), part);
                    left -= part;
                }
                // Silence counts as written sound; otherwise the next block would find the same
                // stall and fill it again.
                m_audioFrames += silentFrames;
            }
        }
        m_AudioRecordingFile->WriteBuffer(samples, bytes);
        m_audioFrames += bytes / frameBytes;
    } catch (const EStreamError& e) {
        m_audioError = e.Message;
    }
}

bool TPreviewRecorder::HasAudioFile() const
{
    std::lock_guard lock(m_audioLock);
    return m_AudioRecordingFile != nullptr;
}

void TPreviewRecorder::Stop(int64_t endTick, const TRecordingFinish& finish)
{
    if (!m_RecordedFrames)
        return;
    // Both values must stand before the queue closes, because the thread reads them as soon as Pop
    // returns null.
    m_endTick = endTick;
    m_finish = finish;
    // Wakes the thread's Pop, which hands out what is still queued, then nothing.
    m_RecordedFrames->Close();
}

void TPreviewRecorder::Close()
{
    // Set before the queue closes, so the woken thread sees it and skips the remaining pictures,
    // the trailers and the conversion. A conversion already running is not interrupted; Join waits
    // for it.
    m_closing = true;
    if (m_RecordedFrames)
        m_RecordedFrames->Close();
    Join();
    ClearRecordedFrames();
    // The writer was built on a reference to the video stream, so it goes first.
    m_writer.reset();
    m_VideoRecordingFile.reset();
    {
        std::lock_guard lock(m_audioLock);
        m_AudioRecordingFile.reset();
    }
    if (!m_outcome.Failed)
        DeleteTempFiles();
}

void TPreviewRecorder::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

// Called only after Join, as the recorder thread uses the queue through the same pointer.
void TPreviewRecorder::ClearRecordedFrames()
{
    m_RecordedFrames.reset();  // stops its workers and frees what it holds
    m_queuedBytes = 0;
}

void TPreviewRecorder::RecorderThreadExecute()
{
    QString writeError;
    // Pop waits for the next record and returns null once the stop closed the queue and it is
    // empty: the records queued before the stop are written and counted too.
    while (std::unique_ptr<TRecordFrame> frame = m_RecordedFrames->Pop()) {
        if (m_closing)
            break;
        // Released before the write: the budget covers waiting pictures, not the one being
        // written.
        m_queuedBytes -= frame->bmpEx.sizeInBytes();
        // After a write error the queue is still drained, which keeps giving bytes back to Push
        // until the stop.
        if (!writeError.isEmpty())
            continue;
        try {
            m_writer->Append(*frame);
            ++m_written;
        } catch (const Exception& e) {
            writeError = e.Message;
        }
    }
    if (!m_closing) {
        if (!writeError.isEmpty())
            Fail(writeError);
        else if (FinishTempFiles(m_endTick))
            ConvertRecording();
    }
    // Set before the callback, so the callback already sees Ended() as true. The thread is still
    // running then and needs its join, which the callback itself cannot do. The callback also runs
    // when Close ended the recording.
    m_ended = true;
    if (m_onEnd)
        m_onEnd();
}

bool TPreviewRecorder::FinishTempFiles(int64_t endTick)
{
    {
        std::lock_guard lock(m_audioLock);
        if (m_AudioRecordingFile) {
            if (!m_audioError.isEmpty()) {
                m_AudioRecordingFile.reset();
                Fail(m_audioError);
                return false;
            }
            try {
                // Rate and channels are those of the last accepted block, or of CreateTempFiles
                // when none came.
                WriteAudioTrailer(*m_AudioRecordingFile, m_audioSampleFormat, int32_t(uint32_t(m_audioSampleRate)),
                                  m_audioChannel);
            } catch (const Exception& e) {
                m_AudioRecordingFile.reset();
                Fail(e.Message);
                return false;
            }
            // Closed under the lock: a block that comes later finds no file.
            m_AudioRecordingFile.reset();
        }
    }
    try {
        m_writer->WriteTrailer(endTick);
    } catch (const Exception& e) {
        Fail(e.Message);
        return false;
    }
    m_writer.reset();
    // Closed here because the remuxer opens the file by its path.
    m_VideoRecordingFile.reset();
    return true;
}

void TPreviewRecorder::Fail(const QString& error)
{
    m_outcome.Failed = true;
    m_outcome.Error = error;
}

void TPreviewRecorder::DeleteTempFiles()
{
    if (!m_VideoRecordingFilePath.isEmpty())
        DeleteFile(m_VideoRecordingFilePath);
    if (!m_AudioRecordingFilePath.isEmpty())
        DeleteFile(m_AudioRecordingFilePath);
}

// With sound there are two steps: "clip.video" becomes "clip_video.mp4", which is combined with
// "clip.audio" into "clip.mp4". Without sound the picture goes straight into "clip.mp4", with no
// colour space passed.
void TPreviewRecorder::ConvertRecording()
{
    if (!m_finish.Keep) {
        DeleteTempFiles();
        return;
    }
    const QString ext = m_finish.OutputFileType == QLatin1String("mkv")   ? QStringLiteral("mkv")
                        : m_finish.OutputFileType == QLatin1String("mov") ? QStringLiteral("mov")
                                                                           : QStringLiteral("mp4");
    const QString video = m_VideoRecordingFilePath;
    const QString base = video.left(video.size() - int(qstrlen(".video")));
    const bool withAudio = !m_AudioRecordingFilePath.isEmpty();
    const QString intermediate = base + QStringLiteral("_video.") + ext;
    const QString finished = base + QLatin1Char('.') + ext;

    TFFmpegRemuxer remuxer;
    // Each step's result is checked: a step that fails leaves the recorded data where it is.
    auto toForm = [&](const QString& out, const QString& colorSpace) {
        return ext == QLatin1String("mkv")   ? remuxer.TempVideoFile2MKV(out, video, colorSpace)
               : ext == QLatin1String("mov") ? remuxer.TempVideoFile2MOV(out, video, colorSpace)
                                             : remuxer.TempVideoFile2MP4(out, video, colorSpace);
    };
    auto refused = [&](const QString& fallback) {
        return remuxer.LastError().isEmpty() ? fallback : remuxer.LastError();
    };
    // An exception leaving the thread's function would end the program, so it becomes a failed
    // outcome here.
    try {
        if (withAudio) {
            if (!toForm(intermediate, m_finish.ColorSpace)) {
                Fail(refused(QStringLiteral("The recording holds no readable picture")));
            } else {
                const bool combined =
                    ext == QLatin1String("mkv")
                        ? remuxer.CombineTempFilesMKV(intermediate, m_AudioRecordingFilePath, finished, m_finish.ColorSpace)
                        : remuxer.CombineTempFiles(intermediate, m_AudioRecordingFilePath, finished, m_finish.ColorSpace);
                if (!combined)
                    Fail(refused(QStringLiteral("The sound could not be added")));
            }
        } else if (!toForm(finished, QString())) {
            Fail(refused(QStringLiteral("The recording holds no readable picture")));
        }
    } catch (const std::exception& e) {
        Fail(QString::fromUtf8(e.what()));
    }
    if (m_outcome.Failed) {
        // A half-written result must not pass for the recording; the recorded data stays.
        if (RegularFileExists(finished))
            DeleteFile(finished);
        return;
    }
    m_outcome.OutputVideoFile = finished;
    if (withAudio && RegularFileExists(intermediate))
        DeleteFile(intermediate);
    // Reached only after success, when the finished file replaces the recorded data.
    DeleteTempFiles();
}
