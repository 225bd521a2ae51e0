#pragma once
// An encoder fed on a thread of its own. The run hands pictures over and takes back the packets
// made so far, so that its work on the next picture (a picture hook's drawing and conversions)
// overlaps the encoding of this one. The encoder is the worker's alone while it runs.

#include "FFmpegHolders.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class TEncodeWorker {
public:
    // Starts the thread on an opened encoder that outlives the worker.
    explicit TEncodeWorker(AVCodecContext* encoder);
    // Stops after the picture being encoded (the rest are dropped) and joins.
    ~TEncodeWorker();
    TEncodeWorker(const TEncodeWorker&) = delete;
    TEncodeWorker& operator=(const TEncodeWorker&) = delete;

    // Hands a new reference to the picture over; null ends the stream. Waits while kDepth
    // pictures are waiting. False once the encoder has failed.
    bool Send(const AVFrame* picture);
    // Moves the packets made so far, in order, onto packets. With wait, first waits until every
    // picture handed over is encoded (after the end: until the encoder is drained). False once the
    // encoder has failed.
    bool Take(std::vector<ff::Packet>& packets, bool wait);

    // The failure: while a picture was going in (else while a packet came out), FFmpeg's code and
    // the last FFmpeg line logged on the worker's thread.
    struct TFailure {
        bool Sending = false;
        int Code = 0;
        QString LastLine;
    };
    const TFailure& Failure() const { return m_Failure; }

    static constexpr size_t kDepth = 2;

private:
    void Run();
    bool Encode(AVFrame* picture, bool end, AVPacket* packet);

    AVCodecContext* m_Encoder;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<ff::Frame> m_Pictures;  // null: the end
    std::vector<ff::Packet> m_Packets;
    bool m_Busy = false;               // a picture is being encoded
    bool m_Stop = false;
    bool m_Failed = false;
    TFailure m_Failure;
    QStringList m_Lines;               // the worker thread's FFmpeg lines
    std::thread m_Thread;
};
