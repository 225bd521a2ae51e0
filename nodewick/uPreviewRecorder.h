#pragma once
// TPreviewRecorder: what a preview player's recording does beside the window. It keeps the
// temporary ".video" and ".audio" files, the queue of recorded pictures (bounded in bytes, so a
// machine that falls behind drops pictures instead of running out of memory), and the recorder
// thread, which writes the records in order as the queue hands them out, closes both files with
// their trailers and converts them into the chosen form with the remuxer.
//
// Threads: the setup, Push and Stop run on the main thread; AppendAudio on the player's audio
// thread; writing, trailers and conversion on the recorder thread. The audio file is written under
// one lock by the audio thread and by the trailer, so the trailer follows the last block and no
// block follows the trailer.

#include "uRecordingFile.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// How a stopped recording is finished.
struct TRecordingFinish {
    bool Keep = true;
    QString OutputFileType;  // "mkv", "mov"; anything else is "mp4"
    QString ColorSpace;      // tags a recording with sound (ColorSpaceOfSource)
};

// What the recorder thread left behind.
struct TRecordingOutcome {
    QString OutputVideoFile;  // the finished file; '' when none was made
    bool Failed = false;      // writing or converting failed: the temporary files are kept
    QString Error;            // the failed step's message
};

// The first of "bt709", "bt2020nc", "bt2020c", "smpte170m", "smpte240m" that the source's
// information text contains; '' when it names none.
QString ColorSpaceOfSource(const QString& fileInfo);

// The bytes of pictures one recording's queue may hold: 512 MiB, or a quarter of the memory still
// available when that is less.
int64_t DefaultRecordingByteBudget();

class TPreviewRecorder {
public:
    TPreviewRecorder() = default;
    // Close().
    ~TPreviewRecorder();
    TPreviewRecorder(const TPreviewRecorder&) = delete;
    TPreviewRecorder& operator=(const TPreviewRecorder&) = delete;

    // Main thread, while no recording runs. Forgets the files of an earlier recording and creates
    // the ".video" file, and the ".audio" file when withAudio, in folder under baseName (with " (2)",
    // " (3)", ... when a file of an earlier recording has that name). The audio description
    // stands in the trailer until the first block brings the played one. False, with a message that
    // names the path, when a file cannot be created; nothing is left then.
    bool CreateTempFiles(const QString& folder, const QString& baseName, bool withAudio, int32_t sampleFormat,
                         int64_t sampleRate, int channels, QString& error);
    // Main thread, after CreateTempFiles: a new queue with this byte bound and the recorder thread.
    // onEnd runs on the recorder thread as its last step.
    void Start(int64_t byteBudget, std::function<void()> onEnd);
    // Main thread: a new bound for the pictures queued from now on.
    void SetByteBudget(int64_t bytes) { m_byteBudget = bytes; }
    // Main thread. Queues the picture, or drops and counts it when the pictures queued would pass
    // the bound: false then.
    bool Push(std::unique_ptr<TRecordFrame> frame);
    // Audio thread. Appends an interleaved s16 block while the audio file is open. nowMs is the
    // tick the block is handed to the sound output (GetTickCount64 when not given). When the sound
    // stalled (the player paused, or starved on a busy machine), the block comes later than the
    // sound written before it could last: the time the output stood still is written as silence
    // first, so the sound keeps its place beside the pictures, which are stamped by the clock.
    void AppendAudio(const uint8_t* samples, int bytes, int64_t sampleRate, int channels);
    void AppendAudio(const uint8_t* samples, int bytes, int64_t sampleRate, int channels, int64_t nowMs);
    // Main thread: no more pictures come. The thread writes what is queued, the trailers (endTick
    // is when recording ended) and finishes as told.
    void Stop(int64_t endTick, const TRecordingFinish& finish);
    // Main thread: ends the recording without finishing it (the player closes): nothing more is
    // written, the thread is joined and the temporary files are deleted, unless a failed conversion
    // kept them.
    void Close();
    // Main thread: joins the recorder thread once it has ended (or waits for it).
    void Join();

    // Thread-safe.
    bool Ended() const { return m_ended; }
    bool HasAudioFile() const;
    int64_t Queued() const { return m_queued; }    // pictures taken into the queue
    int64_t Dropped() const { return m_dropped; }  // pictures refused by the bound
    int64_t MaxQueueDepth() const { return m_maxDepth; }
    int64_t FramesWritten() const { return m_written; }

    // Main thread, after the thread ended.
    const TRecordingOutcome& Outcome() const { return m_outcome; }
    const QString& VideoFilePath() const { return m_VideoRecordingFilePath; }
    const QString& AudioFilePath() const { return m_AudioRecordingFilePath; }

private:
    void RecorderThreadExecute();
    // Writes the trailers; false when the files could not be finished (m_outcome says why).
    bool FinishTempFiles(int64_t endTick);
    void ConvertRecording();
    void ClearRecordedFrames();
    void Fail(const QString& error);
    void DeleteTempFiles();

    QString m_VideoRecordingFilePath, m_AudioRecordingFilePath;
    std::unique_ptr<TFileStream> m_VideoRecordingFile;  // the recorder thread's once it runs
    std::unique_ptr<TRecordingWriter> m_writer;
    std::unique_ptr<TRecordQueue> m_RecordedFrames;

    // The audio file and what its trailer says, under m_audioLock.
    mutable std::mutex m_audioLock;
    std::unique_ptr<TFileStream> m_AudioRecordingFile;
    int32_t m_audioSampleFormat = 0;
    int64_t m_audioSampleRate = 0;
    int m_audioChannel = 0;
    QString m_audioError;
    // The sound's time line: the tick of the first block, the sample frames written since, and
    // the most the written sound has been ahead of the clock (the output's buffer).
    int64_t m_audioFirstTick = -1;
    int64_t m_audioFrames = 0;
    int64_t m_audioMostAheadMs = 0;

    std::atomic<int64_t> m_byteBudget{0};
    std::atomic<int64_t> m_queuedBytes{0};
    std::atomic<int64_t> m_queued{0}, m_dropped{0}, m_maxDepth{0}, m_written{0};
    std::atomic<int64_t> m_endTick{0};
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_ended{false};
    TRecordingFinish m_finish;  // set by Stop before the queue closes
    TRecordingOutcome m_outcome;
    std::function<void()> m_onEnd;
    std::thread m_thread;
};
