#pragma once
// The device inputs of one capture call and their reader threads. Linux has no device that
// delivers video and audio together, and one blocking read on one input would starve the other,
// so each input is read on a thread of its own into one queue that the caller's thread drains.
// Opens, stream probing and closing stay on the caller's thread.

#include "CaptureDevices.h"
#include "FFmpegHolders.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// How long the caller's thread waits for a packet before it looks at its cancel flag or clock again.
constexpr std::chrono::milliseconds kCaptureIdleWait{20};

// Answered by Open when the linked libraries lack the input's demuxer.
constexpr int kCaptureNoInputFormat = AVERROR_DEMUXER_NOT_FOUND;

// What a reader hands over: a packet of one input, or (no packet) that input's end or failure.
struct TCaptureItem {
    int Source = -1;
    ff::Packet Packet;
    int Error = 0;
};

// Packets from the readers, bounded in bytes like a device's real-time buffer: a packet that does
// not fit is dropped with a warning, so a slow consumer loses frames instead of memory.
// Thread-safe.
class TCapturePacketQueue {
public:
    explicit TCapturePacketQueue(qint64 limitBytes) : m_LimitBytes(limitBytes) {}
    void Push(int source, ff::Packet packet, const char* mediaType);
    void PushEnd(int source, int error);
    // The next item, or nullopt when none arrived within `wait`.
    std::optional<TCaptureItem> Pop(std::chrono::milliseconds wait);

private:
    struct TShared {
        std::deque<TCaptureItem> items;
        qint64 bytes = 0;
    };
    const qint64 m_LimitBytes;
    std::mutex m_Lock;
    std::condition_variable m_Ready;
    TShared m_Shared;  // only under m_Lock
};

// Opened inputs in the order they were opened; streams are numbered across them as one combined
// input would number them. Used by one caller thread; the readers only read their own input.
class TCaptureInputs {
public:
    // cancel (may be null): the caller's flag, which interrupts opens and reads once set.
    TCaptureInputs(const std::atomic<bool>* cancel, qint64 queueLimitBytes);
    ~TCaptureInputs();
    TCaptureInputs(const TCaptureInputs&) = delete;
    TCaptureInputs& operator=(const TCaptureInputs&) = delete;

    // Resolves the device name and opens it; FFmpeg's code (< 0) on failure, logged through
    // av_log on the calling thread.
    int Open(const platform::TCaptureInput& mapped);
    // Opens the plan's video input, then its audio input; the first failure's code, or 0.
    int OpenAll(const platform::TCapturePlan& plan);
    int FindStreamInfo();
    void StartReaders();
    // Ends and joins the readers; the inputs stay open until destruction.
    void Stop();
    std::optional<TCaptureItem> Next(std::chrono::milliseconds wait) { return m_Queue.Pop(wait); }

    int Count() const { return int(m_Sources.size()); }
    AVFormatContext* Input(int source) const { return m_Sources[size_t(source)].context.get(); }
    platform::TCaptureKind Kind(int source) const { return m_Sources[size_t(source)].kind; }
    // The number of a stream in the combined numbering.
    int CombinedIndex(int source, int stream) const;

private:
    struct TSource {
        platform::TCaptureKind kind;
        ff::InputFormat context;
    };
    static int Interrupt(void* opaque);
    bool Interrupted() const;
    void ReadLoop(int source);

    const std::atomic<bool>* m_Cancel;
    std::atomic<bool> m_Stop{false};
    TCapturePacketQueue m_Queue;
    std::vector<TSource> m_Sources;
    std::vector<std::thread> m_Readers;  // joined by the destructor before the inputs close
};
