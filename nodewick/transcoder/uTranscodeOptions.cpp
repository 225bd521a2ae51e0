// Reading the transcoder's options texts by ffmpeg's own rules.
#include "uTranscodeOptions.h"

#include "uCommandText.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

#include <functional>

namespace {

// What an option of the table does with its specifier and value (empty for flags).
using TApplyInput = void (*)(TInputOptions&, const QString& spec, const QString& value);
using TApplyOutput = void (*)(TOutputOptions&, const QString& spec, const QString& value);

// A per-stream option stored under its table name; an alias's own specifier comes first.
template <const char* Name, const char* Spec>
void PerStream(TOutputOptions& o, const QString& spec, const QString& value)
{
    // An empty Spec falls back to the specifier that was typed: "-c:a:1 aac" is stored as c,
    // "a:1", aac, while "-vcodec" stores c with "v". Entries keep the order of the arguments, on
    // which StreamValue relies.
    o.PerStream.push_back({QLatin1String(Name), *Spec ? QLatin1String(Spec) : spec, value});
}

// How a value is checked when it is read, as ffmpeg refuses it.
enum class TCheck { None, Integer, Number, Duration, Rate, Size, PixelFormat };

// One row of the input table. Name has neither the dash nor the specifier, and Apply runs only
// after the value has passed Check.
struct TInputDef {
    const char* Name;
    bool TakesValue;
    TCheck Check;
    TApplyInput Apply;
};

// The same row for output options. FindDef and ParseWith are templates over both row types, so the
// field names must stay alike in the two.
struct TOutputDef {
    const char* Name;
    bool TakesValue;
    TCheck Check;
    TApplyOutput Apply;
};

// These are named arrays because a string literal cannot be a template argument of PerStream. The
// names double as the keys that StreamValue is asked for.
constexpr char kC[] = "c", kFilter[] = "filter", kR[] = "r", kS[] = "s", kPixFmt[] = "pix_fmt", kQ[] = "q",
               kAr[] = "ar", kAc[] = "ac", kFrames[] = "frames", kFpsMode[] = "fps_mode", kNone[] = "",
               kV[] = "v", kA[] = "a", kSub[] = "s";

// For options that are accepted but change nothing, so that a command line containing them still
// parses.
void Nothing(TOutputOptions&, const QString&, const QString&) {}
void NothingIn(TInputOptions&, const QString&, const QString&) {}

// The result of ParseDuration is not looked at: each table row that calls this has
// TCheck::Duration, so the same text has already been parsed once.
int64_t DurationOf(const QString& value)
{
    int64_t us = 0;
    ParseDuration(value, us);
    return us;
}

// ffmpeg's "-b" without a kind means the video bit rate; "-ab" the audio one.
void BitRate(TOutputOptions& o, const QString& spec, const QString& value)
{
    // "-b 2M" is kept as b, "v", 2M and "-b:a 128k" as b, "a", 128k. Both go to Generic rather
    // than PerStream, so they reach the encoder through CodecOptionsFor.
    o.Generic.push_back({QStringLiteral("b"), spec.isEmpty() ? QStringLiteral("v") : spec, value});
}
void AudioBitRate(TOutputOptions& o, const QString&, const QString& value)
{
    o.Generic.push_back({QStringLiteral("b"), QStringLiteral("a"), value});
}

// A row with false takes no value, so the argument after it is read as the next option. Rates,
// sizes and pixel formats are checked here but stored as text. A name without a row goes to the
// generic list if some FFmpeg class knows it.
const TInputDef kInputOptions[] = {
    {"f", true, TCheck::None, [](TInputOptions& o, const QString&, const QString& v) { o.Format = v; }},
    {"input_type", true, TCheck::None, [](TInputOptions& o, const QString&, const QString& v) { o.InputType = v; }},
    {"stream_loop", true, TCheck::Integer,
     [](TInputOptions& o, const QString&, const QString& v) { o.StreamLoop = v.toInt(); }},
    {"ss", true, TCheck::Duration,
     [](TInputOptions& o, const QString&, const QString& v) { o.StartTime = DurationOf(v); }},
    {"t", true, TCheck::Duration,
     [](TInputOptions& o, const QString&, const QString& v) { o.RecordingTime = DurationOf(v); }},
    {"vn", false, TCheck::None, [](TInputOptions& o, const QString&, const QString&) { o.NoVideo = true; }},
    {"an", false, TCheck::None, [](TInputOptions& o, const QString&, const QString&) { o.NoAudio = true; }},
    {"sn", false, TCheck::None, [](TInputOptions& o, const QString&, const QString&) { o.NoSubtitles = true; }},
    {"dn", false, TCheck::None, [](TInputOptions& o, const QString&, const QString&) { o.NoData = true; }},
    {"r", true, TCheck::Rate, [](TInputOptions& o, const QString&, const QString& v) { o.FrameRate = v; }},
    {"s", true, TCheck::Size, [](TInputOptions& o, const QString&, const QString& v) { o.VideoSize = v; }},
    {"pix_fmt", true, TCheck::PixelFormat,
     [](TInputOptions& o, const QString&, const QString& v) { o.PixelFormat = v; }},
    {"y", false, TCheck::None, NothingIn},
    {"hide_banner", false, TCheck::None, NothingIn},
    {"nostdin", false, TCheck::None, NothingIn},
    {"nostats", false, TCheck::None, NothingIn},
};

// Aliases are folded into one stored name: "codec", "vcodec", "acodec" and "scodec" all end up as
// "c", so a later alias can override an earlier one for the same stream. "vsync" is the exception
// beside "fps_mode": it has a field of its own. IsOwnOutputOption reads this table as well, so a
// new row also changes its answer.
const TOutputDef kOutputOptions[] = {
    {"f", true, TCheck::None, [](TOutputOptions& o, const QString&, const QString& v) { o.Format = v; }},
    {"c", true, TCheck::None, PerStream<kC, kNone>},
    {"codec", true, TCheck::None, PerStream<kC, kNone>},
    {"vcodec", true, TCheck::None, PerStream<kC, kV>},
    {"acodec", true, TCheck::None, PerStream<kC, kA>},
    {"scodec", true, TCheck::None, PerStream<kC, kSub>},
    {"filter", true, TCheck::None, PerStream<kFilter, kNone>},
    {"vf", true, TCheck::None, PerStream<kFilter, kV>},
    {"af", true, TCheck::None, PerStream<kFilter, kA>},
    {"map", true, TCheck::None, [](TOutputOptions& o, const QString&, const QString& v) { o.Maps << v; }},
    {"an", false, TCheck::None, [](TOutputOptions& o, const QString&, const QString&) { o.NoAudio = true; }},
    {"vn", false, TCheck::None, [](TOutputOptions& o, const QString&, const QString&) { o.NoVideo = true; }},
    {"sn", false, TCheck::None, [](TOutputOptions& o, const QString&, const QString&) { o.NoSubtitles = true; }},
    {"dn", false, TCheck::None, [](TOutputOptions& o, const QString&, const QString&) { o.NoData = true; }},
    {"r", true, TCheck::Rate, PerStream<kR, kNone>},
    {"s", true, TCheck::Size, PerStream<kS, kNone>},
    {"pix_fmt", true, TCheck::PixelFormat, PerStream<kPixFmt, kNone>},
    {"q", true, TCheck::Number, PerStream<kQ, kNone>},
    {"qscale", true, TCheck::Number, PerStream<kQ, kNone>},
    {"b", true, TCheck::None, BitRate},
    {"ab", true, TCheck::None, AudioBitRate},
    {"ar", true, TCheck::Integer, PerStream<kAr, kNone>},
    {"ac", true, TCheck::Integer, PerStream<kAc, kNone>},
    {"t", true, TCheck::Duration,
     [](TOutputOptions& o, const QString&, const QString& v) { o.RecordingTime = DurationOf(v); }},
    {"frames", true, TCheck::Integer, PerStream<kFrames, kNone>},
    {"vframes", true, TCheck::Integer, PerStream<kFrames, kV>},
    {"aframes", true, TCheck::Integer, PerStream<kFrames, kA>},
    {"shortest", false, TCheck::None, [](TOutputOptions& o, const QString&, const QString&) { o.Shortest = true; }},
    {"vsync", true, TCheck::None, [](TOutputOptions& o, const QString&, const QString& v) { o.VideoSync = v; }},
    {"fps_mode", true, TCheck::None, PerStream<kFpsMode, kNone>},
    {"sws_flags", true, TCheck::None, [](TOutputOptions& o, const QString&, const QString& v) { o.SwsFlags = v; }},
    {"filter_complex", true, TCheck::None, [](TOutputOptions& o, const QString&, const QString& v) { o.FilterComplex << v; }},
    {"lavfi", true, TCheck::None, [](TOutputOptions& o, const QString&, const QString& v) { o.FilterComplex << v; }},
    {"y", false, TCheck::None, Nothing},
    {"hide_banner", false, TCheck::None, Nothing},
    {"nostdin", false, TCheck::None, Nothing},
    {"nostats", false, TCheck::None, Nothing},
};

// The array is taken by reference so that its length is deduced and a new row needs no count. The
// match is exact and case-sensitive; null means that the table has no such option.
template <typename Def, size_t N>
const Def* FindDef(const Def (&table)[N], const QString& name)
{
    for (const Def& def : table)
        if (name == QLatin1String(def.Name))
            return &def;
    return nullptr;
}

// ffmpeg's message for a value it cannot read, '' when the value is fine.
QString CheckValue(TCheck check, const QString& name, const QString& value)
{
    // Kept in a variable because the FFmpeg parsers below receive a pointer into it.
    const QByteArray v = value.toUtf8();
    switch (check) {
    case TCheck::None:
        return {};
    // The whole text must be a decimal number: "25" passes, while "10k" and an empty value are
    // refused.
    case TCheck::Integer: {
        bool ok = false;
        value.toLongLong(&ok);
        return ok ? QString() : QStringLiteral("Expected number for %1 but found: %2").arg(name, value);
    }
    case TCheck::Number: {
        bool ok = false;
        value.toDouble(&ok);
        return ok ? QString() : QStringLiteral("Expected number for %1 but found: %2").arg(name, value);
    }
    case TCheck::Duration: {
        int64_t us = 0;
        return ParseDuration(value, us) ? QString()
                                        : QStringLiteral("Invalid duration specification for %1: %2").arg(name, value);
    }
    case TCheck::Rate: {
        AVRational rate;
        return av_parse_video_rate(&rate, v.constData()) >= 0 ? QString()
                                                               : QStringLiteral("Invalid frame rate value: %1").arg(value);
    }
    case TCheck::Size: {
        int w = 0, h = 0;
        return av_parse_video_size(&w, &h, v.constData()) >= 0 ? QString()
                                                                : QStringLiteral("Invalid frame size: %1.").arg(value);
    }
    case TCheck::PixelFormat:
        return av_get_pix_fmt(v.constData()) != AV_PIX_FMT_NONE
                   ? QString()
                   : QStringLiteral("Unknown pixel format requested: %1.").arg(value);
    }
    return {};
}

// The search runs on a class alone, without an object: with AV_OPT_SEARCH_FAKE_OBJ, FFmpeg takes
// the address of a class pointer in place of a context. By default the child classes are searched
// too, which covers the private options of codecs, formats and the like; passing 0 limits the
// search to the options of the class itself.
bool FindIn(const AVClass* cls, const QByteArray& name, int searchFlags = AV_OPT_SEARCH_CHILDREN)
{
    return av_opt_find(&cls, name.constData(), nullptr, 0, searchFlags | AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

// ffmpeg's fallback: a codec option (also with a kind letter before it), a demuxer or muxer
// option, a scaler or resampler option.
bool KnownToSomeClass(const QString& name)
{
    // This only decides whether a name is accepted at all. Which stream, container or resampler
    // gets the option is settled later by CodecOptionsFor, FormatOptionsFor and
    // ResamplerOptionsFor.
    const QByteArray n = name.toUtf8();
    if (FindIn(avcodec_get_class(), n))
        return true;
    // "vb" is accepted because "b" is a common codec option. Child classes are left out, so a kind
    // letter cannot stand before a private option of one codec; CodecOptionsFor looks up the
    // shortened name in the common class too.
    if (!n.isEmpty() && (n[0] == 'v' || n[0] == 'a' || n[0] == 's') && FindIn(avcodec_get_class(), n.mid(1), 0))
        return true;
    return FindIn(avformat_get_class(), n) || FindIn(sws_get_class(), n) || FindIn(swr_get_class(), n);
}

// Walks the arguments: for each "-name[:spec]" the table entry by name, else the fallback.
bool WalkOptions(const QStringList& args, QString& error,
                 const std::function<const void*(const QString& name, bool& takesValue, TCheck& check)>& find,
                 const std::function<void(const void* def, const QString& spec, const QString& value)>& apply,
                 const std::function<void(const QString& name, const QString& spec, const QString& value)>& generic)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // A lone "-" is refused like a plain word, since no option name would be left after the
        // dash.
        if (arg.size() < 2 || !arg.startsWith(QLatin1Char('-'))) {
            error = QStringLiteral("Unexpected argument '%1'").arg(arg);
            return false;
        }
        const QString whole = arg.mid(1);
        // Only the first colon splits, because a specifier can hold colons itself: "c:a:1" gives
        // the name "c" and the specifier "a:1".
        const int colon = whole.indexOf(QLatin1Char(':'));
        const QString name = colon < 0 ? whole : whole.left(colon);
        const QString spec = colon < 0 ? QString() : whole.mid(colon + 1);
        // These defaults stand for options outside the table: such an option must be followed by a
        // value, which is not checked here.
        bool takesValue = true;
        TCheck check = TCheck::None;
        const void* def = find(name, takesValue, check);
        if (!def && !KnownToSomeClass(name)) {
            error = QStringLiteral("Unrecognized option '%1'").arg(whole);
            return false;
        }
        QString value;
        if (takesValue) {
            if (i + 1 >= args.size()) {
                error = QStringLiteral("Missing argument for option '%1'").arg(whole);
                return false;
            }
            // The value is taken as it stands, even when it begins with a dash, so "-map -0:1"
            // yields "-0:1". Advancing i keeps the loop from reading it as an option.
            value = args[++i];
        }
        if (def) {
            // Checked before it is applied, so a refused value never gets into the options. What
            // earlier arguments set stays there, so a caller should not use the options after a
            // false result.
            error = CheckValue(check, whole, value);
            if (!error.isEmpty())
                return false;
            apply(def, spec, value);
        } else {
            generic(name, spec, value);
        }
    }
    return true;
}

int MatchSpec(AVFormatContext* ctx, AVStream* st, const QString& spec, QString& error)
{
    // An option without a specifier applies to every stream. Otherwise the result is positive for
    // a match, 0 for none and negative for a specifier FFmpeg cannot read; only the last sets
    // error.
    if (spec.isEmpty())
        return 1;
    const int match = avformat_match_stream_specifier(ctx, st, spec.toUtf8().constData());
    if (match < 0)
        error = QStringLiteral("Invalid stream specifier: %1").arg(spec);
    return match;
}

}  // namespace

bool ParseDuration(const QString& text, int64_t& us)
{
    // The final 1 asks for a duration rather than a date. The result is in microseconds: "1.5"
    // gives 1500000 and "00:01:30" gives 90000000.
    return av_parse_time(&us, text.trimmed().toUtf8().constData(), 1) >= 0;
}

namespace {

// Reads arguments by one table into options: the table's own options, the rest kept as generic.
template <typename Def, size_t N, typename Options>
bool ParseWith(const Def (&table)[N], const QStringList& args, Options& options, QString& error)
{
    // Starts from defaults, so nothing from an earlier parse into the same object is left over.
    options = Options();
    return WalkOptions(
        args, error,
        [&table](const QString& name, bool& takesValue, TCheck& check) -> const void* {
            // The row travels through WalkOptions as an untyped pointer, which lets one walker
            // serve both tables. The cast back in the apply callback holds because the pointer can
            // come only from this table.
            const Def* def = FindDef(table, name);
            if (def) {
                takesValue = def->TakesValue;
                check = def->Check;
            }
            return def;
        },
        [&](const void* def, const QString& spec, const QString& value) {
            static_cast<const Def*>(def)->Apply(options, spec, value);
        },
        [&](const QString& name, const QString& spec, const QString& value) {
            // The name has passed KnownToSomeClass by now. It is stored with its specifier still
            // unread, as there is no stream yet to match it against.
            options.Generic.push_back({name, spec, value});
        });
}

}  // namespace

bool ParseInputOptions(const QString& text, TInputOptions& options, QString& error)
{
    return ParseWith(kInputOptions, SplitCommandLine(text), options, error);
}

bool ParseOutputOptions(const QStringList& args, TOutputOptions& options, QString& error)
{
    return ParseWith(kOutputOptions, args, options, error);
}

// name is the stored name, so ask for "c" and not "vcodec". When no option matches the stream the
// result is still true and value is empty; false means a specifier that could not be read.
bool TOutputOptions::StreamValue(const char* name, AVFormatContext* ctx, AVStream* st, QString& value,
                                 QString& error) const
{
    value.clear();
    for (const TOptionValue& option : PerStream) {
        if (option.Name != QLatin1String(name))
            continue;
        const int match = MatchSpec(ctx, st, option.Spec, error);
        if (match < 0)
            return false;
        // There is no early exit, so the last match wins, however specific it is: after "-c:v
        // libx264 -c copy" a video stream gets "copy", while in the reverse order it gets
        // "libx264".
        if (match > 0)
            value = option.Value;
    }
    return true;
}

bool CodecOptionsFor(const std::vector<TOptionValue>& generic, AVFormatContext* ctx, AVStream* st,
                     const AVCodec* codec, ff::Dictionary& out, QString& error)
{
    // Only a muxer context has an oformat, so this tells encoder options from decoder options. The
    // media kind is added below, and av_opt_find then accepts just the options that carry all of
    // these flags.
    int flags = ctx->oformat ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
    char prefix = 0;
    switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        prefix = 'v';
        flags |= AV_OPT_FLAG_VIDEO_PARAM;
        break;
    case AVMEDIA_TYPE_AUDIO:
        prefix = 'a';
        flags |= AV_OPT_FLAG_AUDIO_PARAM;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        prefix = 's';
        flags |= AV_OPT_FLAG_SUBTITLE_PARAM;
        break;
    default:
        break;
    }
    const AVClass* common = avcodec_get_class();
    for (const TOptionValue& option : generic) {
        const int match = MatchSpec(ctx, st, option.Spec, error);
        if (match < 0)
            return false;
        if (match == 0)
            continue;
        const QByteArray name = option.Name.toUtf8();
        const QByteArray value = option.Value.toUtf8();
        // Null when there is no codec or the codec has no private options; the lookup below must
        // skip it in both cases.
        const AVClass* own = codec ? codec->priv_class : nullptr;
        // A name passes unchanged if it is a common option for this direction and kind, if no
        // codec is given to check against, or if it is the codec's own option. Otherwise a leading
        // kind letter may be dropped: "vb" on a video encoder becomes "b", while an audio stream,
        // whose letter is "a", skips it. Names that fit neither way are passed over without an
        // error, as they may be meant for another stream or for the container.
        if (av_opt_find(&common, name.constData(), nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ) || !codec
            || (own && av_opt_find(&own, name.constData(), nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ)))
            out.Set(name.constData(), value.constData());
        else if (name.size() > 1 && name[0] == prefix
                 && av_opt_find(&common, name.constData() + 1, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ))
            out.Set(name.constData() + 1, value.constData());
    }
    return true;
}

void FormatOptionsFor(const std::vector<TOptionValue>& generic, ff::Dictionary& out)
{
    for (const TOptionValue& option : generic) {
        // An option with a specifier is aimed at streams, so it never reaches the container.
        if (!option.Spec.isEmpty())
            continue;
        const QByteArray name = option.Name.toUtf8();
        // The codec classes are not consulted, so a name known to both sides goes to the container
        // here and to the codec through CodecOptionsFor.
        if (FindIn(avformat_get_class(), name))
            out.Set(name.constData(), option.Value.toUtf8().constData());
    }
}

QString ResamplerOptionsFor(const std::vector<TOptionValue>& generic)
{
    QStringList parts;
    for (const TOptionValue& option : generic) {
        const QByteArray name = option.Name.toUtf8();
        // Codec and format options take precedence: a resampler option counts only when neither of
        // those classes has the same name. The parts are joined as "name=value:name=value", and
        // the result is empty when there are none.
        if (option.Spec.isEmpty() && !FindIn(avcodec_get_class(), name) && !FindIn(avformat_get_class(), name)
            && FindIn(swr_get_class(), name))
            parts << option.Name + QLatin1Char('=') + option.Value;
    }
    return parts.join(QLatin1Char(':'));
}

QString JoinCommandLine(const QStringList& args)
{
    QStringList quoted;
    for (const QString& arg : args) {
        // An empty argument has to be quoted as well, or it would vanish between two spaces in the
        // joined line.
        if (!arg.isEmpty() && !arg.contains(QLatin1Char(' ')) && !arg.contains(QLatin1Char('\t'))
            && !arg.contains(QLatin1Char('"'))) {
            quoted << arg;
            continue;
        }
        // Inside quotes a '"' is written '""'; backslashes before it stay as they are.
        QString text = arg;
        // For example, the argument say "hi" becomes "say ""hi""" once the outer quotes are added.
        text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        quoted << QLatin1Char('"') + text + QLatin1Char('"');
    }
    return quoted.join(QLatin1Char(' '));
}

// Expects the bare name, "c" rather than "c:v". takesValue is written only when the name is found,
// so for other options the caller's own preset stays.
bool IsOwnOutputOption(const QString& name, bool& takesValue)
{
    const TOutputDef* def = FindDef(kOutputOptions, name);
    if (def)
        takesValue = def->TakesValue;
    return def != nullptr;
}
