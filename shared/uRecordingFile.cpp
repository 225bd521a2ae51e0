/*
 * Writes, queues and reads back the recorder's temporary files. Pictures enter TRecordQueue
 * through Push, its workers encode them side by side, and Pop releases them in order for
 * TRecordingWriter, which appends them and finally the trailer. TRecordingReader goes the other
 * way: Open reads the trailer and measures the first record, then Next reads records on the
 * calling thread and, with workers, lets them decode ahead. In both threaded classes one mutex
 * guards the queue and its flags, one condition variable wakes the waiting threads, and the slow
 * PNG work runs with the mutex released.
 */
#include "uRecordingFile.h"

#include "StreamLE.h"
#include "uCommonLibs.h"

#include <QDir>
#include <QFileInfo>

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <climits>

std::optional<AVRational> RecordingFrameRate(const TVideoTrailer& trailer)
{
    if (trailer.FrameCount <= 0 || trailer.EndTick <= trailer.StartTick)
        return std::nullopt;
    // Computed in 64 bits: count x 1000 passes 32 bits after 2.1 million frames, and the
    // difference of two ticks may too. Ticks that span more than 64 bits are a damaged trailer.
    int64_t span = 0;
    if (__builtin_sub_overflow(trailer.EndTick, trailer.StartTick, &span))
        return std::nullopt;
    if (trailer.FrameCount > INT64_MAX / 1000)
        return std::nullopt;
    AVRational rate{0, 1};
    // 300 frames over 10010 ms give 300000/10010, reduced to 30000/1001. A rate too small for
    // 32-bit terms can come out as 0, which the check below turns into no rate.
    av_reduce(&rate.num, &rate.den, trailer.FrameCount * 1000, span, INT_MAX);
    if (rate.num <= 0)
        return std::nullopt;
    return rate;
}

QString RecordingFolder(const QString& outputFolder)
{
    const QString folder = JoinPath(outputFolder, QStringLiteral("Recordings"));
    return ForceFolder(folder) ? folder : QString();
}

QString RecordingBaseName(const QString& sourceFile, const QDateTime& start, const QLocale& locale)
{
    QString name = QFileInfo(sourceFile).fileName();
    name.replace(QLatin1Char('.'), QLatin1Char('_'));
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // Seconds are added only where the short format lacks them: HH:mm becomes HH:mm:ss.
    if (!timeFormat.contains(QLatin1Char('s')))
        timeFormat.replace(QStringLiteral("mm"), QStringLiteral("mm:ss"));
    const QString stamp = locale.toString(start.date(), QLocale::ShortFormat) + QLatin1Char(' ')
                          + locale.toString(start.time(), timeFormat);
    return StripInvalidFileNameChars(name) + QLatin1Char('_') + StripInvalidFileNameChars(stamp);
}

// ---- TRecordingWriter

void TRecordingWriter::Append(TRecordFrame& frame)
{
    // The start tick is the time of this write, not the frame's pts. The count rises only after
    // Write returns, so a record that throws isn't counted, and while the count is 0 the next call
    // sets the tick anew.
    if (m_trailer.FrameCount == 0)
        m_trailer.StartTick = GetTickCount64();
    frame.Write(m_file);
    ++m_trailer.FrameCount;
}

void TRecordingWriter::WriteTrailer(int64_t endTick)
{
    m_trailer.EndTick = endTick;
    WriteLE<int64_t>(m_file, m_trailer.FrameCount);
    WriteLE<int64_t>(m_file, m_trailer.StartTick);
    WriteLE<int64_t>(m_file, m_trailer.EndTick);
}

void WriteAudioTrailer(TStream& file, int32_t sampleFormat, int32_t sampleRate, int32_t channels)
{
    file.Seek(0, TSeekOrigin::soEnd);
    WriteLE<int32_t>(file, sampleFormat);
    WriteLE<int32_t>(file, sampleRate);
    WriteLE<int32_t>(file, channels);
}

// ---- TRecordQueue

TRecordQueue::TRecordQueue(int encodeThreads, const TPngSettings& png) : m_png(png)
{
    // At least one worker runs even for 0 or a negative number, since without any Pop would wait
    // forever for an encoded record.
    for (int i = 0; i < std::max(encodeThreads, 1); ++i)
        m_workers.emplace_back([this] { Work(); });
}

TRecordQueue::~TRecordQueue()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

int TRecordQueue::DefaultEncodeThreads()
{
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 2,
    // and 16 into 4.
    return std::clamp(int(std::thread::hardware_concurrency()), 2, 4);
}

void TRecordQueue::Push(std::unique_ptr<TRecordFrame> frame)
{
    {
        std::lock_guard lock(m_lock);
        m_slots.push_back(Slot{std::move(frame)});
    }
    // Workers and Pop wait on the same condition variable, so waking just one thread could pick a
    // Pop that has nothing to take yet and leave the new record lying.
    m_changed.notify_all();
}

std::unique_ptr<TRecordFrame> TRecordQueue::Pop()
{
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] {
        // Only the front slot counts: if the second record is encoded before the first, Pop still
        // waits for the first.
        return m_stopping || (!m_slots.empty() && m_slots.front().encoded) || (m_closed && m_slots.empty());
    });
    if (m_slots.empty() || !m_slots.front().encoded)
        return nullptr;
    std::unique_ptr<TRecordFrame> frame = std::move(m_slots.front().frame);
    m_slots.pop_front();
    return frame;
}

void TRecordQueue::Close()
{
    {
        std::lock_guard lock(m_lock);
        m_closed = true;
    }
    m_changed.notify_all();
}

size_t TRecordQueue::Count() const
{
    std::lock_guard lock(m_lock);
    return m_slots.size();
}

void TRecordQueue::Work()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        auto next = m_slots.end();
        m_changed.wait(lock, [&] {
            next = std::find_if(m_slots.begin(), m_slots.end(), [](const Slot& s) { return !s.claimed; });
            return m_stopping || next != m_slots.end();
        });
        if (m_stopping)
            return;
        // The reference and the frame stay valid while the lock is released: Pop removes only
        // encoded slots, and this one isn't marked encoded until the lock is held again.
        Slot& slot = *next;
        slot.claimed = true;
        TRecordFrame* frame = slot.frame.get();
        lock.unlock();
        // A failed encoding leaves ms empty; Write then tries again and reports the failure.
        frame->Encode(m_png);
        lock.lock();
        // Set even after a failed encoding, or Pop would wait at this slot forever.
        slot.encoded = true;
        m_changed.notify_all();
    }
}

// ---- TRecordingReader

TRecordingReader::TRecordingReader(int decodeThreads)
    : m_decodeThreads(std::max(0, decodeThreads)), m_aheadLimit(2 * size_t(m_decodeThreads))
{
}

TRecordingReader::~TRecordingReader()
{
    StopWorkers();
}

int TRecordingReader::DefaultDecodeThreads()
{
    return std::clamp(int(std::thread::hardware_concurrency() / 2), 2, 4);
}

void TRecordingReader::StopWorkers()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    // Joined without holding m_lock, which a worker needs to store its result and see m_stopping.
    // Flag and queue are reset afterwards, so that workers can be started again.
    for (std::thread& worker : m_workers)
        worker.join();
    m_workers.clear();
    std::lock_guard lock(m_lock);
    m_stopping = false;
    m_ahead.clear();
}

bool TRecordingReader::Open(const QString& fileName)
{
    LastError.clear();
    m_file.reset();
    m_width = m_height = 0;
    try {
        m_file = std::make_unique<TFileStream>(fileName, fmOpenRead);
    } catch (const EStreamError& e) {
        LastError = e.Message;
        return false;
    }
    const int64_t size = m_file->Size();
    if (size < kVideoTrailerSize) {
        LastError = QStringLiteral("The recording is shorter than its trailer");
        m_file.reset();
        return false;
    }
    // Passing this bound to the record reads keeps trailer bytes from being taken for a record.
    m_recordsEnd = size - kVideoTrailerSize;
    m_file->SetPosition(m_recordsEnd);
    ReadLE(*m_file, m_trailer.FrameCount);
    ReadLE(*m_file, m_trailer.StartTick);
    ReadLE(*m_file, m_trailer.EndTick);

    Rewind();
    TRecordFrame first;
    if (!first.Read(*m_file, m_recordsEnd)) {
        LastError = QStringLiteral("The recording's first record can't be read");
        m_file.reset();
        return false;
    }
    m_width = first.bmpEx.width();
    m_height = first.bmpEx.height();
    Rewind();
    return true;
}

void TRecordingReader::Rewind()
{
    {
        // Records a worker still decodes are dropped when it is done with them.
        std::lock_guard lock(m_lock);
        m_ahead.clear();
    }
    m_readEnded = false;
    if (m_file)
        m_file->SetPosition(0);
}

bool TRecordingReader::ReadAhead(Ahead& ahead)
{
    if (!m_file || !ahead.frame.ReadEncoded(*m_file, m_recordsEnd))
        return false;
    const int64_t position = m_file->Position();
    // Peeks at the next record's stamp and then puts the position back: stamps 1000 and 1040 give
    // 40 ms. A record starts with 12 bytes of stamp and size; with fewer left there is no next
    // one, and the duration stays 0.
    int64_t nextPts = 0;
    const bool another = m_recordsEnd - position >= 12 && ReadLE(*m_file, nextPts);
    m_file->SetPosition(position);
    // Stamps whose difference leaves 64 bits are no recording's: the file is damaged.
    if (another && __builtin_sub_overflow(nextPts, ahead.frame.pts, &ahead.durationMs)) {
        ahead.durationMs = 0;
        ahead.damagedStamps = true;
    }
    return true;
}

void TRecordingReader::Decode()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        std::shared_ptr<Ahead> next;
        m_changed.wait(lock, [&] {
            if (m_stopping)
                return true;
            for (const auto& ahead : m_ahead)
                if (!ahead->claimed) {
                    // The shared pointer keeps the entry alive during decoding even if Rewind
                    // drops it from the queue meanwhile.
                    next = ahead;
                    return true;
                }
            return false;
        });
        if (m_stopping)
            return;
        next->claimed = true;
        lock.unlock();
        const bool decoded = next->frame.Decode();
        lock.lock();
        next->decoded = decoded;
        next->done = true;
        m_changed.notify_all();
    }
}

bool TRecordingReader::Next(TRecordFrame& frame, int64_t* durationMs)
{
    std::shared_ptr<Ahead> record;
    if (m_decodeThreads == 0) {
        record = std::make_shared<Ahead>();
        if (!ReadAhead(*record) || !record->frame.Decode())
            return false;
    } else {
        // Keep the workers' queue full: the file is read here, the pictures decoded there.
        while (!m_readEnded && m_file) {
            {
                std::lock_guard lock(m_lock);
                if (m_ahead.size() >= m_aheadLimit)
                    break;
            }
            auto ahead = std::make_shared<Ahead>();
            if (!ReadAhead(*ahead)) {
                // Remembered until Rewind, so that later calls hand out what is queued without
                // reading the file again.
                m_readEnded = true;
                break;
            }
            {
                std::lock_guard lock(m_lock);
                m_ahead.push_back(std::move(ahead));
            }
            m_changed.notify_one();
        }
        std::unique_lock lock(m_lock);
        if (m_ahead.empty())
            return false;
        // Workers start only once a record is queued, so opening a file alone starts none; they
        // check the queue before they sleep and so miss no earlier notification.
        while (m_workers.size() < size_t(m_decodeThreads))
            m_workers.emplace_back([this] { Decode(); });
        // Only the calling thread removes entries, so the front stays the same during the wait.
        m_changed.wait(lock, [&] { return m_ahead.front()->done; });
        record = std::move(m_ahead.front());
        m_ahead.pop_front();
        if (!record->decoded)
            return false;
    }
    frame.pts = record->frame.pts;
    frame.bmpEx = std::move(record->frame.bmpEx);
    frame.ms.Clear();
    if (durationMs) {
        *durationMs = record->durationMs;
        // Damaged stamps fail the call only when the caller asks for a duration; pts and picture
        // are filled in either way.
        if (record->damagedStamps) {
            LastError = QStringLiteral("The recording's time stamps are damaged");
            return false;
        }
    }
    return true;
}

bool ReadAudioTrailer(const QString& fileName, TAudioTrailer& trailer)
{
    try {
        TFileStream file(fileName, fmOpenRead);
        const int64_t size = file.Size();
        if (size < kAudioTrailerSize)
            return false;
        file.SetPosition(size - kAudioTrailerSize);
        // A file of 4012 bytes holds 4000 bytes of PCM.
        trailer.DataLength = size - kAudioTrailerSize;
        return ReadLE(file, trailer.SampleFormat) && ReadLE(file, trailer.SampleRate)
               && ReadLE(file, trailer.Channels);
    } catch (const EStreamError&) {
        return false;
    }
}
