// The caller's code inside a run: the frame input's reader, the hook on each picture about to be
// encoded and the hook on each decoded picture.
#include "uPaddedPicture.h"
#include "uThreadedScaler.h"
#include "uTranscodeRun.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <cstring>


void TTranscodeRun::ReadFrameInput(int fileIndex)
{
    TInputFileState& file = m_Files[size_t(fileIndex)];
    const AVCodecParameters* par = file.In->Ctx->streams[0]->codecpar;
    if (m_Canvas.isNull())
        m_Canvas = QImage(par->width, par->height, QImage::Format_BGR888);
    if (m_Canvas.isNull())
        Fail(QStringLiteral("Making the frame input's picture"), AVERROR(ENOMEM));
    // Every picture starts black, so a smaller drawing never shows the one before it.
    m_Canvas.fill(Qt::black);
    if (!m_Task.FrameReader || m_Task.FrameReader(m_Canvas) != 0) {
        if (m_FrameInputCount == 0)
            throw ETranscodeError(QStringLiteral("No frames from the frame input"));
        EndInput(fileIndex);
        return;
    }
    if (m_Canvas.width() != par->width || m_Canvas.height() != par->height || m_Canvas.format() != QImage::Format_BGR888)
        m_Canvas = m_Canvas.convertToFormat(QImage::Format_BGR888).scaled(par->width, par->height);
    // The raw decoder takes rows without padding.
    const int row = par->width * 3;
    const int size = row * par->height;
    AVPacket* packet = m_Packet.get();
    const int made = av_new_packet(packet, size);
    if (made < 0)
        Fail(QStringLiteral("Reading the frame input"), made);
    for (int y = 0; y < par->height; ++y)
        std::memcpy(packet->data + ptrdiff_t(y) * row, m_Canvas.constScanLine(y), size_t(row));
    packet->stream_index = 0;
    packet->pts = packet->dts = m_FrameInputCount++;
    packet->duration = 1;
    packet->flags |= AV_PKT_FLAG_KEY;
    for (auto& ist : m_InputStreams)
        if (ist->File == fileIndex)
            ProcessPacket(*ist, packet);
    av_packet_unref(packet);
}

AVFrame* TTranscodeRun::ApplyOutputHook(TOutputStreamState& ost, AVFrame* picture)
{
    const AVPixelFormat format = AVPixelFormat(picture->format);
    const int w = picture->width, h = picture->height;
    if (!ost.HookToBgr) {
        // The image lives in frame memory, whose padding swscale's whole-group reads and writes need.
        ost.HookToBgr = MakeThreadedScaler(w, h, format, AV_PIX_FMT_BGR24);
        ost.HookFromBgr = MakeThreadedScaler(w, h, AV_PIX_FMT_BGR24, format);
        ost.HookBgr = ff::MakeFrame();
        ost.HookOut = std::make_unique<TPictureRing>(format, w, h);
        if (!ost.HookToBgr || !ost.HookFromBgr || !ost.HookBgr || !PreparePaddedFrame(ost.HookBgr, AV_PIX_FMT_BGR24, w, h))
            throw ETranscodeError(QStringLiteral("The picture hook cannot convert pictures of output stream #0:%1")
                                      .arg(ost.Index));
        ost.HookImage = QImage(ost.HookBgr->data[0], w, h, ost.HookBgr->linesize[0], QImage::Format_BGR888);
    }
    int result = ScaleFrame(ost.HookToBgr.get(), ost.HookBgr.get(), picture);
    if (result < 0)
        Fail(QStringLiteral("Converting a picture for the hook"), result);

    // The image goes to the hook and comes back, never shared, so drawing on it copies nothing.
    TVideoHookFrame hook;
    hook.Bitmap = std::move(ost.HookImage);
    hook.PtsMicroseconds = av_rescale_q(picture->pts, ost.Encoder->time_base, AV_TIME_BASE_Q);
    m_Task.OutputHook(hook);
    QImage drawn = std::move(hook.Bitmap);
    ost.HookImage = QImage(ost.HookBgr->data[0], w, h, ost.HookBgr->linesize[0], QImage::Format_BGR888);
    if (!hook.Update)
        return picture;
    // A hook that copied the image, replaced it or changed its size drew elsewhere: its picture
    // comes back into the frame memory first.
    if (drawn.constBits() != ost.HookBgr->data[0] || drawn.size() != QSize(w, h)
        || drawn.format() != QImage::Format_BGR888) {
        if (drawn.format() != QImage::Format_BGR888 || drawn.size() != QSize(w, h))
            drawn = drawn.convertToFormat(QImage::Format_BGR888).scaled(w, h);
        av_image_copy_plane(ost.HookBgr->data[0], ost.HookBgr->linesize[0], drawn.constBits(),
                            int(drawn.bytesPerLine()), w * 3, h);
    }
    AVFrame* out = nullptr;
    result = ost.HookOut->Next(out);
    if (result >= 0)
        result = ScaleFrame(ost.HookFromBgr.get(), out, ost.HookBgr.get());
    if (result >= 0) {
        // Props are added to what the frame has: the last picture's go first.
        while (out->nb_side_data > 0)
            av_frame_remove_side_data(out, out->side_data[0]->type);
        av_dict_free(&out->metadata);
        result = av_frame_copy_props(out, picture);
    }
    if (result < 0)
        Fail(QStringLiteral("Converting the hook's picture"), result);
    return out;
}

void TTranscodeRun::ApplyDecodedHook(AVFrame* frame)
{
    const int writable = av_frame_make_writable(frame);
    if (writable < 0)
        Fail(QStringLiteral("Making a decoded picture writable"), writable);
    m_Task.DecodedHook(frame);
}
