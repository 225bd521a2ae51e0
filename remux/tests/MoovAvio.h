/*
 * Lets libavformat read a byte vector as if it were a file, with no demuxer opened. The
 * constructor wires two callbacks into an I/O context and attaches that to a bare format context;
 * each later read or seek comes back through the opaque pointer and works on one shared position.
 * That pointer is the object's own address, so the object must stay where it was built while the
 * contexts are in use.
 */
#pragma once
// An input context whose only part is a seekable byte I/O over a buffer, as ParseMOOV needs:
// crafted files reach it without passing a demuxer first.

#include "FFmpegHolders.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vtest {

class BufferInput {
public:
    explicit BufferInput(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes))
    {
        const int size = 4096;
        auto* buffer = static_cast<uint8_t*>(av_malloc(size));
        m_io.reset(avio_alloc_context(buffer, size, 0, this, &Read, nullptr, &Seek));
        m_ctx = avformat_alloc_context();
        m_ctx->pb = m_io.get();
    }
    // Frees only the format context, which leaves a caller-supplied pb alone; m_io is destroyed
    // after this body, so pb outlives its user.
    ~BufferInput() { avformat_free_context(m_ctx); }
    AVFormatContext* Context() { return m_ctx; }
    AVIOContext* IO() { return m_io.get(); }

private:
    static int Read(void* opaque, uint8_t* buf, int size)
    {
        auto* self = static_cast<BufferInput*>(opaque);
        const int64_t left = static_cast<int64_t>(self->m_bytes.size()) - self->m_pos;
        if (left <= 0)
            return AVERROR_EOF;
        const int n = static_cast<int>(std::min<int64_t>(left, size));
        std::memcpy(buf, self->m_bytes.data() + self->m_pos, static_cast<size_t>(n));
        self->m_pos += n;
        return n;
    }
    static int64_t Seek(void* opaque, int64_t offset, int whence)
    {
        auto* self = static_cast<BufferInput*>(opaque);
        const int64_t size = static_cast<int64_t>(self->m_bytes.size());
        if (whence & AVSEEK_SIZE)
            return size;
        whence &= ~AVSEEK_FORCE;
        const int64_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? self->m_pos + offset
                                                                                  : size + offset;
        // A target equal to size is accepted; the next Read then reports end of file.
        if (target < 0 || target > size)
            return AVERROR(EINVAL);
        self->m_pos = target;
        return target;
    }

    std::vector<uint8_t> m_bytes;
    int64_t m_pos = 0;
    ff::IOContext m_io;
    AVFormatContext* m_ctx = nullptr;
};

}  // namespace vtest
