/*
 * Opens capture devices through FFmpeg and moves their packets from reader threads to the caller
 * through a queue limited by bytes. Open adds a source, FindStreamInfo probes the sources,
 * StartReaders runs one ReadLoop per source, and Next takes items out. The sources must all be
 * open before the readers start, since the threads index m_Sources without a lock. Stop's flag and
 * the caller's cancel flag both reach FFmpeg through the interrupt callback, which lets a blocking
 * call end early.
 */
#include "uCaptureInputs.h"

#include <QDebug>

extern "C" {
#include <libavdevice/avdevice.h>
}

namespace {

// How long a reader waits before asking a non-blocking input again: short beside a frame time,
// long enough that an idle device costs no measurable CPU.
constexpr std::chrono::milliseconds kRetryWait{1};

}  // namespace

void TCapturePacketQueue::Push(int source, ff::Packet packet, const char* mediaType)
{
    {
        std::lock_guard lock(m_Lock);
        // With a limit of 100 bytes and 90 queued, a packet of 10 still fits and one of 11 is
        // dropped; packets already queued stay.
        if (m_Shared.bytes + packet->size <= m_LimitBytes) {
            m_Shared.bytes += packet->size;
            m_Shared.items.push_back({source, std::move(packet), 0});
            m_Ready.notify_one();
            return;
        }
    }
    // Logged after the lock is released, so a slow message handler does not hold up Pop or the
    // other reader.
    qWarning().noquote() << QStringLiteral("Capture buffer full: %1 packet dropped").arg(mediaType);
}

void TCapturePacketQueue::PushEnd(int source, int error)
{
    std::lock_guard lock(m_Lock);
    // End items skip the byte limit, so a full queue cannot swallow the news that an input ended.
    m_Shared.items.push_back({source, nullptr, error});
    m_Ready.notify_one();
}

std::optional<TCaptureItem> TCapturePacketQueue::Pop(std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_Lock);
    if (!m_Ready.wait_for(lock, wait, [this] { return !m_Shared.items.empty(); }))
        return std::nullopt;
    TCaptureItem item = std::move(m_Shared.items.front());
    m_Shared.items.pop_front();
    if (item.Packet)
        m_Shared.bytes -= item.Packet->size;
    return item;
}

TCaptureInputs::TCaptureInputs(const std::atomic<bool>* cancel, qint64 queueLimitBytes)
    : m_Cancel(cancel), m_Queue(queueLimitBytes)
{
    static std::once_flag registered;
    std::call_once(registered, avdevice_register_all);
}

TCaptureInputs::~TCaptureInputs()
{
    // Joins here because the members go next, and destroying a thread that is still joinable
    // terminates the process.
    Stop();
}

int TCaptureInputs::Interrupt(void* opaque)
{
    return static_cast<const TCaptureInputs*>(opaque)->Interrupted() ? 1 : 0;
}

bool TCaptureInputs::Interrupted() const
{
    return m_Stop.load() || (m_Cancel && m_Cancel->load());
}

int TCaptureInputs::Open(const platform::TCaptureInput& mapped)
{
    const std::optional<platform::TCaptureInput> input = platform::ResolveCaptureInput(mapped);
    if (!input) {
        av_log(nullptr, AV_LOG_ERROR, "%s capture device \"%s\" not found\n",
               mapped.Kind == platform::TCaptureKind::Video ? "Video" : "Audio",
               mapped.DeviceName.toUtf8().constData());
        return AVERROR(ENOENT);
    }
    const AVInputFormat* format = av_find_input_format(input->Format.constData());
    if (!format)
        return kCaptureNoInputFormat;
    AVFormatContext* context = avformat_alloc_context();
    if (!context)
        return AVERROR(ENOMEM);
    // Set before the open so that the open itself can be interrupted; the context keeps this
    // object's address for later reads.
    context->interrupt_callback = {&TCaptureInputs::Interrupt, this};
    if (input->NonBlocking)
        context->flags |= AVFMT_FLAG_NONBLOCK;
    ff::Dictionary options;
    for (const auto& [key, value] : input->Options)
        options.Set(key.constData(), value.constData());
    // A failed open frees the context.
    const int ret = avformat_open_input(&context, input->Url.constData(), format, &options);
    if (ret < 0)
        return ret;
    m_Sources.push_back({mapped.Kind, ff::InputFormat(context)});
    return 0;
}

int TCaptureInputs::OpenAll(const platform::TCapturePlan& plan)
{
    for (const auto* input : {&plan.Video, &plan.Audio})
        if (*input)
            if (const int ret = Open(**input); ret < 0)
                return ret;
    return 0;
}

int TCaptureInputs::FindStreamInfo()
{
    for (const TSource& source : m_Sources)
        if (const int ret = avformat_find_stream_info(source.context.get(), nullptr); ret < 0)
            return ret;
    return 0;
}

int TCaptureInputs::CombinedIndex(int source, int stream) const
{
    int index = stream;
    // If source 0 has 2 streams, stream 1 of source 1 gets 2 + 1 = 3.
    for (int i = 0; i < source; ++i)
        index += int(m_Sources[size_t(i)].context->nb_streams);
    return index;
}

void TCaptureInputs::StartReaders()
{
    for (int source = 0; source < Count(); ++source)
        m_Readers.emplace_back(&TCaptureInputs::ReadLoop, this, source);
}

void TCaptureInputs::Stop()
{
    // Must precede the joins, or they could wait forever. The flag is not cleared again, so
    // readers started afterwards would end at once.
    m_Stop = true;
    for (std::thread& reader : m_Readers)
        reader.join();
    m_Readers.clear();
}

void TCaptureInputs::ReadLoop(int source)
{
    AVFormatContext* input = Input(source);
    const char* mediaType = Kind(source) == platform::TCaptureKind::Video ? "video" : "audio";
    while (!Interrupted()) {
        ff::Packet packet = ff::MakePacket();
        if (!packet) {
            m_Queue.PushEnd(source, AVERROR(ENOMEM));
            return;
        }
        const int ret = av_read_frame(input, packet.get());
        if (ret == AVERROR(EAGAIN)) {
            std::this_thread::sleep_for(kRetryWait);
            continue;
        }
        if (ret < 0) {
            // A reader that leaves through the loop condition queues no end item, so after a stop
            // or cancel the consumer cannot count on one.
            m_Queue.PushEnd(source, ret);
            return;
        }
        m_Queue.Push(source, std::move(packet), mediaType);
    }
}
