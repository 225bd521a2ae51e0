/*
 * Creates filter nodes by list name from a fixed table and joins the texts of a chain into the
 * argument that follows "-vf". Adding a filter looks its name up in the table once and copies the
 * row's flags, starting text and help into the new node. From then on the node stands alone, so
 * later edits to it never reach the table. Joining reads the nodes as they are at that moment and
 * picks them by state and name, without going back to the table. The tables are built on first use
 * and are only read afterwards.
 */
#include "uSourceFile.h"

#include "uCommonVars.h"
#include "uSourceFileHelp.h"

#include <utility>
#include <vector>

namespace {

// One row of the filter catalogue: the first row whose match text the list name contains (letter
// case kept) decides the filter's texts and flags.
struct TFilterRow {
    // Searched for inside the list name, so it may be shorter than the name: "Concat" also serves
    // "Concatenate". The text must not be empty, because every name contains the empty string and
    // such a row would hide all rows below it.
    QString Match;
    // Copied to the node as it is. It doesn't decide what GetCommands leaves out: the "Concat" row
    // has true here, yet a filter named "Concatenate" stays out of the joined text because of its
    // name.
    bool Stackable;
    // The value a new node starts with. It is true for the rows whose text is complete as it
    // stands, such as "hflip" or "-an", and false where sizes, positions or sources still have to
    // be chosen. Rows are filled by position and the two flags are neighbours of the same type, so
    // swapping them compiles without complaint.
    bool Configured;
    // Set only where a filter's description is its own; the others come from
    // GetFilterDescription, which the dialogs share.
    QString Description;
    // The starting text of a new node, not necessarily one FFmpeg can run: "Crop" begins with
    // usable numbers, while "Overlay" holds placeholders such as COLOR and WxH that must be
    // replaced first.
    QString Params;
    // Pairs of a piece of the text and its explanation, in reading order. They describe the
    // starting text, so a change to Params needs the matching change here.
    THelpLines Help;
};

// Shared by the horizontal and the vertical stack rows, whose texts differ only in hstack and
// vstack. The first entry therefore explains both words, and an edit here changes the help of both
// filters.
const THelpLines& StackHelp()
{
    // A local static is built at the first call, so it is ready whenever the catalogue is being
    // filled, with no dependence on the order in which global objects start. Each of the two rows
    // then keeps its own copy.
    static const THelpLines help = {
        {"hstack", "places the prepared inputs side by side (a vertical stack uses vstack instead and "
                   "places them one above the other)."},
        {"[file1]", "the first source's video; the program puts in the source chosen for it."},
        {"[file2]", "the second source's video."},
        {"scale=w:h", "brings both inputs to one picture size, so that they line up."},
        {"format=pix_fmts=format", "brings both inputs to one pixel format."},
        {"[v0]", "the first input, prepared."},
        {"[v1]", "the second input, prepared."},
        {"inputs=2", "the number of inputs stacked."},
    };
    return help;
}

// Rows are tried from top to bottom and the first match wins, so order is part of the data. A new
// row "Crop detect" placed below "Crop" would never be reached, since that name also contains
// "Crop"; the more specific text has to come first.
const std::vector<TFilterRow>& FilterCatalogue()
{
    // Built once, at the first call, and constant afterwards, so references to its rows stay valid
    // until the program ends. An empty description, written {}, makes Add ask GetFilterDescription
    // instead; "Magnify" is the row that brings its own.
    static const std::vector<TFilterRow> catalogue = {
        {"Average blur", true, false, {}, "avgblur=sizeX=15:sizeY=15:planes=15",
         {{"avgblur", "blurs each pixel with the average of a box of pixels around it."},
          {"sizeX", "horizontal radius of the box, in pixels."},
          {"sizeY", "vertical radius of the box, in pixels (0 takes sizeX)."},
          {"planes", "bit mask of the planes blurred; 15 blurs all four."}}},
        {"Crop", true, false, {}, "crop=w=100:h=100:x=0:y=0:keep_aspect=1:exact=1",
         {{"crop", "cuts a rectangle out of each picture."},
          {"w:h:x:y", "width and height of the rectangle and the position of its top left-hand corner, "
                      "in pixels."},
          {"keep_aspect", "1 keeps the input's display aspect ratio for the cropped picture."},
          {"exact", "1 crops at exactly the given position, even where chroma subsampling would round "
                    "it."}}},
        {"Deinterlace", true, false, {}, "\"separatefields,scale=iw:ih*2:flags=neighbor\"",
         {{"separatefields", "splits each interlaced frame into its two fields, pictures of half the height "
                             "at twice the frame rate; the double quotes keep both filters one argument."},
          {"scale", "brings each field back to the frame's height."},
          {"iw:ih*2", "the input width and twice the field's height."},
          {"flags=neighbor", "repeats lines (nearest neighbour), so no line is invented by "
                             "interpolation."}}},
        {"Draw grid", true, false, {}, "drawgrid=width=10:height=10:thickness=1:color=0xff0000@1.0",
         {{"drawgrid", "draws a grid of lines over the picture."},
          {"width", "width of a grid cell, in pixels."},
          {"height", "height of a grid cell, in pixels."},
          {"thickness", "thickness of the lines, in pixels."},
          {"color", "colour of the lines as 0xRRGGBB, and after @ its opacity (1.0 is opaque)."}}},
        {"Draw text", true, false, {},
         "drawtext=text=%{n}:x=w-tw:y=h-th:fontsize=12:fontcolor=0xffffff:box=1:boxcolor=0x000000:"
         "boxborderw=5:start_number=0",
         {{"drawtext", "writes a text over each picture with the libfreetype library."},
          {"text", "the text; %{n} stands for the frame's number."},
          {"x", "left edge of the text; w-tw puts it against the picture's right edge."},
          {"y", "top edge of the text; h-th puts it against the picture's bottom edge."},
          {"fontsize", "height of the letters, in pixels."},
          {"fontcolor", "colour of the letters as 0xRRGGBB."},
          {"box", "1 draws a filled box behind the text."},
          {"boxcolor", "colour of the box as 0xRRGGBB."},
          {"boxborderw", "margin of the box around the text, in pixels."},
          {"start_number", "the number %{n} gives the first frame."}}},
        {"Hue", true, false, {}, "hue=h=0:s=1:b=0",
         {{"hue", "changes the hue, saturation and brightness of the picture."},
          {"h", "hue angle, in degrees, added to every pixel."},
          {"s", "saturation factor from -10 to 10; 1 keeps it."},
          {"b", "brightness change from -10 to 10; 0 keeps it."}}},
        {"Horizontal flip", true, true, {}, "hflip",
         {{"hflip", "mirrors each picture from left to right; it takes no parameters."}}},
        {"Rotate", true, false, {}, "rotate=a=1*PI/180:bilinear=1:c=0x000000",
         {{"rotate", "turns the picture about its centre by any angle."},
          {"a", "the angle in radians, clockwise; 1*PI/180 is one degree."},
          {"bilinear", "1 interpolates bilinearly, for smoother edges."},
          {"c", "colour of the corners the turn uncovers, as 0xRRGGBB."}}},
        {"Scale", true, false, {}, "scale=w=-1:h=-1:flags=bilinear",
         {{"scale", "resizes the picture with the libswscale library."},
          {"w", "width of the result, in pixels; -1 keeps the input's width, or its aspect ratio when a "
                "height is given."},
          {"h", "height of the result, in pixels; -1 as for the width."},
          {"flags", "the scaling method; bilinear blends the four nearest pixels."}}},
        {"Trim", true, false, {}, "trim=start_PTS=0:end_PTS=1",
         {{"trim", "keeps one continuous part of the input and drops the rest."},
          {"start_PTS", "time stamp, in time-base units, of the first frame kept."},
          {"end_PTS", "time stamp, in time-base units, of the first frame dropped."}}},
        {"Unsharp", true, false, {}, "unsharp=5:5:1.0:5:5:0.0",
         {{"unsharp", "sharpens the picture with positive amounts and blurs it with negative ones."},
          {"luma_msize_x", "first 5: width of the brightness matrix (odd, 3 to 23)."},
          {"luma_msize_y", "second 5: height of the brightness matrix."},
          {"luma_amount", "1.0: strength on the brightness, from -1.5 to 1.5."},
          {"chroma_msize_x", "third 5: width of the colour matrix."},
          {"chroma_msize_y", "fourth 5: height of the colour matrix."},
          {"chroma_amount", "0.0: strength on the colour; 0 leaves it untouched."}}},
        {"Vertical flip", true, true, {},
         "vflip", {{"vflip", "turns each picture upside down; it takes no parameters."}}},
        {"Concat", true, false, {}, "[file0][v0];[file1][v1];concat=n=[count];",
         {{"concat", "joins the segments one after the other into one stream."},
          {"[file0][v0]", "the first source, prepared as the first segment; the program writes one such "
                          "pair per source and title card."},
          {"[file1][v1]", "the second source, prepared as the second segment."},
          {"n=[count]", "the number of segments; the program puts in the count."}}},
        {"Strip audio", false, true, {},
         "-an", {{"-an", "writes the output without its audio streams; the video is kept."}}},
        {"Replace audio", false, false, {}, "-map 0:v:0 -map 1:a:0 -shortest",
         {{"-map 0:v:0", "takes the video from the first input, the source."},
          {"-map 1:a:0", "takes the audio from the second input, the new audio file."},
          {"-shortest", "ends the output with the shorter of the two."}}},
        {"Split audio", false, false, {}, "[0:a]channelsplit=channel_layout=stereo:channels=FL[left];"
         "[0:a]channelsplit=channel_layout=stereo:channels=FR[right]",
         {{"channelsplit", "takes single channels out of a multi-channel audio stream."},
          {"[0:a]", "the source's audio."},
          {"channel_layout", "stereo: the input's two channels, left and right."},
          {"channels", "the channel taken: FL the front left, FR the front right."},
          {"[left]", "the left channel, written to an audio file of its own."},
          {"[right]", "the right channel, written to an audio file of its own."}}},
        {"Horizontal stack", false, false, {},
         "[file1]scale=w:h,format=pix_fmts=format[v0];[file2]scale=w:h,format=pix_fmts=format[v1];"
         "[v0][v1]hstack=inputs=2",
         StackHelp()},
        {"Magnify", false, false, "A combination of crop, scale, and overlay.",
         "Canvas=x:y:w:h:color;Thumbnail=x:y:w:h:color;Magnify=x:y:w:h",
         {{"Magnify", "a hybrid: without a thumbnail option it is carried out with FFmpeg's crop and scale "
                      "filters, with one by the program's own process; the report states which mode was "
                      "used."},
          {"Canvas=x:y:w:h:color", "the picture the result is drawn on: position, size and background "
                                   "colour."},
          {"Thumbnail=x:y:w:h:color", "the reduced whole picture: position, size and frame colour."},
          {"Magnify=x:y:w:h", "the region of the source that is enlarged: position and size."}}},
        {"Vertical stack", false, false, {},
         "[file1]scale=w:h,format=pix_fmts=format[v0];[file2]scale=w:h,format=pix_fmts=format[v1];"
         "[v0][v1]vstack=inputs=2",
         StackHelp()},
        {"Overlay", false, false, {}, "color=color=COLOR:size=WxH[bkcolor];[0:v]Source1[v0];[1:v]Source2[v1];"
         "[bkcolor][v1]overlay=shortest=1:x=X:y=Y[O1];",
         {{"color", "makes the background: COLOR its colour, WxH its size, [bkcolor] its name."},
          {"[0:v]Source1[v0]", "the first source's video with its own filters, named [v0]."},
          {"[1:v]Source2[v1]", "the second source's video with its own filters, named [v1]."},
          {"overlay", "draws the second video over the background."},
          {"shortest", "1 ends the output with the shortest input."},
          {"x=X:y=Y", "position of the overlaid video's top left-hand corner, in pixels."},
          {"[O1]", "the result, the input of the next overlay step."}}},
        {"Macroblock", false, false, {}, "-debug vis_mb_type -flags2 +export_mvs -vf codecview=mv=pf+bf+bb",
         {{"-debug vis_mb_type", "has the decoder colour each macroblock by its type (intra, inter, "
                                 "skipped)."},
          {"-flags2 +export_mvs", "has the decoder export the motion vectors."},
          {"-vf codecview", "draws the exported motion vectors over the picture."},
          {"mv=pf+bf+bb", "the vectors drawn: forward ones of P-frames (pf), forward (bf) and backward "
                          "(bb) ones of B-frames."}}},
        {"Quantizations", false, true, {}, "-debug vis_qp",
         {{"-debug vis_qp", "has the decoder shade each macroblock by its quantizer: the lighter, the "
                            "coarser the quantization."}}},
        {"Waveform", false, false, {},
         "aformat=channel_layouts=stereo,showwavespic=s=WxH:split_channels=1:colors=0xFF0000|0x00FF00",
         {{"aformat", "converts the audio to the layout the drawing expects."},
          {"channel_layouts", "stereo: two channels."},
          {"showwavespic", "draws the whole audio as one picture of its waveform."},
          {"s", "WxH: the picture size; the program puts in width and height."},
          {"split_channels", "1 draws each channel in a band of its own."},
          {"colors", "the channels' colours as 0xRRGGBB, separated by |: red for the left, green for the "
                     "right."}}},
        {"Image2Video", false, false, {},
         "SortBy=X:FrameRate=Rate:Resolution=WxH:Interpolation=I:BkColor=C:Segmentation=N:SegmentBy=Folders:"
         "Naming=N:Range=Yes:Wrap=No",
         {{"SortBy", "the order of the images: by file name, creation time or modification time."},
          {"FrameRate", "frames per second of the clips."},
          {"Resolution", "picture size of the clips, width x height."},
          {"Interpolation", "how an image of another size is fitted: nearest neighbour, bilinear, bicubic "
                            "or not at all (centred)."},
          {"BkColor", "colour around images that do not fill the picture."},
          {"Segmentation", "images or seconds per clip, or 1 by folders; 0 makes one clip."},
          {"SegmentBy", "how the clips are cut: by images, folders or seconds."},
          {"Naming", "the suffix of the clips' file names."},
          {"Range", "kept for a range of images; not used."},
          {"Wrap", "Yes wraps JPEG or PNG images without re-encoding them where the container allows it, "
                   "else encodes them losslessly."}}},
        {"Spectrum", false, false, {}, "showspectrumpic=s=WxH:mode=separate:color=intensity:gain=1",
         {{"showspectrumpic", "draws the whole audio as one picture of its frequency spectrum."},
          {"s", "WxH: the picture size; the program puts in width and height."},
          {"mode", "separate draws each channel in a band of its own."},
          {"color", "intensity colours the spectrum by loudness."},
          {"gain", "scale of the colour values; 1 leaves them as measured."}}},
    };
    return catalogue;
}

// Names that never enter the "-vf" text although they may stand in a chain.
const QStringList& NamesOutsideFilterGraph()
{
    // Compared as whole names with letter case kept, unlike the catalogue's match texts:
    // "Concatenate" is listed in full, and "Concat" alone would not be held back. A new filter
    // whose text must stay out of the graph needs its exact list name here; clearing its Stackable
    // flag has no such effect.
    static const QStringList names = {"Concatenate", "Rewrap", "Strip audio", "Custom stack", "Waveform",
                                      "Spectrum"};
    return names;
}

}  // namespace

// The output list exists from the start and is never replaced, so Outputs() does not return null
// and Clear can use it without a test.
TFilterInfos::TFilterInfos() : m_Outputs(std::make_unique<TOutputInfos>()) {}

// Members are destroyed in reverse order of declaration, which would free the outputs before the
// filters. Clearing explicitly keeps the order Clear promises, filters first, at the end of the
// object's life too.
TFilterInfos::~TFilterInfos()
{
    Clear();
}

// The name alone decides what the node becomes. A name that matches no row is still added, with
// the defaults of TFilterInfo: stackable, not configured and with empty texts. "Rewrap" and
// "Custom stack" are such names. The chain owns the result; the caller gets a pointer for use,
// which ends with Delete or Clear.
TFilterInfo* TFilterInfos::Add(const QString& ListName)
{
    // This lookup ignores letter case, but the catalogue match below does not. Adding "crop" gives
    // a node without a text, and "Crop" is then refused as a duplicate until that node is deleted.
    if (m_list.IndexOf(ListName) >= 0)
        return nullptr;
    // Held here until it is complete, so an exception on the way frees the node and leaves the
    // chain unchanged.
    auto filter = std::make_unique<TFilterInfo>();
    // Set before the search, so a node that finds no row still carries its name, which GetCommands
    // needs for its exclusions.
    filter->ListName = ListName;
    for (const TFilterRow& row : FilterCatalogue()) {
        if (!ListName.contains(row.Match, Qt::CaseSensitive))
            continue;
        filter->Stackable = row.Stackable;
        filter->Configured = row.Configured;
        // The lookup takes the full list name, not the row's match text, so "Concatenate" is
        // passed on as it is although the row says "Concat".
        filter->Description = row.Description.isEmpty() ? GetFilterDescription(ListName) : row.Description;
        filter->Params = row.Params;
        filter->CmdInfo = HelpText(row.Help);
        // Without this, a later row that also matches would overwrite the texts, and the last
        // match would win instead of the first.
        break;
    }
    return m_list.Append(ListName, std::move(filter));
}

// Empties the chain for reuse. The output list object itself survives, so a pointer obtained from
// Outputs() stays valid, while pointers to single filters or outputs do not.
void TFilterInfos::Clear()
{
    m_list.Clear();
    m_Outputs->Clear();
}

// Texts are taken over unchanged, including double quotes such as those around the Deinterlace
// text. For Crop, Strip audio and Horizontal flip with their starting texts the result is
// "crop=w=100:h=100:x=0:y=0:keep_aspect=1:exact=1,hflip": the audio option is passed over and
// leaves no comma behind.
QString TFilterInfos::GetCommands() const
{
    QString commands;
    QString separator;
    // Chain order becomes the order in which FFmpeg applies the filters, and it matters: cropping
    // before scaling gives another picture than scaling before cropping.
    for (int i = 0; i < m_list.Count(); ++i) {
        const TFilterInfo* filter = m_list.Get(i);
        // The null test has to come first, as the others read the node. The two name tests differ:
        // the list is searched for the whole name, whereas "Trim" counts anywhere in it, so every
        // trim variant stays out.
        if (!filter || filter->Disabled || NamesOutsideFilterGraph().contains(filter->ListName, Qt::CaseSensitive) ||
            filter->ListName.contains(QStringLiteral("Trim"), Qt::CaseSensitive))
            continue;
        // An empty text still takes its place between separators (",,"), as execution reads it.
        commands += separator + filter->Params;
        // The comma is switched on only once some text has been written, so the result never
        // begins with one. The texts "", "hflip", "", "vflip" give "hflip,,vflip": the leading
        // empty text vanishes, while the one in the middle keeps its place.
        if (!commands.isEmpty())
            separator = QStringLiteral(",");
    }
    // Empty when the chain has no filters, when all were passed over, or when those left have no
    // text.
    return commands;
}
