#pragma once
// The preview recorder's temporary files and the helpers of the two sides that use them.
//
// ".video": records of TRecordFrame back to back from offset 0, then a 24-byte trailer
//   Int64 frame count, Int64 start tick, Int64 end tick (ticks: GetTickCount64()).
// ".audio": interleaved signed 16-bit little-endian PCM as the player delivered it, then a
//   12-byte trailer Int32 sample format (FFmpeg's code), Int32 sample rate, Int32 channels.

#include "uRecordedFrame.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

extern "C" {
#include <libavutil/rational.h>
}

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

constexpr int kVideoTrailerSize = 24;
constexpr int kAudioTrailerSize = 12;

struct TVideoTrailer {
    int64_t FrameCount = 0;
    int64_t StartTick = 0;
    int64_t EndTick = 0;
};

struct TAudioTrailer {
    int32_t SampleFormat = 0;
    int32_t SampleRate = 0;
    int32_t Channels = 0;
    int64_t DataLength = 0;  // bytes of PCM in front of the trailer
};

// The frame rate a trailer gives: count x 1000 / (end - start) frames per second, computed in
// 64 bits. No rate when end <= start or count <= 0.
std::optional<AVRational> RecordingFrameRate(const TVideoTrailer& trailer);

// "Recordings" below the output folder, created when missing; '' when it can't be created.
QString RecordingFolder(const QString& outputFolder);
// The file name shared by a recording's ".video" and ".audio" files, without extension: the
// source's file name with "." replaced by "_", "_", and the start date and time in the locale's
// short date format and its time format with seconds (two recordings of one source in one minute
// must not share a name), each part stripped of characters not allowed in file names.
QString RecordingBaseName(const QString& sourceFile, const QDateTime& start,
                          const QLocale& locale = QLocale::system());

// The recorder thread's side of a ".video" file: appends records in the order given and closes
// the file with the trailer. The count covers every record written, also those written after
// the stop, so the trailer's rate matches the frames the file holds. One thread at a time.
class TRecordingWriter {
public:
    explicit TRecordingWriter(TStream& file) : m_file(file) {}

    // Writes the record at the file's end. The first record sets the start tick. Raises the
    // stream's exception when the file can't be written.
    void Append(TRecordFrame& frame);
    // The 24-byte trailer; endTick is when recording stopped.
    void WriteTrailer(int64_t endTick);

    int64_t FrameCount() const { return m_trailer.FrameCount; }
    int64_t StartTick() const { return m_trailer.StartTick; }

private:
    TStream& m_file;
    TVideoTrailer m_trailer;
};

// Appends the ".audio" trailer at the file's end. Raises the stream's exception on failure.
void WriteAudioTrailer(TStream& file, int32_t sampleFormat, int32_t sampleRate, int32_t channels);

// The recorder's queue: records go in from the preview thread, are PNG-encoded by a pool of
// workers in parallel, and come out in the order they went in, encoded, for the writer. Without
// the pool a single thread can't keep up with any source rate and the queue grows without end.
// Push, Pop and Close are thread-safe.
class TRecordQueue {
public:
    explicit TRecordQueue(int encodeThreads = DefaultEncodeThreads(), const TPngSettings& png = {});
    ~TRecordQueue();  // stops the workers and frees records left in the queue
    TRecordQueue(const TRecordQueue&) = delete;
    TRecordQueue& operator=(const TRecordQueue&) = delete;

    void Push(std::unique_ptr<TRecordFrame> frame);
    // Waits until the oldest record is encoded and hands it out; null once the queue is closed
    // and empty.
    std::unique_ptr<TRecordFrame> Pop();
    // No more records come; Pop hands out the rest, then null.
    void Close();
    size_t Count() const;

    static int DefaultEncodeThreads();

private:
    struct Slot {
        std::unique_ptr<TRecordFrame> frame;
        bool claimed = false;
        bool encoded = false;
    };
    void Work();

    const TPngSettings m_png;
    mutable std::mutex m_lock;  // guards everything below
    std::condition_variable m_changed;
    std::deque<Slot> m_slots;   // pop_front/push_back keep the other slots in place
    bool m_closed = false;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

// Reads a ".video" file as the remux side needs it: the trailer, the picture size from the
// first record, and the records in file order up to the trailer.
class TRecordingReader {
public:
    // With decodeThreads above 0, Next hands out records that worker threads decoded ahead of it
    // (at most twice as many records ahead as there are workers), still in file order; the file
    // itself is read on the calling thread. 0 decodes each record inside Next.
    explicit TRecordingReader(int decodeThreads = 0);
    ~TRecordingReader();
    TRecordingReader(const TRecordingReader&) = delete;
    TRecordingReader& operator=(const TRecordingReader&) = delete;

    // Workers for a whole recording read beside an encoder: half the cores, two to four.
    static int DefaultDecodeThreads();

    // False for a file shorter than its trailer or without a readable first record (LastError
    // says which).
    bool Open(const QString& fileName);

    const TVideoTrailer& Trailer() const { return m_trailer; }
    std::optional<AVRational> FrameRate() const { return RecordingFrameRate(m_trailer); }
    // The first record's size; every record of a file has it. Width may be odd.
    int Width() const { return m_width; }
    int Height() const { return m_height; }

    // Back to the first record.
    void Rewind();
    // The next record; false at the trailer or at the first record that fails. durationMs, when
    // given, receives the time to the next record's pts (0 for the last record); a difference
    // beyond 64 bits is a damaged file (false, LastError says so).
    bool Next(TRecordFrame& frame, int64_t* durationMs = nullptr);

    QString LastError;

    // Records decoded ahead at most (0 without workers).
    size_t ReadAheadLimit() const { return m_aheadLimit; }

private:
    struct Ahead {
        TRecordFrame frame;  // ms holds the PNG until a worker decodes it into bmpEx
        int64_t durationMs = 0;
        bool damagedStamps = false;
        bool claimed = false;
        bool done = false;
        bool decoded = false;
    };
    // Reads the next record's bytes and its duration; false at the end or a truncated record.
    bool ReadAhead(Ahead& ahead);
    void Decode();
    void StopWorkers();

    std::unique_ptr<TFileStream> m_file;
    const int m_decodeThreads;
    const size_t m_aheadLimit;
    std::mutex m_lock;  // guards the queue, its entries' flags and m_stopping
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<Ahead>> m_ahead;  // in file order
    bool m_readEnded = false;                    // the calling thread's own
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
    TVideoTrailer m_trailer;
    int64_t m_recordsEnd = 0;
    int m_width = 0;
    int m_height = 0;
};

// Reads the ".audio" trailer. False for a file shorter than its trailer or one that can't be
// opened.
bool ReadAudioTrailer(const QString& fileName, TAudioTrailer& trailer);
