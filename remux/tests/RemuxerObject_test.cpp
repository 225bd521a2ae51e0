// The remuxer object: loading, inputs, the codec table, queries on files, muxers and encoders,
// and the stream-backed custom I/O.
#include "uTFFmpegRemuxer.h"

#include "MediaProbe.h"
#include "TestMedia.h"
#include "TestSupport.h"
#include "uMuxerOutput.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>

using namespace vtest;

namespace {

// Carries the tests that need TempPath for their files. The others sit in suites with names of
// their own, because GoogleTest does not allow TEST and TEST_F in one suite.
class RemuxerObject : public TempDirTest {};

TEST(RemuxerTable, EveryListedCodecMapsToItsExtensionAndMuxer)
{
    struct Row {
        AVCodecID id;
        const char* ext;
        const char* muxer;
    };
    // Extension and muxer are separate columns since one does not follow from the other: MP2 is
    // stored as .mp3, ALAC goes into .m4a through the mp4 muxer, and .bin and .ffmeta are written
    // by matroska. AV_CODEC_ID_NONE gets an answer too, .mkv.
    const Row rows[] = {
        {AV_CODEC_ID_MPEG1VIDEO, ".mpg", "mpeg"}, {AV_CODEC_ID_MPEG2VIDEO, ".mpg", "mpeg"},
        {AV_CODEC_ID_MJPEG, ".avi", "avi"}, {AV_CODEC_ID_MSMPEG4V1, ".avi", "avi"},
        {AV_CODEC_ID_MSMPEG4V2, ".avi", "avi"}, {AV_CODEC_ID_MSMPEG4V3, ".avi", "avi"},
        {AV_CODEC_ID_CINEPAK, ".avi", "avi"}, {AV_CODEC_ID_MSVIDEO1, ".avi", "avi"},
        {AV_CODEC_ID_LAGARITH, ".avi", "avi"}, {AV_CODEC_ID_MPEG4, ".mp4", "mp4"},
        {AV_CODEC_ID_H264, ".mp4", "mp4"}, {AV_CODEC_ID_HEVC, ".mp4", "mp4"}, {AV_CODEC_ID_AV1, ".mp4", "mp4"},
        {AV_CODEC_ID_WMV1, ".wmv", "asf"}, {AV_CODEC_ID_WMV2, ".wmv", "asf"}, {AV_CODEC_ID_VC1, ".wmv", "asf"},
        {AV_CODEC_ID_WMV3, ".wmv", "asf"}, {AV_CODEC_ID_WMV3IMAGE, ".wmv", "asf"}, {AV_CODEC_ID_FLV1, ".flv", "flv"},
        {AV_CODEC_ID_QTRLE, ".mov", "mov"}, {AV_CODEC_ID_JPEG2000, ".mov", "mov"}, {AV_CODEC_ID_PRORES, ".mov", "mov"},
        {AV_CODEC_ID_PNG, ".png", "image2"}, {AV_CODEC_ID_BMP, ".bmp", "image2"},
        {AV_CODEC_ID_TIFF, ".tiff", "image2"}, {AV_CODEC_ID_GIF, ".gif", "gif"}, {AV_CODEC_ID_VP8, ".webm", "webm"},
        {AV_CODEC_ID_VP9, ".webm", "webm"}, {AV_CODEC_ID_WEBP, ".webp", "webp"}, {AV_CODEC_ID_VP7, ".mkv", "matroska"},
        {AV_CODEC_ID_MP2, ".mp3", "mp3"}, {AV_CODEC_ID_MP3, ".mp3", "mp3"}, {AV_CODEC_ID_AAC, ".aac", "adts"},
        {AV_CODEC_ID_AAC_LATM, ".aac", "adts"}, {AV_CODEC_ID_AC3, ".ac3", "ac3"}, {AV_CODEC_ID_EAC3, ".ac3", "ac3"},
        {AV_CODEC_ID_VORBIS, ".ogg", "ogg"}, {AV_CODEC_ID_FLAC, ".flac", "flac"}, {AV_CODEC_ID_ALAC, ".m4a", "mp4"},
        {AV_CODEC_ID_OPUS, ".opus", "opus"}, {AV_CODEC_ID_SSA, ".ass", "text"}, {AV_CODEC_ID_ASS, ".ass", "text"},
        {AV_CODEC_ID_MOV_TEXT, ".mp4", "mp4"}, {AV_CODEC_ID_HDMV_PGS_SUBTITLE, ".sup", "m2ts"},
        {AV_CODEC_ID_SRT, ".srt", "text"}, {AV_CODEC_ID_SUBRIP, ".srt", "text"}, {AV_CODEC_ID_WEBVTT, ".vtt", "webvtt"},
        {AV_CODEC_ID_BINTEXT, ".bin", "matroska"}, {AV_CODEC_ID_XBIN, ".bin", "matroska"},
        {AV_CODEC_ID_BIN_DATA, ".bin", "matroska"}, {AV_CODEC_ID_SMPTE_KLV, ".klv", "mpegts"},
        {AV_CODEC_ID_MPEG2TS, ".ts", "mpegts"}, {AV_CODEC_ID_MPEG4SYSTEMS, ".ts", "mpegts"},
        {AV_CODEC_ID_FFMETADATA, ".ffmeta", "matroska"},
        {AV_CODEC_ID_FFV1, ".mkv", "matroska"}, {AV_CODEC_ID_NONE, ".mkv", "matroska"},
    };
    TFFmpegRemuxer remuxer;
    for (const Row& row : rows) {
        // Declared inside the loop so that a call which leaves it unset fails its row instead of
        // passing on the previous row's muxer.
        QString muxer;
        EXPECT_EQ(TFFmpegRemuxer::GetFormatFromCodecID(row.id, muxer), row.ext) << avcodec_get_name(row.id);
        EXPECT_EQ(muxer, row.muxer) << avcodec_get_name(row.id);
        // The member function must agree with the static one, but it also depends on the libraries
        // being loaded; an unloaded object answers with an empty string.
        EXPECT_EQ(remuxer.GetFileExensionFromCodecID(row.id), row.ext);
    }
}

TEST(RemuxerTable, EveryPcmAndAdpcmCodecMapsToWav)
{
    int count = 0;
    void* it = nullptr;
    QSet<int> seen;
    // Passing null starts the walk over libavcodec's descriptors and a null result ends it, so
    // codecs added by a newer FFmpeg are tested without touching this code.
    while (const AVCodecDescriptor* d = avcodec_descriptor_next(static_cast<const AVCodecDescriptor*>(it))) {
        it = const_cast<AVCodecDescriptor*>(d);
        const QByteArray name(d->name);
        if (!name.startsWith("pcm_") && !name.startsWith("adpcm_"))
            continue;
        QString muxer;
        EXPECT_EQ(TFFmpegRemuxer::GetFormatFromCodecID(d->id, muxer), ".wav") << d->name;
        EXPECT_EQ(muxer, "wav") << d->name;
        ++count;
    }
    // Without a lower bound the test would pass when the walk finds nothing, for instance if the
    // name prefixes changed.
    EXPECT_GT(count, 60);
}

TEST(RemuxerTable, TicksPerFrameRoundHalvesToEven)
{
    // Time base ticks divided by the frame rate, rounded to the nearest whole: 12800 / 25 is
    // exactly 512, and 90000 / 29.97 is 3003.003, so 3003.
    EXPECT_EQ(TFFmpegRemuxer::GetTicksPerFrame(12800, 25), 512);
    EXPECT_EQ(TFFmpegRemuxer::GetTicksPerFrame(90000, 29.97), 3003);
    // Exact halves go to the even neighbour: 12.5 gives 12, 10.5 gives 10 and 13.5 gives 14.
    // Rounding halves away from zero, as std::lround does, would give 13 and 11 for the first two.
    EXPECT_EQ(TFFmpegRemuxer::GetTicksPerFrame(25, 2), 12);
    EXPECT_EQ(TFFmpegRemuxer::GetTicksPerFrame(21, 2), 10);
    EXPECT_EQ(TFFmpegRemuxer::GetTicksPerFrame(27, 2), 14);
    EXPECT_EQ(RoundHalfEven(-2.5), -2);
}

TEST_F(RemuxerObject, ExtensionFromInputFiles)
{
    ClipSpec h264;
    h264.width = 160, h264.height = 120, h264.duration = 0.4, h264.audioCodec = "";
    // Copying the first spec keeps its small size, its length and its lack of sound, so the clips
    // differ only in container and video codec.
    ClipSpec ffv1 = h264;
    ffv1.container = "mkv", ffv1.videoCodec = "ffv1";
    ClipSpec aac;
    aac.container = "m4a", aac.videoCodec = "", aac.duration = 0.4;
    ClipSpec wav24 = aac;
    wav24.container = "wav", wav24.audioCodec = "pcm_s24le";
    const QString h264Path = MakeClip(h264), ffv1Path = MakeClip(ffv1), aacPath = MakeClip(aac),
                  wavPath = MakeClip(wav24);

    TFFmpegRemuxer remuxer;
    // The answer follows the codec of the requested stream type and not the file's own name: the
    // .m4a clip gives .aac.
    EXPECT_EQ(remuxer.GetFileExtensionFromInput(h264Path, "", MuxerStreamTypeVideo), ".mp4");
    EXPECT_EQ(remuxer.GetFileExtensionFromInput(h264Path, "mp4", MuxerStreamTypeVideo), ".mp4");
    EXPECT_EQ(remuxer.GetFileExtensionFromInput(ffv1Path, "", MuxerStreamTypeVideo), ".mkv");
    EXPECT_EQ(remuxer.GetFileExtensionFromInput(aacPath, "", MuxerStreamTypeAudio), ".aac");
    EXPECT_EQ(remuxer.GetFileExtensionFromInput(wavPath, "", MuxerStreamTypeAudio), ".wav");
    // No such stream, no such file, no such demuxer.
    EXPECT_EQ(remuxer.GetFileExtensionFromInput(h264Path, "", MuxerStreamTypeAudio), "");
    EXPECT_EQ(remuxer.GetFileExtensionFromInput(wavPath, "", MuxerStreamTypeSubtitle), "");
    EXPECT_EQ(remuxer.GetFileExtensionFromInput(TempPath("missing.mp4"), "", MuxerStreamTypeVideo), "");
    // The file itself is good and opened above without a forced format, so the empty result comes
    // from the unknown demuxer name alone.
    EXPECT_EQ(remuxer.GetFileExtensionFromInput(h264Path, "no-such-demuxer", MuxerStreamTypeVideo), "");
}

TEST(RemuxerQueries, AddInputKeepsParallelListsAndTheBFrameMark)
{
    TFFmpegRemuxer remuxer("out.mp4");
    EXPECT_TRUE(remuxer.Loaded());
    EXPECT_EQ(remuxer.LastError(), "");
    // None of these names refers to a real file: adding an input only records it. The four values
    // are kept at the same index of four lists, which is why an empty format or time base still
    // takes up a place.
    remuxer.AddInput("a.mp4", "", "1/25", 0);
    EXPECT_EQ(remuxer.HasBFrame(), 0);
    remuxer.AddInput("b.mkv", "matroska", "", 2);
    EXPECT_EQ(remuxer.HasBFrame(), 1);
    // The mark is sticky. One input with B-frames sets it to 1, whatever their number, and a later
    // input without any does not clear it.
    remuxer.AddInput("c.ts", "", "1/90000", 0);
    EXPECT_EQ(remuxer.HasBFrame(), 1);
    EXPECT_EQ(remuxer.Inputs(), QStringList({"a.mp4", "b.mkv", "c.ts"}));
    EXPECT_EQ(remuxer.ForceFormats(), QStringList({"", "matroska", ""}));
    EXPECT_EQ(remuxer.TimeBases(), QStringList({"1/25", "", "1/90000"}));
    // Has to be an ASSERT, since the next line reads index 1 and would go past the end of a
    // shorter list.
    ASSERT_EQ(remuxer.InputBFrames()->Count(), 3);
    EXPECT_EQ(remuxer.InputBFrames()->Get(1), 2);
}

// The names the ffmpeg command line lists, from its table output ("  E mp4   MP4 (MPEG-4 Part 14)").
QStringList CommandLineNames(const QString& listing, const QString& flagsPattern)
{
    QStringList names;
    // The flags column, then the name column up to the next blank. flagsPattern is inserted as a
    // regular expression, so a caller may pass a character class such as the one used for the
    // encoders.
    const QRegularExpression line("^\\s*" + flagsPattern + "\\s+(\\S+)\\s");
    bool inTable = false;
    for (const QString& l : QString::fromUtf8(RunFFmpeg({listing}).standardOutput).split('\n')) {
        // Everything above the dashed line is the legend. It must be skipped because its lines
        // look like entries: " V..... = Video" fits the encoder pattern and would yield a codec
        // called "=".
        if (l.trimmed().startsWith("--") || l.trimmed().startsWith("---")) {
            inTable = true;
            continue;
        }
        if (!inTable)
            continue;
        const auto m = line.match(l);
        // One entry can hold several names joined by commas. They are split up because the
        // remuxer's own list is split at commas too, so a joined name would never be found in it.
        if (m.hasMatch())
            for (const QString& n : m.captured(1).split(','))
                names << n;
    }
    return names;
}

TEST(RemuxerQueries, MuxerAndEncoderNamesMatchTheCommandLine)
{
    // The check goes one way: each name the ffmpeg program lists must be known to the remuxer,
    // while extra names on the remuxer's side are accepted. It relies on the program and the
    // linked libraries offering the same muxers and encoders.
    TFFmpegRemuxer remuxer;
    const QStringList muxers = remuxer.GetValidOutputFormats().split(',');
    QStringList cliMuxers = CommandLineNames("-muxers", "E");
    // Output devices come with libavdevice, which the remuxer does not register.
    for (const char* device : {"alsa", "pulse", "sdl", "sdl2", "fbdev", "opengl", "oss", "xv", "v4l2",
                               "video4linux2", "caca", "sndio"})
        cliMuxers.removeAll(device);
    // The loop below passes on an empty list, so a listing that could not be run or parsed has to
    // be caught here.
    ASSERT_GT(cliMuxers.size(), 100);
    for (const QString& name : cliMuxers)
        EXPECT_TRUE(muxers.contains(name)) << name.toStdString();

    const QStringList encoders = remuxer.GetEncodersShort().split(',');
    const QStringList cliEncoders = CommandLineNames("-encoders", "[VASFXBD.]{6}");
    ASSERT_GT(cliEncoders.size(), 100);
    for (const QString& name : cliEncoders)
        EXPECT_TRUE(encoders.contains(name)) << name.toStdString();
    EXPECT_TRUE(encoders.contains("libx264"));

    // The full list holds one "name|long name" entry per line, each ended by CR LF, the last one
    // included. Skipping empty parts drops the piece after that final line end, which keeps the
    // line count equal to the number of short names.
    const QString full = remuxer.GetEncodersFull();
    EXPECT_TRUE(full.endsWith("\r\n"));
    const QStringList lines = full.split("\r\n", Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), encoders.size());
    // Equal counts mean that no line feed stands without its carriage return.
    EXPECT_EQ(full.count('\n'), full.count("\r\n"));
    EXPECT_TRUE(lines.contains("aac|AAC (Advanced Audio Coding)"));
}

TEST(RemuxerQueries, AnObjectWhoseLibrariesDidNotLoadRefusesEverything)
{
    // The last argument creates the object with its libraries not loaded. Two kinds of refusal
    // follow: queries return an empty or null value quietly, while calls that would change the
    // object or write output raise ERemuxError.
    TFFmpegRemuxer remuxer("out.mp4", {}, nullptr, true);
    EXPECT_FALSE(remuxer.Loaded());
    EXPECT_EQ(remuxer.LastError(), "Failed to load DLL");
    EXPECT_EQ(remuxer.InputBFrames(), nullptr);
    EXPECT_EQ(remuxer.GetFileExtensionFromInput("x.mp4", "", MuxerStreamTypeVideo), "");
    EXPECT_EQ(remuxer.GetFileExensionFromCodecID(AV_CODEC_ID_H264), "");
    EXPECT_EQ(remuxer.GetValidOutputFormats(), "");
    EXPECT_EQ(remuxer.GetEncodersFull(), "");
    EXPECT_EQ(remuxer.GetEncodersShort(), "");
    // The return inside the handler is what skips the failure below, so a call that comes back
    // normally is reported. An exception of another type is not caught here and fails the test
    // through GoogleTest.
    auto refuses = [](auto&& call) {
        try {
            call();
        } catch (const ERemuxError& e) {
            EXPECT_EQ(e.Message(), "Failed to load DLL");
            return;
        }
        ADD_FAILURE() << "did not raise";
    };
    refuses([&] { remuxer.AddInput("a", "", "", 1); });
    refuses([&] { remuxer.TempVideoFile2MP4("a.mp4", "a.video", ""); });
    refuses([&] { remuxer.TempVideoFile2MKV("a.mkv", "a.video", ""); });
    refuses([&] { remuxer.TempVideoFile2MOV("a.mov", "a.video", ""); });
    refuses([&] { remuxer.CombineTempFiles("a.mp4", "a.audio", "b.mp4", ""); });
    refuses([&] { remuxer.CombineTempFilesMKV("a.mkv", "a.audio", "b.mkv", ""); });
    refuses([&] { remuxer.GenerateSilentMP3("a.mp3", 1, 128000, 2); });
    refuses([&] { remuxer.GenerateAudioFile("a.wav", 1); });
    refuses([&] { remuxer.GenerateSilentAudio("a.mp4", "a.wav"); });
    refuses([&] { remuxer.GenerateSilentAudio("a.wav", "44100", "16", "2", 1); });
    refuses([&] { remuxer.GenerateSilentRawWav("a.raw", 1.0, 44100, 2, 16); });
    TMemoryStream ms;
    refuses([&] { remuxer.GenerateSilentRawWav(ms, 1.0, 44100, 2, 16); });
    // The refusal has to come before the first byte is written, so the caller's stream is still
    // empty.
    EXPECT_EQ(ms.Size(), 0);
}

// ---- custom I/O ----

TEST(RemuxerStreamIO, ReadAtTheEndAndNearItAndSeekSize)
{
    TMemoryStream ms;
    QByteArray data(100, 'x');
    ms.WriteBuffer(data.constData(), data.size());
    uint8_t buffer[32768];
    // Ten bytes are left of 100 while 32768 are asked for: the first read is short and returns 10.
    // The next one must return AVERROR_EOF, since libavformat does not take 0 from a read callback
    // as the end of the data.
    ms.SetPosition(90);
    EXPECT_EQ(TFFmpegRemuxer::StreamReadPacket(&ms, buffer, sizeof buffer), 10);
    EXPECT_EQ(ms.Position(), 100);
    EXPECT_EQ(TFFmpegRemuxer::StreamReadPacket(&ms, buffer, sizeof buffer), AVERROR_EOF);
    ms.SetPosition(40);
    // AVSEEK_SIZE is a question and not a move: it returns the total of 100 and the position stays
    // at 40. The relative seek that follows depends on this, as 40 + 5 gives 45.
    EXPECT_EQ(TFFmpegRemuxer::StreamSeek(&ms, 0, AVSEEK_SIZE), 100);
    EXPECT_EQ(ms.Position(), 40);
    EXPECT_EQ(TFFmpegRemuxer::StreamSeek(&ms, 5, SEEK_CUR), 45);
    // Counted from the end: 100 - 10 is 90.
    EXPECT_EQ(TFFmpegRemuxer::StreamSeek(&ms, -10, SEEK_END), 90);
    EXPECT_EQ(TFFmpegRemuxer::StreamSeek(&ms, 3, SEEK_SET), 3);
    // 7 is no known seek origin. The call returns an error and leaves the position at the 3 set
    // just before.
    EXPECT_EQ(TFFmpegRemuxer::StreamSeek(&ms, 3, 7), AVERROR(EINVAL));
    EXPECT_EQ(ms.Position(), 3);
}

// Remuxes every packet of input (read from a memory stream when inMemory is given) into output
// (a memory stream when outMemory is given, else the file outPath). False when a write failed.
bool CopyPackets(const QString& inPath, TMemoryStream* inMemory, const QString& outPath, TStream* outStream)
{
    // Declared before the format context's holder so that it is destroyed after it: the demuxer
    // must not outlive the I/O it reads through. outIO and output keep the same order.
    ff::IOContext inIO;
    // Allocated by hand because a custom I/O context has to be attached before the input is
    // opened. When opening fails, avformat_open_input frees this context itself, so the error path
    // has nothing to release.
    AVFormatContext* raw = avformat_alloc_context();
    if (inMemory) {
        inMemory->SetPosition(0);
        inIO = TFFmpegRemuxer::AttachStream(raw, *inMemory, false);
    }
    if (avformat_open_input(&raw, inMemory ? nullptr : inPath.toUtf8().constData(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "open input";
        return false;
    }
    ff::InputFormat input(raw);
    EXPECT_GE(avformat_find_stream_info(input.get(), nullptr), 0);
    AVFormatContext* rawOut = nullptr;
    // The muxer is named outright, since an output in memory has no file name to guess it from.
    avformat_alloc_output_context2(&rawOut, nullptr, "mp4", outStream ? nullptr : outPath.toUtf8().constData());
    ff::IOContext outIO;
    ff::OutputFormat output(rawOut);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* st = avformat_new_stream(output.get(), nullptr);
        avcodec_parameters_copy(st->codecpar, input->streams[i]->codecpar);
        // A tag belongs to the container it was read from, and the new muxer may reject it. Zero
        // lets the muxer choose its own.
        st->codecpar->codec_tag = 0;
        st->time_base = input->streams[i]->time_base;
    }
    // The output must be attached before the header is written, because writing the header already
    // sends bytes to it.
    if (outStream)
        outIO = TFFmpegRemuxer::AttachStream(output.get(), *outStream, true);
    else
        EXPECT_GE(OpenMuxerFile(output.get(), outPath), 0);
    if (avformat_write_header(output.get(), nullptr) < 0)
        return false;
    ff::Packet pkt = ff::MakePacket();
    bool ok = true;
    while (av_read_frame(input.get(), pkt.get()) >= 0) {
        // The time base set above is only a wish: avformat_write_header may replace it. The stamps
        // are therefore converted to the value the output stream holds now.
        av_packet_rescale_ts(pkt.get(), input->streams[pkt->stream_index]->time_base,
                             output->streams[pkt->stream_index]->time_base);
        // This call takes over the packet's reference and leaves it blank, on failure too, so the
        // loop needs no unref before the next read.
        if (av_interleaved_write_frame(output.get(), pkt.get()) < 0)
            ok = false;
    }
    if (av_write_trailer(output.get()) < 0)
        ok = false;
    // Small writes only reach the I/O buffer and seem to succeed. The flush pushes them to the
    // stream, and a failure then shows in the context's error field.
    if (output->pb) {
        avio_flush(output->pb);
        if (output->pb->error < 0)
            ok = false;
    }
    // FinishMuxerFile stands on the left of && so that it runs even when an earlier write failed.
    if (!outStream)
        ok = FinishMuxerFile(output.get(), false) && ok;
    return ok;
}

TEST_F(RemuxerObject, AnMp4ReadFromAndWrittenToMemoryStreams)
{
    ClipSpec clipSpec;
    clipSpec.width = 160, clipSpec.height = 120, clipSpec.duration = 0.5;
    const QString clip = MakeClip(clipSpec);
    // One loaded stream serves both copies, because CopyPackets moves it back to the start each
    // time.
    TMemoryStream in;
    in.LoadFromFile(clip);

    const QString viaFile = TempPath("file.mp4");
    ASSERT_TRUE(CopyPackets(clip, &in, viaFile, nullptr));
    TMemoryStream out;
    ASSERT_TRUE(CopyPackets(clip, &in, "", &out));
    const QString viaMemory = TempPath("memory.mp4");
    out.SaveToFile(viaMemory);

    const ProbedFile a = ProbeFile(viaFile), b = ProbeFile(viaMemory), source = ProbeFile(clip);
    // Equal counts against the source show that no packet was lost; the loop then compares the two
    // outputs with each other and names the first packets that differ. The byte comparison at the
    // end is the strictest check, covering headers and index as well.
    ASSERT_EQ(a.packets.size(), source.packets.size());
    ASSERT_EQ(b.packets.size(), a.packets.size());
    for (size_t i = 0; i < a.packets.size(); ++i) {
        EXPECT_EQ(b.packets[i].md5, a.packets[i].md5) << i;
        EXPECT_EQ(b.packets[i].pts, a.packets[i].pts) << i;
    }
    EXPECT_EQ(ReadFile(viaFile), ReadFile(viaMemory));
}

// A stream whose writes fail, like a file on a full disk.
class TFullStream : public TMemoryStream {
public:
    // Raises as a real stream does. The write callback has to turn this into an error code,
    // because an exception must not travel through FFmpeg's C code.
    int64_t Write(const void*, int64_t) override { throw EWriteError("Stream write error"); }
};

TEST_F(RemuxerObject, AFailingStreamWriteFailsTheOperation)
{
    ClipSpec clipSpec;
    clipSpec.width = 160, clipSpec.height = 120, clipSpec.duration = 0.5;
    const QString clip = MakeClip(clipSpec);
    TFullStream full;
    EXPECT_EQ(TFFmpegRemuxer::StreamWritePacket(&full, reinterpret_cast<uint8_t*>(const_cast<char*>("ab")), 2), -1);
    // The failure may surface at the header, at a packet, at the trailer or only at the final
    // flush, depending on when the I/O buffer is emptied. CopyPackets has to report it in each
    // case.
    EXPECT_FALSE(CopyPackets(clip, nullptr, "", &full));
}

}  // namespace
