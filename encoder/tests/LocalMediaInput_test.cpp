// The one opener of outside media: single local files through the demuxers that read nothing
// else, a named demuxer only when it reaches no further file, memory streams under the same rule,
// and a reason that says what a refused file really is.
#include "uLocalMediaInput.h"

#include "TestMedia.h"
#include "TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

class LocalMediaInput : public vtest::TempDirTest {};

// A memory input over bytes, read through custom I/O.
struct TMemoryReader {
    QByteArray bytes;
    qsizetype at = 0;
    // Follows the contract of libavformat's read callback: a short count is fine, but the end has
    // to be reported as AVERROR_EOF, not as 0. The minimum is taken in 64 bits before narrowing to
    // int.
    static int Read(void* opaque, uint8_t* buf, int size)
    {
        auto* self = static_cast<TMemoryReader*>(opaque);
        const int n = int(std::min<qsizetype>(size, self->bytes.size() - self->at));
        if (n <= 0)
            return AVERROR_EOF;
        memcpy(buf, self->bytes.constData() + self->at, size_t(n));
        self->at += n;
        return n;
    }
};

// Returns the result of OpenLocalMediaStream, negative on failure. The reader lives on this stack
// frame, so the context has to be closed before returning.
int OpenFromMemory(const QByteArray& bytes)
{
    TMemoryReader reader{bytes};
    AVFormatContext* ctx = avformat_alloc_context();
    const int bufferSize = 4096;
    auto* buffer = static_cast<uint8_t*>(av_malloc(bufferSize));
    // Read-only, and the last null leaves out a seek callback, so the demuxer gets a forward-only
    // stream.
    AVIOContext* io = avio_alloc_context(buffer, bufferSize, 0, &reader, &TMemoryReader::Read, nullptr, nullptr);
    ctx->pb = io;
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    const int opened = OpenLocalMediaStream(ctx);
    avformat_close_input(&ctx);
    // The buffer is freed through io because libavformat may have replaced the one allocated
    // above. It goes before the context that holds the pointer, and closing the input has freed
    // neither, as the I/O is marked custom.
    av_freep(&io->buffer);
    avio_context_free(&io);
    return opened;
}

TEST_F(LocalMediaInput, SingleFilesOpenAndReachingOnesAreRefused)
{
    vtest::ClipSpec clip;
    clip.duration = 0.2;
    const QString mp4 = vtest::MakeClip(clip);
    clip.container = "h264", clip.audioCodec = "";
    const QString h264 = vtest::MakeClip(clip);
    // The list's target really exists beside it, so a refusal cannot come from a missing file.
    ASSERT_TRUE(QFile::copy(mp4, TempPath("secret.mp4")));
    const QString list = TempPath("list.mp4");
    // The .mp4 name hides a concat script: the content has to decide, not the extension.
    vtest::WriteFile(list, "ffconcat version 1.0\nfile 'secret.mp4'\n");

    const struct {
        const char* what;
        QString path;
        const char* format;  // named demuxer, or null
        bool opens;
    } rows[] = {
        {"an MP4", mp4, nullptr, true},
        {"a raw H.264 stream", h264, nullptr, true},
        {"a raw H.264 stream through its named demuxer", h264, "h264", true},
        {"a concat list", list, nullptr, false},
        {"a concat list through the named concat demuxer", list, "concat", false},
        {"an MP4 through the named HLS demuxer", mp4, "hls", false},
        {"a missing file", TempPath("missing.mp4"), nullptr, false},
    };
    for (const auto& row : rows) {
        ff::InputFormat input;
        // A null format leaves the choice to probing. The MP4 is refused through "hls" although it
        // opens by itself, so the named demuxer is judged too.
        const AVInputFormat* format = row.format ? av_find_input_format(row.format) : nullptr;
        const int opened = OpenLocalMediaInput(row.path, input, format);
        EXPECT_EQ(opened >= 0, row.opens) << row.what;
        EXPECT_EQ(bool(input), row.opens) << row.what;
    }

    EXPECT_GE(OpenFromMemory(vtest::ReadFile(mp4)), 0);
    EXPECT_LT(OpenFromMemory("ffconcat version 1.0\nfile 'secret.mp4'\n"), 0);

    // The message gives the bare file name without its folder, then the detected format.
    EXPECT_EQ(LocalMediaOpenError(list), "\"list.mp4\" is not a single media file but Virtual concatenation script "
                                         "(concat): refused");
    EXPECT_EQ(LocalMediaOpenError(TempPath("missing.mp4")), "Cannot open \"missing.mp4\": no such file");
    EXPECT_EQ(LocalMediaRefusal(mp4), "");
    // For a file that opens there is no reason to add, so the text comes back unchanged.
    EXPECT_EQ(WithLocalMediaRefusal("Failed to open input", mp4), "Failed to open input");
}

}  // namespace
