/*
 * Turns the list name of an output into its file type, FFmpeg options and help text by looking it
 * up in a two-level catalogue: a group gives the kind, a preset inside it the options. The other
 * methods manage the lists that own the outputs: Deassign hands an output out, Assign takes one
 * in, and MoveOutput joins the two to carry an output between lists. A name may stand only once in
 * a list, so Add, Assign and MoveOutput look for it before they insert.
 */
#include "uSourceFile.h"

#include "uSourceFileHelp.h"

#include <utility>
#include <vector>

namespace {

// One preset inside a group: the first whose match text the list name contains gives the options.
struct TOutputPreset {
    // One fitting text is enough. Each also has to contain a match text of its group, or Add would
    // not reach the preset.
    QStringList Match;
    QString Params;
    THelpLines Help;  // none for the presets the list does not offer
};

// One kind of output: the first group whose match text the list name contains gives the kind.
struct TOutputGroup {
    QStringList Match;
    QString FileType;
    bool Configured;  // reports need no settings before execution
    // Tried in order. When none fits, the output still gets the group's kind, but no options or
    // help from the catalogue.
    std::vector<TOutputPreset> Presets;
};

// These help lines stand apart from the catalogue because more than one preset uses each of them.
// The bold name repeats the option as the preset's Params spell it, so a change to an option has
// to be made in both places.
const THelpLine kNoAudio{"-an", "writes no audio; only the pictures are produced."};
const THelpLine kNoVideo{"-vn", "writes no video; only the audio is produced."};
const THelpLine kJpegQuality{"-q:v 1", "sets the JPEG quality scale to 1, its best (the largest files)."};
const THelpLine kNumberFromZero{"-start_number 0", "numbers the image files from 0, one file per frame."};
const THelpLine kKeyFramesOnly{"-vsync drop",
                               "passes every kept frame through once and lets the image writer number the "
                               "files afresh, so the frames left out leave no gaps or copies behind."};
// The doubled backslash is C++ escaping: the text itself holds one, as in the Params of the two
// presets that use this filter.
const THelpLine kSelectKeyFrames{"-vf select='eq(pict_type\\,I)'",
                                 "keeps only the intra-coded (I) frames, the pictures stored whole; the "
                                 "backslash keeps the comma inside the filter expression."};
const THelpLine kImageFiles{"-f image2", "writes every kept frame as an image file of its own."};
const THelpLine kFlac{"-c:a flac", "encodes the audio with FLAC, a lossless audio codec."};
const THelpLine kMp3{"-c:a libmp3lame", "encodes the audio as MP3 with the LAME encoder."};
const THelpLine kMp3Rate{"-b:a 192k", "sets the audio bit rate to 192 kbit/s."};
const THelpLine kProbeBanner{"-hide_banner",
                             "leaves FFprobe's copyright banner and build options out of the report; the "
                             "options that follow it say what the report lists."};
const THelpLine kFFmpegBanner{"-hide_banner",
                              "leaves FFmpeg's copyright banner and build options out of the report; the "
                              "options that follow it say which digests are made."};
const THelpLine kMd5{"-hash md5", "makes MD5 digests."};

// Built on the first call and shared by later ones. The order of groups and presets matters, since
// Add stops at the first fit: a name holding both "MP4" and "MP3" becomes a video, because the
// video group stands before the audio group.
const std::vector<TOutputGroup>& OutputCatalogue()
{
    static const std::vector<TOutputGroup> catalogue = {
        {{"Same As Source"}, "Video", false,
         {{{"Same As Source"}, "-c:v copy",
           {{"-c:v copy", "copies the video stream as it is stored, without decoding or encoding it."}}}}},
        {{"AVI", "MOV", "WMV", "MKV", "MP4"}, "Video", false,
         {
             {{"AVI"}, "-c:v ffv1", {}},
             {{"MOV"}, "-c:v qtrle -pix_fmt rgb24 -c:a aac",
              {{"-c:v qtrle", "encodes the video with QuickTime Animation (RLE), a lossless codec."},
               {"-pix_fmt rgb24", "keeps the pictures as 24-bit RGB, which QuickTime Animation stores "
                                  "without loss."},
               {"-c:a aac", "encodes the audio as AAC."}}},
             {{"WMV"}, "-c:v wmv2 -q:v 0 -c:a wmav2 -b:a 192k", {}},
             {{"MKV"}, "-c:v ffv1 -c:a flac",
              {{"-c:v ffv1", "encodes the video with FFV1, a lossless codec made for archiving."}, kFlac}},
             {{"MP4"}, "-c:v mpeg4 -q:v 1 -pix_fmt yuv420p -c:a libmp3lame -b:a 192k",
              {{"-c:v mpeg4", "encodes the video as MPEG-4 Visual, which nearly every player plays."},
               {"-q:v 1", "sets the video quality scale to 1, its best (the largest files)."},
               {"-pix_fmt yuv420p", "stores the pictures as 8-bit YUV 4:2:0, the format players expect."},
               kMp3, kMp3Rate}},
         }},
        {{"BMP", "PNG", "JPG"}, "Image", false,
         {
             {{"BMP (Se", "PNG (Se"}, "-an -start_number 0", {kNoAudio, kNumberFromZero}},
             {{"JPG (Se"}, "-an -q:v 1 -start_number 0", {kNoAudio, kJpegQuality, kNumberFromZero}},
             {{"BMP (I", "PNG (I"}, "-an -vsync drop -vf select='eq(pict_type\\,I)' -f image2",
              {kNoAudio, kKeyFramesOnly, kSelectKeyFrames, kImageFiles}},
             {{"JPG (I"}, "-an -q:v 1 -vsync drop -vf select='eq(pict_type\\,I)' -f image2",
              {kNoAudio, kJpegQuality, kKeyFramesOnly, kSelectKeyFrames, kImageFiles}},
         }},
        {{"FLAC", "WAV", "MP3"}, "Audio", false,
         {
             {{"FLAC"}, "-vn -c:a flac -compression_level 5",
              {kNoVideo, kFlac,
               {"-compression_level 5", "FLAC's usual balance of encoding speed and file size (0 is the "
                                        "fastest, 12 the smallest)."}}},
             {{"WAV"}, "-vn -c:a pcm_s16le -ar 44100",
              {kNoVideo, {"-c:a pcm_s16le", "stores the audio uncompressed as 16-bit PCM."},
               {"-ar 44100", "resamples the audio to 44,100 samples per second."}}},
             {{"MP3"}, "-vn -c:a libmp3lame -b:a 192k", {kNoVideo, kMp3, kMp3Rate}},
         }},
        {{"TXT", "XML", "PDF", "CSV"}, "Report", true,
         {
             {{"TXT"}, "-hide_banner -show_format -show_streams",
              {kProbeBanner,
               {"-show_format", "lists the container: its format, duration, bit rate, size and tags."},
               {"-show_streams", "lists every stream: its codec, picture size or sample rate, time base "
                                 "and tags."}}},
             {{"XML"}, "-hide_banner -show_frames -print_format xml",
              {kProbeBanner,
               {"-show_frames", "lists every frame of every stream: its type, time stamps, size and "
                                "picture type."},
               {"-print_format xml", "writes the listing as XML."}}},
             {{"PDF (Stream"}, "-hide_banner -map 0 -c copy -f streamhash -hash md5",
              {kFFmpegBanner, {"-map 0", "takes every stream of the input."},
               {"-c copy", "digests the packets as they are stored, without decoding them."},
               {"-f streamhash", "writes one digest per stream, over all of its packets."}, kMd5}},
             {{"CSV (Frame"}, "-hide_banner -f framehash -hash md5",
              {kFFmpegBanner,
               {"-f framehash", "writes one line per decoded frame: its stream, time stamps, size and "
                                "digest."},
               kMd5}},
         }},
    };
    return catalogue;
}

// Looks for each text anywhere in the name, with case: "MP3" is not found in "mp3". An empty list
// of texts fits nothing.
bool ContainsAny(const QString& name, const QStringList& texts)
{
    for (const QString& text : texts)
        if (name.contains(text, Qt::CaseSensitive))
            return true;
    return false;
}

}  // namespace

// Returns null when the name is already in the list. A name that fits no group is still added,
// with its kind and options as TOutputInfo sets them up. For example, "MP3" passes over the copy,
// video and image groups, fits the audio group and takes "-vn -c:a libmp3lame -b:a 192k" from its
// third preset.
TOutputInfo* TOutputInfos::Add(const QString& ListName)
{
    if (Exists(ListName))
        return nullptr;
    auto output = std::make_unique<TOutputInfo>();
    output->ListName = ListName;
    for (const TOutputGroup& group : OutputCatalogue()) {
        if (!ContainsAny(ListName, group.Match))
            continue;
        output->FileType = group.FileType;
        output->Configured = group.Configured;
        for (const TOutputPreset& preset : group.Presets) {
            if (ContainsAny(ListName, preset.Match)) {
                output->Params = preset.Params;
                output->CmdInfo = HelpText(preset.Help);
                break;
            }
        }
        // The first fitting group settles the kind even when none of its presets fitted, so a
        // later group cannot overwrite it.
        break;
    }
    return m_list.Append(ListName, std::move(output));
}

// Takes the pointer by reference so that a refused output stays with the caller. After success the
// caller's pointer is empty and the list owns the output.
bool TOutputInfos::Assign(std::unique_ptr<TOutputInfo>& output)
{
    if (!output || Exists(output->ListName))
        return false;
    // Copied before the move, so that the key does not depend on reading through a pointer that
    // the same call gives away.
    const QString name = output->ListName;
    m_list.Append(name, std::move(output));
    return true;
}

// The caller becomes the owner: unless the output is assigned to a list again, it is destroyed
// with the returned pointer.
std::unique_ptr<TOutputInfo> TOutputInfos::Deassign(int idx)
{
    return m_list.Take(idx);
}

bool TOutputInfos::MoveOutput(TOutputInfos& from, int idx, TOutputInfos& to, const QString& level)
{
    const TOutputInfo* output = from.Get(idx);
    // Each reason to refuse is tested before anything is taken out, so a failed move leaves both
    // lists as they were.
    if (!output || &from == &to || to.Exists(output->ListName))
        return false;
    // From here on only this local pointer owns the output. If Assign refused it now, it would be
    // destroyed on return and lost to both lists, which is why the name is checked in the target
    // beforehand.
    std::unique_ptr<TOutputInfo> moved = from.Deassign(idx);
    moved->Level = level;
    to.Assign(moved);
    return true;
}
