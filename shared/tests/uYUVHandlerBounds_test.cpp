// Frame handler: no conversion reads or writes outside the buffers it is given or allocates.
// libswscale's vector paths work in whole pixel groups and the sanitizers do not see inside it,
// so the sweep runs twice: in a child built without the sanitizers under glibc's malloc checker,
// and here with the caller's buffers placed against a page that may not be touched.
#include "uYUVHandler.h"

#include "YUVTestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>

using namespace yuvtest;

namespace {

// size bytes that end exactly where an inaccessible page begins: a read or write past the end
// faults at once.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t size) : m_size(size)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        m_mapped = (size + page - 1) / page * page + page;
        m_base = static_cast<uint8_t*>(mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(m_base, MAP_FAILED);
        EXPECT_EQ(mprotect(m_base + m_mapped - page, page, PROT_NONE), 0);
    }
    ~GuardedBuffer() { munmap(m_base, m_mapped); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    uint8_t* data() const { return m_base + m_mapped - size_t(sysconf(_SC_PAGESIZE)) - m_size; }
    size_t size() const { return m_size; }

private:
    size_t m_size, m_mapped = 0;
    uint8_t* m_base = nullptr;
};

std::vector<int> SweepWidths()
{
    std::vector<int> widths;
    for (int w = 1; w <= 64; ++w)
        widths.push_back(w);
    for (int w : {200, 426, 1279, 1917})
        widths.push_back(w);
    return widths;
}

const AVPixelFormat kFormats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV422P,
                                  AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV444P,  AV_PIX_FMT_NV12,
                                  AV_PIX_FMT_YUYV422,  AV_PIX_FMT_UYVY422,  AV_PIX_FMT_GRAY8,
                                  AV_PIX_FMT_BGRA,     AV_PIX_FMT_RGB24};

}  // namespace

TEST(YUVHandlerBounds, SweepUnderTheMallocChecker)
{
    auto runProbe = [](const QStringList& arguments, QProcess& probe) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", "libc_malloc_debug.so.0");
        env.insert("MALLOC_CHECK_", "3");
        probe.setProcessEnvironment(env);
        probe.start(VARNHOLT_YUV_MALLOC_PROBE, arguments);
        // A few seconds of work; on a loaded machine it waits its turn for a processor, so the
        // test's own time limit, not a shorter one here, catches a probe that hangs.
        EXPECT_TRUE(probe.waitForFinished(-1));
    };
    // The checker is active: a one-byte overrun of a block aborts the probe.
    QProcess overrun;
    runProbe({"--overrun"}, overrun);
    EXPECT_EQ(overrun.exitStatus(), QProcess::CrashExit) << overrun.readAll().toStdString();

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QProcess sweep;
    runProbe({folder.path()}, sweep);
    const QByteArray output = sweep.readAllStandardOutput();
    const QByteArray errors = sweep.readAllStandardError();
    EXPECT_EQ(sweep.exitStatus(), QProcess::NormalExit) << errors.right(2000).toStdString();
    EXPECT_EQ(sweep.exitCode(), 0) << errors.right(2000).toStdString();
    EXPECT_TRUE(output.contains("failures: 0")) << output.toStdString();
}

TEST(YUVHandlerBounds, CallersBuffersAreReadAndWrittenWithinTheirEnds)
{
    for (const AVPixelFormat format : kFormats)
        for (const int w : SweepWidths())
            for (const int h : {7, 8}) {
                SCOPED_TRACE(QString("%1 %2").arg(Name(format), Size(w, h)).toStdString());
                const int size = TYUVHandler::GetYUVSize(w, h, format);
                GuardedBuffer source{size_t(size)};
                for (int i = 0; i < size; ++i)
                    source.data()[i] = uint8_t(i * 13 + 5);
                // The caller's bitmap, rows exactly as wide as the picture, ends at the guard.
                const int bytesPerLine = (w * 3 + 3) & ~3;
                GuardedBuffer pixels{size_t(bytesPerLine) * h};
                QImage bitmap(pixels.data(), w, h, bytesPerLine, QImage::Format_BGR888);
                ff::Frame wrapped = ff::MakeFrame();
                wrapped->width = w;
                wrapped->height = h;
                wrapped->format = format;
                ASSERT_GE(av_image_fill_arrays(wrapped->data, wrapped->linesize, source.data(), format, w, h, 1), 0);
                TAVPicture picture;
                std::memcpy(picture.data, wrapped->data, sizeof wrapped->data[0] * 4);
                std::memcpy(picture.linesize, wrapped->linesize, sizeof wrapped->linesize[0] * 4);

                TYUVHandler handler;
                const std::vector<std::pair<const char*, std::function<bool()>>> entries = {
                    {"ReadYUV", [&] { return handler.ReadYUV(source.data(), size, w, h, format, bitmap); }},
                    {"DecodeYUV", [&] { return handler.DecodeYUV(source.data(), size, w, h, format, bitmap); }},
                    {"Frame2Bitmap", [&] { return handler.Frame2Bitmap(wrapped.get(), bitmap); }},
                    {"Picture2Bitmap", [&] { return handler.Picture2Bitmap(picture, format, w, h, bitmap); }},
                };
                for (const auto& [name, convert] : entries) {
                    ASSERT_TRUE(convert()) << name;
                    // Converted into the caller's own pixels.
                    EXPECT_EQ(bitmap.constBits(), pixels.data()) << name;
                }
            }
}

TEST(YUVHandlerBounds, NarrowAndOddPicturesMatchFFmpeg)
{
    struct Case {
        AVPixelFormat format;
        int w, h;
        int source = 0, expected = 0;
    };
    std::vector<Case> cases;
    for (const AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_NV12, AV_PIX_FMT_YUYV422})
        for (const auto& [w, h] : {std::pair{1, 7}, std::pair{7, 8}, std::pair{13, 7}, std::pair{30, 8},
                                   std::pair{63, 7}, std::pair{201, 113}})
            cases.push_back({format, w, h});
    FFmpegJobs jobs;
    for (Case& c : cases)
        c.source = jobs.AddSource(c.w, c.h, c.format);
    jobs.Run();
    for (Case& c : cases)
        c.expected = jobs.AddRaw(jobs.Result(c.source), c.format, c.w, c.h, {}, "bgr24");
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1 %2").arg(Name(c.format), Size(c.w, c.h)).toStdString());
        const QByteArray raw = jobs.Result(c.source);
        const QByteArray expected = jobs.Result(c.expected);
        TYUVHandler handler;
        QImage fromBuffer, fromPicture;
        ASSERT_TRUE(handler.ReadYUV(reinterpret_cast<const uint8_t*>(raw.constData()), raw.size(), c.w, c.h,
                                    c.format, fromBuffer));
        EXPECT_TRUE(BitmapRows(fromBuffer) == expected);
        ff::Frame frame = PaddedFrame(raw, c.format, c.w, c.h);
        ASSERT_TRUE(handler.Frame2Bitmap(frame.get(), fromPicture));
        EXPECT_TRUE(BitmapRows(fromPicture) == expected);
    }
}
