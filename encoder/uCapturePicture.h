#pragma once
// Captured pictures in the format handed to the video callbacks (KvEncoder::CallbackPixelFormat),
// in one packed buffer. A picture whose size or format differs from the previous one gets a new
// converter and buffer.

#include "FFmpegHolders.h"

class TCapturePictureConverter {
public:
    // False when no conversion can be made for this picture (it is then not handed out).
    bool Prepare(const AVFrame* frame);
    // False when the picture could not be converted, or something wrote past the packed picture
    // (guard bytes follow it).
    bool Convert(const AVFrame* frame);
    bool GuardIntact() const;

    uint8_t* Data() const { return m_Buffer.get(); }
    int Size() const { return m_Size; }
    AVPixelFormat Format() const { return m_To; }
    int Width() const { return m_Width; }
    int Height() const { return m_Height; }

private:
    bool m_Prepared = false;
    bool m_Ready = false;
    AVPixelFormat m_From = AV_PIX_FMT_NONE;
    AVPixelFormat m_To = AV_PIX_FMT_NONE;
    int m_Width = 0, m_Height = 0, m_Size = 0;
    ff::Sws m_Sws;
    ff::Frame m_Scaled;  // swscale's output, padded
    ff::AvBuffer m_Buffer;
};
