// A full disk is never a success: the joins (their audio packets counted as failed too) and the
// H.264 encoding of pictures into an MP4, whose last pictures, trailer and flush come at the end.
#include "uTFFmpegRemuxer.h"

#include "ConcatTestMedia.h"
#include "PictureTestMedia.h"
#include "RemuxErrorText.h"

#include <QFile>

using namespace vtest;
using namespace concattest;

namespace {

class FullDisk : public TempDirTest {};

TEST_F(FullDisk, JoinsFail)
{
    // Long enough that the muxer's buffer reaches the device while packets are written.
    ClipSpec clip;
    clip.duration = 2;
    const QString in = MakeClip(clip);
    for (Op op : {Op::Simple, Op::Ex, Op::Videos})
        for (const char* ext : {"mp4", "mkv", "ts"}) {
            const std::string what = std::string(Name(op)) + " into " + ext;
            const QString out = TempPath(QString("full-%1-%2.%3").arg(int(op)).arg(ext).arg(ext));
            ASSERT_TRUE(QFile::link("/dev/full", out));
            int64_t failed = -1;
            TFFmpegRemuxer remuxer(out, [&](void*, int64_t, int64_t, int c, const QString& msg) {
                if (msg == "Completed")
                    failed = c;
            });
            for (int i = 0; i < 3; ++i)
                remuxer.AddInput(in, "", "", 0);
            const bool ok = op == Op::Simple ? remuxer.ConcatenateSimple(true, false)
                            : op == Op::Ex   ? remuxer.ConcatenateEx(true, false)
                                             : remuxer.ConcatenateVideos(0);
            EXPECT_FALSE(ok) << what;
            EXPECT_FALSE(remuxer.LastError().isEmpty()) << what;
            // The MP4 muxer meets the device with its header already; the others with the packets.
            if (QString(ext) == "mp4") {
                EXPECT_EQ(remuxer.LastError(), "Failed to write the output file's header") << what;
            } else {
                EXPECT_GT(failed, 0) << what;
                EXPECT_TRUE(remuxer.LastError().startsWith("Failed to write ")) << what;
            }
        }
}

TEST_F(FullDisk, PicturesIntoMp4Fail)
{
    const QString source = MakeClip(BClip("mp4", 0));
    Pictures pictures = DecodePictures(source);
    ASSERT_FALSE(pictures.list.empty());
    TFFmpegRemuxer remuxer;
    TEncodedPackets unused;
    const struct { const char* name; const char* error; } rows[] = {
        {"full.mp4", "Failed to write header"},
        {"full.mkv", "Failed to write trailer"},  // the pictures fit the muxer's buffer
    };
    for (const auto& row : rows) {
        const QString out = TempPath(row.name);
        ASSERT_TRUE(QFile::link("/dev/full", out));
        EXPECT_EQ(RemuxErrorOf([&] { remuxer.EncodeYUVP2MP4(pictures.list, unused, source, "", out, 12); }), row.error);
    }
}

}  // namespace
