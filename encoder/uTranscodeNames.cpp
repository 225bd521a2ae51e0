// Name tables of the whole-recording transcodes.
#include "uTranscodeNames.h"

#include <algorithm>
#include <initializer_list>

namespace {

// Both sides of a comparison have to agree: table entries are written in lower case without
// spaces, so " MKV " is found as "mkv", while an entry with a capital letter would never match.
QString Key(const QString& name)
{
    return name.trimmed().toLower();
}

// Several names may lead to one format, so a name can't be recovered from the format it gave.
struct TPixelName {
    const char* name;
    AVPixelFormat format;
    bool containable;  // EncodeFramesEx also finds it inside a longer name
};

// In this order: the containment pass of EncodeFramesEx takes the first entry it finds.
const TPixelName kPixelNames[] = {
    {"nv12", AV_PIX_FMT_NV12, true},
    {"nv21", AV_PIX_FMT_NV21, true},
    {"p010", AV_PIX_FMT_P010LE, true},
    {"p010le", AV_PIX_FMT_P010LE, true},
    {"p016", AV_PIX_FMT_P016LE, false},
    {"p016le", AV_PIX_FMT_P016LE, false},
    {"yuv420p", AV_PIX_FMT_YUV420P, true},
    {"i420", AV_PIX_FMT_YUV420P, true},
    {"iyuv", AV_PIX_FMT_YUV420P, true},
    {"yv12", AV_PIX_FMT_YUV420P, true},
    {"yuv420p10le", AV_PIX_FMT_YUV420P10LE, true},
    {"yuy2", AV_PIX_FMT_YUYV422, true},
    {"yuyv", AV_PIX_FMT_YUYV422, true},
    {"yuyv422", AV_PIX_FMT_YUYV422, true},
    {"uyvy", AV_PIX_FMT_UYVY422, true},
    {"uyvy422", AV_PIX_FMT_UYVY422, true},
    {"hdyc", AV_PIX_FMT_UYVY422, true},
    {"yvyu", AV_PIX_FMT_YVYU422, true},
    {"yuv422p", AV_PIX_FMT_YUV422P, true},
    {"yuv422p10le", AV_PIX_FMT_YUV422P10LE, true},
    {"v210", AV_PIX_FMT_YUV422P10LE, true},
    {"yuv444p", AV_PIX_FMT_YUV444P, true},
    {"yuv444p10le", AV_PIX_FMT_YUV444P10LE, true},
    {"yuv411p", AV_PIX_FMT_YUV411P, true},
    {"y41p", AV_PIX_FMT_YUV411P, true},
    {"rgb24", AV_PIX_FMT_BGR24, true},
    {"rgb", AV_PIX_FMT_BGR24, true},
    {"bitmap", AV_PIX_FMT_BGR24, true},
    {"bmp", AV_PIX_FMT_BGR24, true},
    {"bgr24", AV_PIX_FMT_BGR24, true},
    {"bgr", AV_PIX_FMT_BGR24, true},
    {"rgb24_true", AV_PIX_FMT_RGB24, true},
    {"rgba", AV_PIX_FMT_RGBA, true},
    {"argb", AV_PIX_FMT_RGBA, true},
    {"bgra", AV_PIX_FMT_BGRA, true},
    {"abgr", AV_PIX_FMT_BGRA, true},
    {"rgb48le", AV_PIX_FMT_RGB48LE, false},
    {"rgb48", AV_PIX_FMT_RGB48LE, false},
    {"bgr48le", AV_PIX_FMT_BGR48LE, false},
    {"rgba64le", AV_PIX_FMT_RGBA64LE, false},
    {"gbrp", AV_PIX_FMT_GBRP, true},
    {"gbrp10le", AV_PIX_FMT_GBRP10LE, true},
    {"gbrp16le", AV_PIX_FMT_GBRP16LE, false},
    {"gbrap", AV_PIX_FMT_GBRAP, true},
    {"gray", AV_PIX_FMT_GRAY8, true},
    {"gray8", AV_PIX_FMT_GRAY8, true},
    {"y800", AV_PIX_FMT_GRAY8, false},
    {"y8", AV_PIX_FMT_GRAY8, false},
    {"gray16", AV_PIX_FMT_GRAY16LE, true},
    {"gray16le", AV_PIX_FMT_GRAY16LE, true},
    {"bayer_bggr8", AV_PIX_FMT_BAYER_BGGR8, false},
    {"bayer_rggb8", AV_PIX_FMT_BAYER_RGGB8, false},
    {"bayer_gbrg8", AV_PIX_FMT_BAYER_GBRG8, false},
    {"bayer_grbg8", AV_PIX_FMT_BAYER_GRBG8, false},
    {"bayer_bggr16le", AV_PIX_FMT_BAYER_BGGR16LE, false},
    {"bayer_rggb16le", AV_PIX_FMT_BAYER_RGGB16LE, false},
    {"yuvj420p", AV_PIX_FMT_YUVJ420P, true},
    {"yuvj422p", AV_PIX_FMT_YUVJ422P, true},
    {"yuvj444p", AV_PIX_FMT_YUVJ444P, true},
};

// Entries name a codec, not a particular encoder: "h264" and "libx264" give the same id, and
// whoever needs one certain encoder must keep the name.
struct TCodecName {
    const char* name;
    AVCodecID id;
};

// Searched by whole name only, so the order is free. "hevc" is left out on purpose of this table;
// VideoCodecIdFor adds it on request.
const TCodecName kVideoCodecs[] = {
    {"ffv1", AV_CODEC_ID_FFV1},       {"qtrle", AV_CODEC_ID_QTRLE},   {"mjpeg", AV_CODEC_ID_MJPEG},
    {"huffyuv", AV_CODEC_ID_HUFFYUV}, {"utvideo", AV_CODEC_ID_UTVIDEO}, {"png", AV_CODEC_ID_PNG},
    {"mpeg4", AV_CODEC_ID_MPEG4},     {"vp8", AV_CODEC_ID_VP8},       {"vp9", AV_CODEC_ID_VP9},
    {"prores", AV_CODEC_ID_PRORES},   {"dnxhd", AV_CODEC_ID_DNXHD},   {"h264", AV_CODEC_ID_H264},
    {"libx264", AV_CODEC_ID_H264},
};

// EncodeFramesEx's containment order.
const TCodecName kVideoCodecsLike[] = {
    {"mjpeg", AV_CODEC_ID_MJPEG},     {"ffv1", AV_CODEC_ID_FFV1},       {"huffyuv", AV_CODEC_ID_HUFFYUV},
    {"utvideo", AV_CODEC_ID_UTVIDEO}, {"qtrle", AV_CODEC_ID_QTRLE},     {"png", AV_CODEC_ID_PNG},
    {"mpeg4", AV_CODEC_ID_MPEG4},     {"vp8", AV_CODEC_ID_VP8},         {"vp9", AV_CODEC_ID_VP9},
    {"prores", AV_CODEC_ID_PRORES},   {"dnxhd", AV_CODEC_ID_DNXHD},     {"h264", AV_CODEC_ID_H264},
    {"libx264", AV_CODEC_ID_H264},    {"libopenh264", AV_CODEC_ID_H264}, {"hevc", AV_CODEC_ID_HEVC},
    {"h265", AV_CODEC_ID_HEVC},       {"libx265", AV_CODEC_ID_HEVC},
};

// Searched by containment. "libx264" and "libx265" need entries of their own, because neither
// holds "h264" or "h265" as a substring.
const char* const kEncodedVideoNames[] = {"mjpeg", "ffv1",    "huffyuv", "utvideo", "qtrle",       "png",
                                           "h264",  "hevc",    "h265",    "libx264", "libx265",     "libopenh264",
                                           "mpeg4", "vp8",     "vp9",     "prores",  "dnxhd"};

// Searched by whole name only. A name missing here does not fail: AudioCodecIdFor turns it into
// 16-bit PCM.
const TCodecName kAudioCodecs[] = {
    {"aac", AV_CODEC_ID_AAC},           {"mp3", AV_CODEC_ID_MP3},
    {"mp2", AV_CODEC_ID_MP2},           {"flac", AV_CODEC_ID_FLAC},
    {"opus", AV_CODEC_ID_OPUS},         {"vorbis", AV_CODEC_ID_VORBIS},
    {"ac3", AV_CODEC_ID_AC3},           {"alac", AV_CODEC_ID_ALAC},
    {"pcm_s16le", AV_CODEC_ID_PCM_S16LE}, {"pcm", AV_CODEC_ID_PCM_S16LE},
    {"pcm_s24le", AV_CODEC_ID_PCM_S24LE}, {"pcm_s32le", AV_CODEC_ID_PCM_S32LE},
};

// The key must already have gone through Key. AV_CODEC_ID_NONE is the sign for "not found" that
// the callers test, so no table may hold it as an entry's id.
template <typename Table>
AVCodecID WholeCodec(const Table& table, const QString& key)
{
    for (const auto& entry : table)
        if (key == QLatin1String(entry.name))
            return entry.id;
    return AV_CODEC_ID_NONE;
}

bool OneOf(AVPixelFormat F, std::initializer_list<AVPixelFormat> formats)
{
    return std::find(formats.begin(), formats.end(), F) != formats.end();
}

}  // namespace

QString OutputFormatNameFor(const QString& container)
{
    static const struct {
        const char* name;
        const char* muxer;
    } kTable[] = {{"mp4", "mp4"}, {"mkv", "matroska"}, {"mov", "mov"}, {"avi", "avi"},   {"mxf", "mxf"},
                  {"ts", "mpegts"}, {"flv", "flv"},    {"webm", "webm"}, {"ogv", "ogg"}};
    const QString key = Key(container);
    for (const auto& entry : kTable)
        if (key == QLatin1String(entry.name))
            return QString::fromLatin1(entry.muxer);
    // An unknown container comes back trimmed and in lower case, not as it was given: " WAV "
    // gives "wav", and an empty name stays empty.
    return key;
}

AVCodecID VideoCodecIdFor(const QString& name, bool withHevc)
{
    const QString key = Key(name);
    // Asked before the table, which has no "hevc". Without the flag "hevc" gives AV_CODEC_ID_NONE;
    // "h265" and "libx265" give it with or without the flag.
    if (withHevc && key == QLatin1String("hevc"))
        return AV_CODEC_ID_HEVC;
    return WholeCodec(kVideoCodecs, key);
}

AVCodecID VideoCodecIdLike(const QString& name)
{
    const QString key = Key(name);
    if (const AVCodecID whole = WholeCodec(kVideoCodecsLike, key); whole != AV_CODEC_ID_NONE)
        return whole;
    // Reached only when no whole name fits. "h264_nvenc" contains "h264" and gives H264,
    // "libvpx-vp9" gives VP9. A name holding two entries goes to the one earlier in the table, so
    // moving entries can change results. An empty name contains none and gives AV_CODEC_ID_NONE.
    for (const auto& entry : kVideoCodecsLike)
        if (key.contains(QLatin1String(entry.name)))
            return entry.id;
    return AV_CODEC_ID_NONE;
}

bool IsEncodedVideoName(const QString& name)
{
    // No trimming is needed here, since spaces around a name do not disturb a containment test.
    const QString key = name.toLower();
    return std::any_of(std::begin(kEncodedVideoNames), std::end(kEncodedVideoNames),
                       [&](const char* n) { return key.contains(QLatin1String(n)); });
}

// The format also decides the row order: "rgb24" gives BGR24, which IsBottomUpFormat accepts,
// while "rgb24_true" gives RGB24, which it does not.
AVPixelFormat InputPixelFormatFor(const QString& name)
{
    const QString key = Key(name);
    for (const auto& entry : kPixelNames)
        if (key == QLatin1String(entry.name))
            return entry.format;
    return AV_PIX_FMT_NONE;
}

AVPixelFormat InputPixelFormatLike(const QString& name)
{
    // Whole names first, so "rgba" stays RGBA and "yuv420p10le" keeps its ten bits.
    if (const AVPixelFormat whole = InputPixelFormatFor(name); whole != AV_PIX_FMT_NONE)
        return whole;
    const QString key = Key(name);
    // The first containable entry wins, not the longest. "raw p010le" stops at "p010", which does
    // no harm because "p010le" has the same format. A new short name placed before a longer one
    // takes the longer one's matches too.
    for (const auto& entry : kPixelNames)
        if (entry.containable && key.contains(QLatin1String(entry.name)))
            return entry.format;
    return AV_PIX_FMT_NONE;
}

// The codec name is matched whole after Key. A codec without a branch of its own, such as "h264"
// or an unknown name, gets YUV420P whatever F is.
AVPixelFormat EncoderPixelFormatFor(const QString& codecName, AVPixelFormat F, bool narrowPacked422)
{
    const QString key = Key(codecName);
    if (key == QLatin1String("qtrle"))
        return AV_PIX_FMT_RGB24;
    if (key == QLatin1String("mjpeg"))
        return AV_PIX_FMT_YUVJ422P;
    if (key == QLatin1String("huffyuv") || key == QLatin1String("utvideo")) {
        // RGB input counts as 4:2:2 here, so less of its colour is lost than in 4:2:0. YUV422P10LE
        // gives YUV422P by default but YUV420P when narrowPacked422 is set; NV12 gives YUV420P
        // either way.
        const bool is422 = OneOf(F, {AV_PIX_FMT_YUYV422, AV_PIX_FMT_RGB24, AV_PIX_FMT_BGR24, AV_PIX_FMT_YUV422P,
                                     AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_UYVY422})
                           || (!narrowPacked422 && F == AV_PIX_FMT_YUV422P10LE);
        return is422 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
    }
    // Only the formats named below keep their chroma layout. GBRAP loses its alpha plane in GBRP,
    // and the rest falls to 8-bit YUV420P, YUV420P10LE included, although IsFFV1NativeFormat
    // accepts that one.
    if (key == QLatin1String("ffv1")) {
        if (OneOf(F, {AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_UYVY422}))
            return AV_PIX_FMT_YUV422P;
        if (F == AV_PIX_FMT_YUV444P || F == AV_PIX_FMT_GRAY8 || F == AV_PIX_FMT_GRAY16LE)
            return F;
        if (F == AV_PIX_FMT_GBRP || F == AV_PIX_FMT_GBRAP)
            return AV_PIX_FMT_GBRP;
        return AV_PIX_FMT_YUV420P;
    }
    // Alpha survives for the three input formats listed; the others are fed as RGB24 without it.
    if (key == QLatin1String("png"))
        return OneOf(F, {AV_PIX_FMT_RGBA, AV_PIX_FMT_BGRA, AV_PIX_FMT_GBRAP}) ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    return AV_PIX_FMT_YUV420P;
}

// A plain membership test that EncoderPixelFormatFor does not consult, so a format added here does
// not change what that function returns.
bool IsFFV1NativeFormat(AVPixelFormat F)
{
    return OneOf(F, {AV_PIX_FMT_YUV420P,     AV_PIX_FMT_YUV422P,     AV_PIX_FMT_YUV444P,     AV_PIX_FMT_GRAY8,
                     AV_PIX_FMT_YUVJ420P,    AV_PIX_FMT_YUVJ422P,    AV_PIX_FMT_YUVJ444P,    AV_PIX_FMT_GRAY16LE,
                     AV_PIX_FMT_YUV420P16LE, AV_PIX_FMT_YUV422P16LE, AV_PIX_FMT_YUV444P16LE, AV_PIX_FMT_YUV420P10LE,
                     AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_GBRP,        AV_PIX_FMT_GBRP10LE,
                     AV_PIX_FMT_GBRP16LE,    AV_PIX_FMT_GBRAP,       AV_PIX_FMT_GBRAP16LE,   AV_PIX_FMT_GBRAP10LE,
                     AV_PIX_FMT_GRAY10LE});
}

bool IsBottomUpFormat(AVPixelFormat F)
{
    return F == AV_PIX_FMT_BGR24 || F == AV_PIX_FMT_BGRA || F == AV_PIX_FMT_BGR0;
}

// Rounds up to a multiple of four by adding 3 and clearing the two low bits: width 5 gives 15
// bytes, then 18, then 16; width 4 stays at 12. Whatever is not BGR24 is taken as four bytes per
// pixel, so ask only for formats that IsBottomUpFormat accepts.
int BottomUpStride(AVPixelFormat F, int width)
{
    return F == AV_PIX_FMT_BGR24 ? (width * 3 + 3) & ~3 : width * 4;
}

bool IsMostlyWhite(const uint8_t* buffer, int64_t size, int width, int height)
{
    // Computed in 64 bits, so that the row offsets and the comparison with size below do not
    // overflow an int on large pictures.
    const int64_t stride = (int64_t(width) * 3 + 3) & ~int64_t(3);
    int64_t visited = 0, white = 0;
    // A row is read only when it ends within size, so a short buffer just gives fewer samples. A
    // full 1920x1080 picture has a stride of 5760 and gives 34 rows of 60 pixels, 2040 samples, of
    // which at least 1939 must be white.
    for (int64_t y = 0; y < height && (y + 1) * stride <= size; y += 32) {
        const uint8_t* row = buffer + y * stride;
        for (int x = 0; x < width; x += 32) {
            const uint8_t* p = row + x * 3;
            ++visited;
            // The comparison adds 0 or 1. Only pure 255 in all three bytes counts; 254 in one of
            // them does not.
            white += p[0] == 255 && p[1] == 255 && p[2] == 255;
        }
    }
    // With nothing sampled, as for a zero size or a buffer shorter than one row, the answer is
    // false and the division by zero is avoided.
    return visited > 0 && double(white) / double(visited) > 0.95;
}

AVCodecID AudioCodecIdFor(const QString& name)
{
    const AVCodecID id = WholeCodec(kAudioCodecs, Key(name));
    // The caller never sees AV_CODEC_ID_NONE, and so can't tell an unknown name from "pcm".
    return id == AV_CODEC_ID_NONE ? AV_CODEC_ID_PCM_S16LE : id;
}

// This is a wish, not a promise that the encoder takes it: libopus refuses planar float, and the
// 24- and 32-bit PCM codecs fall to the S16 default here. The result has to be matched with the
// encoder's own list, which is what ChooseSampleFormat is for.
AVSampleFormat AudioSampleFormatFor(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_OPUS:
    case AV_CODEC_ID_VORBIS:
    case AV_CODEC_ID_AC3: return AV_SAMPLE_FMT_FLTP;
    case AV_CODEC_ID_MP3: return AV_SAMPLE_FMT_S16P;
    case AV_CODEC_ID_ALAC: return AV_SAMPLE_FMT_S32P;
    default: return AV_SAMPLE_FMT_S16;
    }
}
