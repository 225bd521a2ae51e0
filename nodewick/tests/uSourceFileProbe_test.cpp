#include "uSourceFile.h"

#include "FFmpegHolders.h"
#include "FileNameBytes.h"
#include "TestMedia.h"
#include "TestSupport.h"
#include "uCommonLibs.h"
#include "uLocalMediaInput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <cmath>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

vtest::ClipSpec TitledMp4()
{
    vtest::ClipSpec spec;
    spec.extraArgs = {"-metadata", "title=<b>x</b>"};
    return spec;
}

vtest::ClipSpec RawH264()
{
    vtest::ClipSpec spec;
    spec.container = "h264";
    spec.audioCodec.clear();
    return spec;
}

QStringList Lines(const QString& info)
{
    QStringList lines = info.split("\r\n");
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The information text of a file opened as a source is opened.
QString InfoOf(const QString& path)
{
    ff::InputFormat input;
    EXPECT_EQ(OpenLocalMediaInput(path, input, nullptr, SourceDemuxers()), 0) << path.toStdString();
    if (!input)
        return {};
    EXPECT_GE(avformat_find_stream_info(input.get(), nullptr), 0);
    return GetMediaFileInfo(input.get(), path);
}

// ffprobe's own dump of the file on stderr, without the line that names the input.
QStringList FFprobeDump(const QString& path)
{
    const vtest::ProcessResult probed = vtest::RunProcess("ffprobe", {"-hide_banner", path});
    EXPECT_EQ(probed.exitCode, 0);
    QStringList lines = QString::fromUtf8(probed.standardError).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    EXPECT_FALSE(lines.isEmpty());
    if (!lines.isEmpty()) {
        EXPECT_TRUE(lines.first().startsWith("Input #0, ")) << lines.first().toStdString();
        lines.removeFirst();
    }
    return lines;
}

// A raw H.264 stream that probing does not recognise: a few NAL units of an unspecified type
// before the stream make the H.264 probe give up, while the decoder skips them.
QString HiddenH264(const QString& folder)
{
    const QString path = QDir(folder).filePath("hidden.bin");
    QByteArray data;
    for (int i = 0; i < 64; ++i)
        data += QByteArray::fromHex("0000011f00");
    vtest::WriteFile(path, data + vtest::ReadFile(vtest::MakeClip(RawH264())));
    return path;
}

double Psnr(const QImage& picture, const QByteArray& reference)
{
    const int rowBytes = picture.width() * 3;
    double squares = 0;
    for (int y = 0; y < picture.height(); ++y) {
        const uchar* row = picture.constScanLine(y);
        for (int x = 0; x < rowBytes; ++x) {
            const double d = double(row[x]) - double(uchar(reference[y * rowBytes + x]));
            squares += d * d;
        }
    }
    const double mse = squares / (double(rowBytes) * picture.height());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

class ProbeTest : public vtest::TempDirTest {
protected:
    void TearDown() override { QDir::setCurrent(m_cwd); }
    // Relative names are resolved in the test's folder.
    void WorkInTempFolder() { ASSERT_TRUE(QDir::setCurrent(TempPath())); }

    QString m_cwd = QDir::currentPath();
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The information text

TEST(MediaFileInfoTest, FourHeaderLinesThenFFmpegsDumpInCrLfLines)
{
    const QString path = vtest::MakeClip(TitledMp4());
    ASSERT_FALSE(path.isEmpty());
    const QString info = InfoOf(path);
    const QStringList lines = Lines(info);
    ASSERT_GT(lines.size(), 6);
    EXPECT_EQ(lines[0], "File Name: " + path);
    EXPECT_EQ(lines[1], "Format Name: mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(lines[2], "Format Long Name: QuickTime / MOV");
    EXPECT_EQ(lines[3], "File Size: " + QString::number(QFileInfo(path).size()));
    EXPECT_TRUE(info.endsWith("\r\n"));
    EXPECT_EQ(info.count("\r\n"), info.count('\n'));
    EXPECT_EQ(info.count('\r'), info.count('\n'));
    // Outside text stays as it is: later readers escape it for their own output.
    EXPECT_TRUE(lines.contains("    title           : <b>x</b>")) << info.toStdString();
}

TEST(MediaFileInfoTest, DumpLinesEqualFFprobesForEveryKind)
{
    vtest::ClipSpec mkv;
    mkv.container = "mkv";
    vtest::ClipSpec wav;
    wav.container = "wav";
    wav.videoCodec.clear();
    wav.audioCodec = "pcm_s16le";
    for (const vtest::ClipSpec& spec : {TitledMp4(), mkv, wav, RawH264()}) {
        const QString path = vtest::MakeClip(spec);
        ASSERT_FALSE(path.isEmpty());
        SCOPED_TRACE(path.toStdString());
        const QStringList lines = Lines(InfoOf(path));
        ASSERT_GT(lines.size(), 4);
        const QStringList expected = FFprobeDump(path);
        EXPECT_EQ(lines.mid(4), expected);
        EXPECT_TRUE(lines.mid(4).filter("Stream #0:0").size() == 1);
    }
}

TEST(MediaFileInfoTest, AnotherThreadsLinesStayOut)
{
    const QString path = vtest::MakeClip(vtest::ClipSpec{});
    ASSERT_FALSE(path.isEmpty());
    ff::InputFormat input;
    ASSERT_EQ(OpenLocalMediaInput(path, input, nullptr, SourceDemuxers()), 0);
    ASSERT_GE(avformat_find_stream_info(input.get(), nullptr), 0);
    const QString alone = GetMediaFileInfo(input.get(), path);

    // The other thread's lines are below the level stderr shows, so the run stays quiet; a
    // capture takes its own thread's lines whatever that level.
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_WARNING);
    std::atomic<bool> done{false};
    std::atomic<int> logged{0};
    std::thread other([&] {
        while (!done) {
            av_log(nullptr, AV_LOG_INFO, "other thread %d\n", logged.load());
            av_log(nullptr, AV_LOG_ERROR, "%s", "");
            ++logged;
        }
    });
    while (logged < 10)
        std::this_thread::yield();
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(GetMediaFileInfo(input.get(), path), alone);
    done = true;
    other.join();
    av_log_set_level(level);
    EXPECT_FALSE(alone.contains("other thread"));
    EXPECT_GT(logged, 10);
}

// ---------------------------------------------------------------------------------------------
// The probe

TEST_F(ProbeTest, Mp4OpensWithItsFirstPicture)
{
    const QString path = vtest::MakeClip(vtest::ClipSpec{});
    ASSERT_FALSE(path.isEmpty());
    QString forced = "x", info;
    QImage picture;
    ASSERT_TRUE(ProbeMediaFile(path, forced, info, picture));
    EXPECT_EQ(forced, "");
    EXPECT_EQ(info, InfoOf(path));
    ASSERT_EQ(picture.size(), QSize(320, 240));
    EXPECT_EQ(picture.format(), QImage::Format_BGR888);
    const vtest::ProcessResult reference =
        vtest::RunFFmpeg({"-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
    ASSERT_EQ(reference.exitCode, 0);
    ASSERT_EQ(reference.standardOutput.size(), 320 * 240 * 3);
    EXPECT_GE(Psnr(picture, reference.standardOutput), 45.0);
}

TEST_F(ProbeTest, RawH264ThatProbingMissesOpensAsH264)
{
    const QString path = HiddenH264(TempPath());
    // The stream is hidden from FFmpeg's probing, not damaged.
    EXPECT_NE(vtest::RunFFprobe({path}).exitCode, 0);
    EXPECT_EQ(vtest::RunFFprobe({"-f", "h264", path}).exitCode, 0);
    QString forced, info;
    QImage picture;
    ASSERT_TRUE(ProbeMediaFile(path, forced, info, picture));
    EXPECT_EQ(forced, "h264");
    EXPECT_EQ(picture.size(), QSize(320, 240));
    const QStringList lines = Lines(info);
    EXPECT_EQ(lines.value(1), "Format Name: h264");
    TSourceFile source;
    source.SetFileInfo(info);
    EXPECT_EQ(source.DurationString(), "N/A");
    EXPECT_EQ(source.GetStreamType(0), "video");
    EXPECT_EQ(source.GetFrameRate(), "25");
}

TEST_F(ProbeTest, TableOfInputs)
{
    const QString clip = vtest::MakeClip(vtest::ClipSpec{});
    vtest::ClipSpec mp3;
    mp3.container = "mp3";
    mp3.videoCodec.clear();
    mp3.audioCodec = "libmp3lame";
    const QString song = vtest::MakeClip(mp3);
    ASSERT_FALSE(clip.isEmpty() || song.isEmpty());
    WorkInTempFolder();
    QFile::copy(clip, "a.mp4");
    QFile::copy(clip, "b.mp4");
    QFile::copy(clip, "-i.mp4");
    QFile::copy(clip, "two\nlines.mp4");
    vtest::WriteFile("notes.txt", "Case notes, written by hand.\nSecond line.\n");
    vtest::WriteFile("list.m3u8", ("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + clip
                                   + "\n#EXTINF:1.0,\na.mp4\n#EXT-X-ENDLIST\n").toUtf8());
    vtest::WriteFile("playlist.mp4", "#EXTM3U\n#EXTINF:1.0,\na.mp4\n#EXT-X-ENDLIST\n");
    vtest::WriteFile("list.ffconcat", "ffconcat version 1.0\nfile a.mp4\nfile b.mp4\n");
    vtest::WriteFile("concat.mp4", "ffconcat version 1.0\nfile a.mp4\n");
    vtest::WriteFile("empty.mp4", "");
    // A name in Latin-1, as evidence from older systems brings them.
    const QString latin1 = FileNameFromBytes(QByteArray("caf\xe9.mp4"));
    ASSERT_TRUE(QFile::copy(clip, "latin.mp4"));
    ASSERT_EQ(::rename("latin.mp4", FileNameToBytes(latin1).constData()), 0);

    struct {
        QString path;
        bool opens;
        QSize size;
    } const rows[] = {
        {clip, true, {320, 240}},
        {song, true, {1, 1}},
        {"notes.txt", false, {}},
        {"list.m3u8", false, {}},
        {"playlist.mp4", false, {}},
        {"list.ffconcat", false, {}},
        {"concat.mp4", false, {}},
        {"concat:a.mp4|b.mp4", false, {}},
        {"file:a.mp4", false, {}},
        {"empty.mp4", false, {}},
        {"missing.mp4", false, {}},
        {"", false, {}},
        {"-i.mp4", true, {320, 240}},
        {"two\nlines.mp4", true, {320, 240}},
        {TempPath("-i.mp4"), true, {320, 240}},
        {latin1, true, {320, 240}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        QString forced, info;
        QImage picture;
        EXPECT_EQ(ProbeMediaFile(row.path, forced, info, picture), row.opens);
        if (row.opens) {
            EXPECT_EQ(forced, "");
            EXPECT_EQ(picture.size(), row.size);
            EXPECT_TRUE(info.startsWith("File Name: " + row.path + "\r\n"));
            // The dump's line that names the input is left out whole.
            EXPECT_FALSE(info.contains("':")) << info.toStdString();
            if (row.size == QSize(1, 1)) {
                EXPECT_EQ(picture.pixel(0, 0), qRgb(0, 0, 0));
            }
        }
    }
    // The temporary folder's clean-up goes through Qt's names, which cannot name this file.
    ::unlink(FileNameToBytes(latin1).constData());
}

TEST_F(ProbeTest, AnAddressReachesNoServer)
{
    // A listening socket on the loopback address: a connection attempt would wait in its queue.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    QString forced, info;
    QImage picture;
    EXPECT_FALSE(ProbeMediaFile(QString("http://127.0.0.1:%1/x.mp4").arg(port), forced, info, picture));
    EXPECT_FALSE(ProbeMediaFile(QString("tcp://127.0.0.1:%1").arg(port), forced, info, picture));
    pollfd waiting{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "a connection arrived";
    ::close(listener);
}

TEST_F(ProbeTest, SourceDemuxersLeaveOutThoseThatReachElsewhere)
{
    const QStringList names = QString::fromLatin1(SourceDemuxers()).split(',');
    for (const char* refused : {"concat", "hls", "dash", "sdp", "rtp", "rtsp", "image2", "lavfi", "imf", "sap"})
        EXPECT_FALSE(names.contains(refused)) << refused;
    for (const char* kept : {"mov", "matroska", "h264", "hevc", "mp3", "wav", "mpegts", "avi", "flv", "image2pipe",
                             "png_pipe", "mpeg", "asf", "mxf", "ogg", "webm_dash_manifest"})
        EXPECT_TRUE(names.contains(kept)) << kept;
}

// Damaged copies of the clips are refused or opened, never read out of bounds (the sanitizers
// watch the parts that are ours).
TEST_F(ProbeTest, DamagedFilesAreHandledSafely)
{
    vtest::ClipSpec small;
    small.width = 64;
    small.height = 48;
    small.duration = 0.4;
    const QByteArray mp4 = vtest::ReadFile(vtest::MakeClip(small));
    small.container = "h264";
    small.audioCodec.clear();
    const QByteArray h264 = vtest::ReadFile(vtest::MakeClip(small));
    ASSERT_FALSE(mp4.isEmpty() || h264.isEmpty());
    QRandomGenerator random(24);
    const QString path = TempPath("damaged.bin");
    int opened = 0;
    for (int round = 0; round < 40; ++round) {
        QByteArray data = round % 2 ? mp4 : h264;
        if (round % 5 == 4) {
            data.truncate(random.bounded(data.size()));
        } else {
            for (int k = 0; k < 1 + round % 8; ++k)
                data[random.bounded(data.size())] = char(random.bounded(256));
        }
        vtest::WriteFile(path, data);
        QString forced, info;
        QImage picture;
        if (ProbeMediaFile(path, forced, info, picture)) {
            ++opened;
            EXPECT_FALSE(picture.isNull());
            EXPECT_TRUE(info.startsWith("File Name: "));
        }
    }
    EXPECT_GT(opened, 0);
}

// First pictures of other encoders, odd sizes and sides below 16, beside ffmpeg's conversion of
// the same first frame through the same scaler setting as the foundation's bitmaps (fast
// bilinear).
TEST_F(ProbeTest, FirstPicturesOfOtherEncodersAndSizes)
{
    struct {
        const char* codec;
        const char* container;
        int width, height;
        const char* pixelFormat;
    } const rows[] = {
        {"ffv1", "mkv", 7, 5, "yuv420p"},          {"ffv1", "mkv", 15, 9, "yuv444p"},
        {"ffv1", "mkv", 2, 2, "yuv420p"},          {"ffv1", "mkv", 33, 17, "yuv422p"},
        {"mpeg4", "avi", 176, 144, "yuv420p"},     {"libvpx-vp9", "webm", 66, 34, "yuv420p"},
        {"mjpeg", "mov", 33, 18, "yuvj422p"},      {"mjpeg", "mov", 33, 17, "yuvj444p"},
        {"libx265", "mp4", 64, 48, "yuv420p"},     {"prores_ks", "mov", 32, 16, "yuv422p10le"},
        {"rawvideo", "avi", 13, 7, "bgr24"},       {"png", "mov", 9, 9, "rgba"},
        {"gif", "gif", 11, 7, "pal8"},             {"libx264", "mkv", 1, 1, "yuv444p"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.codec) + " " + std::to_string(row.width) + "x" + std::to_string(row.height));
        const QString path = vtest::MakeMedia(
            {"-f", "lavfi", "-i",
             QString("testsrc2=size=64x48:rate=10:duration=0.3,scale=%1:%2").arg(row.width).arg(row.height), "-c:v",
             row.codec, "-pix_fmt", row.pixelFormat},
            row.container);
        ASSERT_FALSE(path.isEmpty());
        QString forced, info;
        QImage picture;
        ASSERT_TRUE(ProbeMediaFile(path, forced, info, picture));
        ASSERT_EQ(picture.size(), QSize(row.width, row.height));
        const vtest::ProcessResult reference = vtest::RunFFmpeg({"-i", path, "-frames:v", "1", "-f", "rawvideo",
                                                                 "-pix_fmt", "bgr24", "-"});
        ASSERT_EQ(reference.standardOutput.size(), row.width * row.height * 3);
        EXPECT_GE(Psnr(picture, reference.standardOutput), 45.0);
    }
}
