// Software stand-ins for hardware encoders without their device.
#include "uHardwareFallback.h"

#include "FFmpegHolders.h"
#include "uTranscodeOptions.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <map>
#include <mutex>

namespace {

const char* const kHardwareSuffixes[] = {"_nvenc", "_qsv", "_amf", "_vaapi"};
// Preset and tune names the x264 and x265 libraries know; hardware ones ("p7", "hq", "ll") are not.
const QStringList kSoftwarePresets = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                      "medium",    "slow",      "slower",   "veryslow", "placebo"};
const QStringList kSoftwareTunes = {"film", "animation", "grain", "stillimage", "psnr", "ssim",
                                    "fastdecode", "zerolatency"};
// Tested before the software lists, so these names turn into "-qp 0" instead of being dropped as
// unknown presets.
const QStringList kLosslessPresets = {"lossless", "losslesshp"};

// Whether the encoder opens here: hardware encoders are found by trying. Remembered per name,
// as a device does not come and go while the program runs.
bool EncoderOpens(const QString& name)
{
    // Held through the trial opening as well, so two threads asking for the same name do not both
    // try the device.
    static std::mutex mutex;
    static std::map<QString, bool> known;
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = known.find(name);
    if (found != known.end())
        return found->second;
    bool opens = false;
    // A name this FFmpeg build does not contain leaves opens false and is treated like a missing
    // device.
    if (const AVCodec* codec = avcodec_find_encoder_by_name(name.toUtf8().constData())) {
        ff::CodecContext ctx(avcodec_alloc_context3(codec));
        if (ctx) {
            // A small ordinary picture format, needed because avcodec_open2 refuses a video
            // encoder without a size, pixel format and time base; a failure should come from the
            // device, not from these.
            ctx->width = 640;
            ctx->height = 480;
            ctx->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
            ctx->time_base = {1, 25};
            ctx->framerate = {25, 1};
            opens = avcodec_open2(ctx.get(), codec, nullptr) >= 0;
        }
    }
    known[name] = opens;
    return opens;
}

// When the build lacks the encoder, the part before the first underscore is looked up as a codec
// name: "hevc_qsv" gives "hevc".
AVCodecID CodecOfHardwareName(const QString& name)
{
    if (const AVCodec* codec = avcodec_find_encoder_by_name(name.toUtf8().constData()))
        return codec->id;
    const AVCodecDescriptor* desc = avcodec_descriptor_get_by_name(name.section(QLatin1Char('_'), 0, 0).toUtf8().constData());
    return desc ? desc->id : AV_CODEC_ID_NONE;
}

QString SoftwareEncoderFor(AVCodecID id, bool rgb)
{
    if (id == AV_CODEC_ID_H264)
        return rgb ? QStringLiteral("libx264rgb") : QStringLiteral("libx264");
    if (id == AV_CODEC_ID_HEVC)
        return QStringLiteral("libx265");
    void* opaque = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&opaque))
        if (codec->id == id && av_codec_is_encoder(codec) && !(codec->capabilities & AV_CODEC_CAP_HARDWARE)
            && !IsHardwareEncoderName(QString::fromUtf8(codec->name)))
            return QString::fromUtf8(codec->name);
    return {};
}

bool ClassKnows(const AVClass* cls, const QByteArray& name)
{
    // The fake object flag lets av_opt_find search a class through a pointer to it, with no codec
    // context created.
    return cls && av_opt_find(&cls, name.constData(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
}

bool CodecKnows(const char* encoder, const QByteArray& name)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    // An encoder accepts the general options shared by all codecs as well as its private ones, so
    // both classes are searched.
    return ClassKnows(avcodec_get_class(), name) || (codec && ClassKnows(codec->priv_class, name));
}

bool IsCodecOption(const QString& name)
{
    return name == QLatin1String("c") || name == QLatin1String("codec") || name == QLatin1String("vcodec");
}

// The pictures are RGB when "-pix_fmt" names an RGB format.
bool AsksForRgb(const QStringList& args)
{
    for (int i = 0; i + 1 < args.size(); ++i)
        if (args[i].section(QLatin1Char(':'), 0, 0) == QLatin1String("-pix_fmt")) {
            // An unknown format name has no descriptor and so does not count as RGB.
            const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(av_get_pix_fmt(args[i + 1].toUtf8().constData()));
            if (desc && (desc->flags & AV_PIX_FMT_FLAG_RGB))
                return true;
        }
    return false;
}

}  // namespace

bool IsHardwareEncoderName(const QString& name)
{
    for (const char* suffix : kHardwareSuffixes)
        if (name.endsWith(QLatin1String(suffix)))
            return true;
    return false;
}

QStringList ApplyHardwareFallback(const QStringList& args, QString* note)
{
    // Which hardware encoders are replaced, and by what.
    QString hardware, software;
    // The bound keeps args[i + 1] valid when a codec option comes last without a value. The search
    // ends at the first encoder to replace.
    for (int i = 0; i + 1 < args.size(); ++i) {
        const QString name = args[i].mid(1).section(QLatin1Char(':'), 0, 0);
        if (args[i].startsWith(QLatin1Char('-')) && IsCodecOption(name) && IsHardwareEncoderName(args[i + 1])
            && !EncoderOpens(args[i + 1])) {
            hardware = args[i + 1];
            // With "-pix_fmt rgb24" anywhere in the arguments, h264_nvenc becomes libx264rgb,
            // otherwise libx264.
            software = SoftwareEncoderFor(CodecOfHardwareName(hardware), AsksForRgb(args));
            break;
        }
    }
    // Also covers a codec with no software encoder: the arguments go back unchanged and note is
    // not touched.
    if (hardware.isEmpty() || software.isEmpty())
        return args;

    const QByteArray hw = hardware.toUtf8(), sw = software.toUtf8();
    // Null when the build lacks the encoder. Its private options cannot be recognised then, and
    // only the preset and tune rules below still drop anything.
    const AVCodec* hwCodec = avcodec_find_encoder_by_name(hw.constData());
    QStringList out, changes;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        const QString whole = arg.mid(1);
        const QString name = whole.section(QLatin1Char(':'), 0, 0);
        bool takesValue = true;
        const bool own = IsOwnOutputOption(name, takesValue);
        const QString value = takesValue && i + 1 < args.size() ? args[i + 1] : QString();
        if (!arg.startsWith(QLatin1Char('-')) || own) {
            out << arg;
            if (own && takesValue && i + 1 < args.size())
                out << (IsCodecOption(name) && value == hardware ? software : value);
            // Steps over a value already copied: "-c:v h264_nvenc" moves on by two arguments,
            // "-an" by one.
            i += own && takesValue ? 1 : 0;
            continue;
        }
        // Options outside the program's own table are taken to have a value, so the next argument
        // is consumed whether the pair is kept, changed or dropped.
        ++i;
        const QByteArray n = name.toUtf8();
        if ((name == QLatin1String("preset") || name == QLatin1String("tune")) && kLosslessPresets.contains(value)) {
            out << QStringLiteral("-qp") << QStringLiteral("0");
            changes << QStringLiteral("-%1 %2 becomes -qp 0").arg(whole, value);
        } else if ((name == QLatin1String("preset") && !kSoftwarePresets.contains(value))
                   || (name == QLatin1String("tune") && !kSoftwareTunes.contains(value))
                   || (hwCodec && ClassKnows(hwCodec->priv_class, n) && !CodecKnows(sw.constData(), n))) {
            // For hevc_nvenc, "-preset p7" ends here because p7 is no software preset, and "-cq
            // 20" because the hardware class knows cq and libx265 does not. An option neither
            // encoder knows is kept.
            changes << QStringLiteral("-%1 %2 dropped").arg(whole, value);
        } else {
            out << arg << value;
        }
    }
    // For "-c:v h264_nvenc -preset losslesshp" the note reads "Encoder h264_nvenc cannot be opened
    // here: using libx264 (-preset losslesshp becomes -qp 0)".
    if (note) {
        *note = QStringLiteral("Encoder %1 cannot be opened here: using %2").arg(hardware, software);
        if (!changes.isEmpty())
            *note += QStringLiteral(" (") + changes.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    return out;
}
