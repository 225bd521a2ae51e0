// Captured pictures converted and packed for the video callbacks.
#include "uCapturePicture.h"

#include "uKvEncoder.h"
#include "uPaddedPicture.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cstring>

namespace {

// Bytes after the packed picture that nothing may write: a write past the picture shows here
// instead of in the next allocation.
constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuardValue = 0xA5;

}  // namespace

bool TCapturePictureConverter::Prepare(const AVFrame* frame)
{
    const auto from = AVPixelFormat(frame->format);
    if (m_Prepared && from == m_From && frame->width == m_Width && frame->height == m_Height)
        return m_Ready;
    m_Prepared = true;
    m_Ready = false;
    m_From = from;
    m_Width = frame->width;
    m_Height = frame->height;
    m_To = KvEncoder::CallbackPixelFormat(from);
    m_Sws.reset();
    m_Buffer.reset();
    if (m_To != m_From) {
        m_Sws.reset(sws_getContext(m_Width, m_Height, m_From, m_Width, m_Height, m_To, SWS_BILINEAR, nullptr, nullptr,
                                   nullptr));
        if (!m_Sws)
            return false;
    }
    m_Size = av_image_get_buffer_size(m_To, m_Width, m_Height, 1);
    if (m_Size <= 0)
        return false;
    m_Buffer.reset(static_cast<uint8_t*>(av_malloc(size_t(m_Size) + kGuardBytes)));
    if (!m_Buffer)
        return false;
    std::memset(m_Buffer.get() + m_Size, kGuardValue, kGuardBytes);
    m_Ready = true;
    return true;
}

bool TCapturePictureConverter::Convert(const AVFrame* frame)
{
    const AVFrame* packed = frame;
    if (m_Sws) {
        // swscale writes whole groups of pixels past a row's end: into padded frame memory, whose
        // rows are then packed into the buffer.
        if (!PreparePaddedFrame(m_Scaled, m_To, m_Width, m_Height)
            || sws_scale(m_Sws.get(), frame->data, frame->linesize, 0, m_Height, m_Scaled->data, m_Scaled->linesize)
                   != m_Height)
            return false;
        packed = m_Scaled.get();
    }
    if (av_image_copy_to_buffer(m_Buffer.get(), m_Size, packed->data, packed->linesize, m_To, m_Width, m_Height, 1)
        < 0)
        return false;
    return GuardIntact();
}

bool TCapturePictureConverter::GuardIntact() const
{
    const uint8_t* guard = m_Buffer.get() + m_Size;
    return std::all_of(guard, guard + kGuardBytes, [](uint8_t b) { return b == kGuardValue; });
}
