/*
 * Runs an opened encoder on a thread of its own behind a short queue. Send puts picture references
 * into m_Pictures, Run takes them out one at a time for Encode, and Encode appends the packets to
 * m_Packets, from where Take moves them to the caller. One mutex guards the queue, the packets and
 * the state flags, and one condition variable wakes both sides. A failure is final: the thread
 * leaves its loop and later calls return false.
 */
#include "uEncodeWorker.h"

#include "FFmpegLog.h"

TEncodeWorker::TEncodeWorker(AVCodecContext* encoder)
    : m_Encoder(encoder)
{
    m_Thread = std::thread(&TEncodeWorker::Run, this);
}

TEncodeWorker::~TEncodeWorker()
{
    {
        // Set under the mutex, so the worker cannot miss it between testing its condition and
        // falling asleep.
        std::lock_guard lock(m_Mutex);
        m_Stop = true;
    }
    m_Changed.notify_all();
    m_Thread.join();
}

bool TEncodeWorker::Send(const AVFrame* picture)
{
    ff::Frame held;
    if (picture) {
        held.reset(av_frame_clone(picture));
        if (!held) {
            std::lock_guard lock(m_Mutex);
            m_Failed = true;
            m_Failure = {true, AVERROR(ENOMEM), {}};
            return false;
        }
    }
    std::unique_lock lock(m_Mutex);
    // Failure must end this wait too: a worker that has left its loop frees no more places in the
    // queue.
    m_Changed.wait(lock, [&] { return m_Failed || m_Pictures.size() < kDepth; });
    if (m_Failed)
        return false;
    m_Pictures.push_back(std::move(held));
    lock.unlock();
    m_Changed.notify_all();
    return true;
}

bool TEncodeWorker::Take(std::vector<ff::Packet>& packets, bool wait)
{
    std::unique_lock lock(m_Mutex);
    // An empty queue is not enough, as the last picture may still be in the encoder; m_Busy covers
    // that time.
    if (wait)
        m_Changed.wait(lock, [&] { return m_Failed || (m_Pictures.empty() && !m_Busy); });
    for (ff::Packet& packet : m_Packets)
        packets.push_back(std::move(packet));
    m_Packets.clear();
    return !m_Failed;
}

void TEncodeWorker::Run()
{
    SetThreadFFmpegLogLines(&m_Lines);
    ff::Packet packet = ff::MakePacket();
    std::unique_lock lock(m_Mutex);
    for (;;) {
        m_Changed.wait(lock, [&] { return m_Stop || !m_Pictures.empty(); });
        if (m_Stop || m_Failed)
            break;
        ff::Frame picture = std::move(m_Pictures.front());
        m_Pictures.pop_front();
        const bool end = !picture;
        m_Busy = true;
        // Encoding runs unlocked, so Send and Take can go on meanwhile; Encode locks the mutex
        // itself.
        lock.unlock();
        m_Changed.notify_all();
        const bool encoded = packet && Encode(picture.get(), end, packet.get());
        picture.reset();
        lock.lock();
        m_Busy = false;
        if (!encoded)
            m_Failed = true;
        m_Changed.notify_all();
        if (m_Failed)
            break;
    }
    lock.unlock();
    SetThreadFFmpegLogLines(nullptr);
}

bool TEncodeWorker::Encode(AVFrame* picture, bool end, AVPacket* packet)
{
    const auto fail = [&](bool sending, int code) {
        std::lock_guard lock(m_Mutex);
        m_Failure = {sending, code, m_Lines.isEmpty() ? QString() : m_Lines.last()};
        return false;
    };
    const int sent = avcodec_send_frame(m_Encoder, picture);
    // End of file in answer to the end marker means the encoder was already draining, which is no
    // failure.
    if (sent < 0 && !(sent == AVERROR_EOF && end))
        return fail(true, sent);
    for (;;) {
        const int received = avcodec_receive_packet(m_Encoder, packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return true;
        if (received < 0)
            return fail(false, received);
        ff::Packet own = ff::MakePacket();
        if (!own)
            return fail(false, AVERROR(ENOMEM));
        av_packet_move_ref(own.get(), packet);
        std::lock_guard lock(m_Mutex);
        m_Packets.push_back(std::move(own));
        // At 65 lines the oldest 49 go and 16 stay, so the last line is still there for a failure.
        if (m_Lines.size() > 64)
            m_Lines.erase(m_Lines.begin(), m_Lines.end() - 16);
    }
}
