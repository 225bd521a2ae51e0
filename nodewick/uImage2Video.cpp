/*
 * Turns the colon-separated settings of an image-to-video filter into fields and back, and uses
 * those fields to sort images, divide them into clips and draw frames. Parse has to run first,
 * because Rate, ClipLength, PlanClips, ImagesInOrder and DrawFrame all read what it stored.
 * PlanClips keeps the order of the image list it is given, so sorting belongs before it. DrawFrame
 * takes its picture from bmpFrame and keeps its scaling buffers in members between calls. The free
 * functions at the end choose encoder options from the image kinds, the clip path and the graphics
 * card, and explain such options as HTML.
 */
#include "uImage2Video.h"

#include "FFmpegPictures.h"
#include "uCommandText.h"
#include "uCommonLibs.h"
#include "uNumberText.h"
#include "uSourceFile.h"

#include <QColor>
#include <QFileInfo>
#include <QStringList>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The keys in the order of the text, with the field each one holds.
struct TImage2VideoField {
    // Includes the equals sign, since Parse strips the key and AsString writes it exactly as it
    // stands here.
    const char* key;
    QString TImage2Video::*value;
};

// The row order is the text format, because Parse goes by position; moving a row would misread
// stored texts. The array size must match the number of rows, as a surplus entry would hold null
// pointers.
constexpr std::array<TImage2VideoField, 10> kFields = {{
    {"SortBy=", &TImage2Video::SortBy},
    {"FrameRate=", &TImage2Video::FrameRate},
    {"Resolution=", &TImage2Video::Resolution},
    {"Interpolation=", &TImage2Video::Interpolation},
    {"BkColor=", &TImage2Video::BkColor},
    {"Segmentation=", &TImage2Video::Segmentation},
    {"SegmentBy=", &TImage2Video::SegmentBy},
    {"Naming=", &TImage2Video::Naming},
    {"Range=", &TImage2Video::Range},
    {"Wrap=", &TImage2Video::Wrap},
}};

}  // namespace

// Fields are found by position, and the key is merely removed. "SortBy=Name:FrameRate=30" gives
// "Name" and "30" and empties the other eight fields; parts after the tenth are ignored. Values
// must not contain a colon, which is the separator.
void TImage2Video::Parse(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    for (size_t i = 0; i < kFields.size(); ++i) {
        QString field = qsizetype(i) < parts.size() ? parts.at(qsizetype(i)) : QString();
        this->*kFields[i].value = field.remove(QLatin1String(kFields[i].key));
    }
}

// Writes all ten keys even when their values are empty, so that the positions Parse relies on stay
// fixed.
QString TImage2Video::AsString() const
{
    QStringList parts;
    for (const TImage2VideoField& field : kFields)
        parts << QLatin1String(field.key) + this->*field.value;
    return parts.join(QLatin1Char(':'));
}

// Ownership of the job passes to m_Records; the caller gets a plain pointer and must not delete
// it.
TJobItem* TJobItems::AddJob(int id, const QString& outputFile)
{
    auto job = std::make_unique<TJobItem>();
    job->TaskID = id;
    job->OutputFile = outputFile;
    return m_Records.Append(outputFile, std::move(job));
}

// The text must use the decimal separator of the given locale. Text that does not read as a number
// gives 25, while zero and negative rates pass through unchanged.
double TImage2Video::Rate(const QLocale& locale) const
{
    bool ok = false;
    const double rate = locale.toDouble(FrameRate.trimmed(), &ok);
    return ok ? rate : 25.0;
}

// The result is a number of images. Five seconds at 29.97 give 149.85, rounded to 150. In the
// other modes Segmentation is the count itself, and unreadable text gives 0, which PlanClips takes
// as no division.
int TImage2Video::ClipLength(const QLocale& locale) const
{
    if (SegmentBy == QLatin1String("Seconds"))
        return int(RoundHalfEven(double(IntFromText(Segmentation, 5)) * Rate(locale)));
    return IntFromText(Segmentation, 0);
}

// Folder mode makes a clip per folder name; otherwise the list is cut into runs of ClipLength
// images. Images whose folder is not listed end up in no clip.
std::vector<TImage2VideoClip> TImage2Video::PlanClips(const QStringList& images, const QStringList& folders,
                                                      const QString& filePath, const QLocale& locale) const
{
    std::vector<TImage2VideoClip> clips;
    const auto add = [&](const QString& name, QStringList files) {
        if (files.isEmpty())
            return;
        // The name comes from a stored text: it may only name a file, never lead elsewhere.
        const QString safe = StripInvalidFileNameChars(name);
        // Replaces the placeholder in a copy, since replace changes the string it is called on and
        // every clip starts from the same pattern.
        clips.push_back({safe, QString(filePath).replace(QLatin1String("[NAME]"), safe), std::move(files)});
    };

    if (SegmentBy == QLatin1String("Folders")) {
        // Grouped by the name of each image's own folder, exactly: a folder's name inside another
        // one's ("a" in "cam_a") takes nothing of it, and an image goes into one clip only.
        std::vector<QString> parents;
        parents.reserve(size_t(images.size()));
        for (const QString& image : images)
            parents.push_back(ExtractLastFolderName(QFileInfo(image).path()));
        // The folders listed that hold images themselves, as the dialog counts them: a folder
        // that holds only folders gives no clip and takes no number.
        QStringList holding;
        for (const QString& folder : folders)
            if (std::find(parents.begin(), parents.end(), folder) != parents.end())
                holding << folder;
        // Marks images already assigned, so a folder name listed twice does not put them into a
        // second clip.
        std::vector<bool> taken(size_t(images.size()), false);
        for (int a = 0; a < holding.size(); ++a) {
            QStringList files;
            for (int i = 0; i < images.size(); ++i) {
                if (!taken[size_t(i)] && parents[size_t(i)] == holding[a]) {
                    taken[size_t(i)] = true;
                    files << images[i];
                }
            }
            add(holding[a] + "_" + QString::number(a + 1), std::move(files));
        }
        return clips;
    }

    const QString naming = Naming.trimmed();
    const int length = ClipLength(locale);
    // Without a usable length all images form one clip, named without a number. This also keeps
    // the division below from dividing by zero.
    if (length <= 0) {
        add(naming, images);
        return clips;
    }
    // Rounds up so the remainder gets its own clip: 23 images in runs of 10 give 3 clips, the last
    // with 3 images. The sum is done in 64 bits because a very large length would overflow an int.
    const int count = int((int64_t(images.size()) + length - 1) / length);
    for (int a = 0; a < count; ++a)
        add(naming + "_" + QString::number(a + 1), images.mid(qsizetype(a) * length, length));
    return clips;
}

// Picks the sorted accessor once and then walks its positions. Any SortBy other than "Created" or
// "Modified" means order by name, and positions that return null are skipped.
QStringList TImage2Video::ImagesInOrder(const TImageFiles& files) const
{
    TImageFile* (TImageFiles::*get)(int) const = &TImageFiles::GetByNameEx;
    if (SortBy == QLatin1String("Created"))
        get = &TImageFiles::GetByCreatedEx;
    else if (SortBy == QLatin1String("Modified"))
        get = &TImageFiles::GetByModifiedEx;
    QStringList images;
    for (int i = 0; i < files.Count(); ++i)
        if (const TImageFile* file = (files.*get)(i))
            images << file->FileName;
    return images;
}

namespace {

// Copies the part of the picture that lies on the canvas, the picture's corner at (x, y); both
// 24-bit BGR.
void Blit(const QImage& picture, QImage& canvas, int x, int y)
{
    // These bounds are in picture coordinates. A picture 100 wide at x = -20 on a canvas of 60 has
    // left 20 and right 80, so columns 20 to 79 land on 0 to 59.
    const int left = std::max(0, -x), top = std::max(0, -y);
    const int right = std::min(picture.width(), canvas.width() - x);
    const int bottom = std::min(picture.height(), canvas.height() - y);
    // A negative width would turn into a huge size_t in the copy below. The rows need no such
    // test, as their loop simply does not run.
    if (right <= left)
        return;
    // Copies row by row because scan lines may be padded, and the two images can have different
    // strides.
    for (int row = top; row < bottom; ++row)
        std::memcpy(canvas.scanLine(row + y) + ptrdiff_t(left + x) * 3, picture.constScanLine(row) + ptrdiff_t(left) * 3,
                    size_t(right - left) * 3);
}

// Zero stands for no scaling, which works as a marker because none of the three scaler flags is
// zero. DrawFrame then centres the picture instead.
int KernelFlags(const QString& interpolation)
{
    if (interpolation == QLatin1String("NN"))
        return SWS_POINT;
    if (interpolation == QLatin1String("BL"))
        return SWS_BILINEAR;
    if (interpolation == QLatin1String("BC"))
        return SWS_BICUBIC;
    return 0;
}

}  // namespace

// Both bmpFrame and the canvas must be 24-bit BGR, as the copies assume three bytes per pixel.
// Returns false when a scaling step fails; the canvas has not been written to at that point.
bool TImage2Video::DrawFrame(QImage& canvas)
{
    const QImage& image = bmpFrame;
    const int width = canvas.width(), height = canvas.height();
    if (image.width() == width && image.height() == height) {
        Blit(image, canvas, 0, 0);
        return true;
    }
    if (const int flags = KernelFlags(Interpolation)) {
        // Stretched to the frame, the aspect ratio not kept.
        const uint8_t* data[4] = {image.constBits(), nullptr, nullptr, nullptr};
        const int linesize[4] = {int(image.bytesPerLine()), 0, 0, 0};
        if (!ff::CopyIntoPicture(m_ScaleIn, data, linesize, image.width(), image.height(), AV_PIX_FMT_BGR24)
            || !ff::AllocPicture(m_ScaleOut, width, height, AV_PIX_FMT_BGR24))
            return false;
        // sws_getCachedContext either returns the context it was given or frees it and makes
        // another. The pointer must therefore be released first, or the old context would be freed
        // twice.
        m_Scaler.reset(sws_getCachedContext(m_Scaler.release(), image.width(), image.height(), AV_PIX_FMT_BGR24, width,
                                            height, AV_PIX_FMT_BGR24, flags, nullptr, nullptr, nullptr));
        // Fewer rows than the frame's height count as failure, so a partly scaled picture is never
        // copied out.
        if (!m_Scaler || ff::ScalePicture(m_Scaler.get(), m_ScaleIn.get(), m_ScaleOut.get()) != height)
            return false;
        av_image_copy_plane(canvas.bits(), int(canvas.bytesPerLine()), m_ScaleOut->data[0], m_ScaleOut->linesize[0],
                            width * 3, height);
        return true;
    }
    // Centred, the offsets divided toward zero.
    const int x = (width - image.width()) / 2, y = (height - image.height()) / 2;
    if (x != 0 || y != 0) {
        // Red is the lowest byte: 255 is pure red and 16711680 pure blue. Unreadable or negative
        // values become black.
        const int colour = std::max(0, IntFromText(BkColor, 0));
        canvas.fill(QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF));
    }
    // A picture larger than the canvas has negative offsets here, and Blit crops it evenly: 640
    // pixels on 600 start at -20.
    Blit(image, canvas, x, y);
    return true;
}

// Names are lowercased first, so ".JPG" counts as well. An empty list leaves both flags true.
void Image2VideoKinds(const QStringList& images, bool& allJpeg, bool& allPng)
{
    allJpeg = allPng = true;
    for (const QString& image : images) {
        const QString name = QFileInfo(image).fileName().toLower();
        allJpeg = allJpeg && (name.contains(QLatin1String(".jpg")) || name.contains(QLatin1String(".jpeg")));
        allPng = allPng && name.contains(QLatin1String(".png"));
    }
}

// An empty result means that no special options apply. JPEG is decided before the path is looked
// at, while PNG depends on the container and, for ".mp4", on the graphics card. The path tests are
// case-sensitive.
QString Image2VideoWrapOptions(bool allJpeg, bool allPng, const QString& clipPath, const QString& cardNames)
{
    if (allJpeg)
        return QStringLiteral("-c:v mjpeg -q:v 1");
    if (!allPng)
        return QString();
    if (clipPath.contains(QLatin1String(".mov")) || clipPath.contains(QLatin1String(".mkv")))
        return QStringLiteral("-c:v png");
    if (!clipPath.contains(QLatin1String(".mp4")))
        return QString();
    // The order sets the preference when several cards are named: NVIDIA, then Intel, then AMD.
    if (cardNames.contains(QLatin1String("NVIDIA")))
        return QStringLiteral("-c:v h264_nvenc -preset losslesshp -pix_fmt rgb24");
    if (cardNames.contains(QLatin1String("Inte")))
        return QStringLiteral("-c:v h264_qsv -qp 1 -pix_fmt rgb24");
    if (cardNames.contains(QLatin1String("AMD")))
        return QStringLiteral("-c:v h264_amf -qp 1 -pix_fmt rgb24");
    return QString();
}

namespace {

// What each option of the wrapping does, by option and value ('' for any value).
struct TOptionHelp {
    const char* Option;
    const char* Value;
    const char* Help;
};
// The first matching row wins, so a row for a particular value must stand before the one for any
// value, as "-qp" with "0" does. The help texts enter the HTML unescaped and must hold no markup
// characters.
const TOptionHelp kOptionHelp[] = {
    {"-c:v", "mjpeg", "encodes every image as one Motion JPEG picture"},
    {"-c:v", "png", "stores every image as a lossless PNG picture"},
    {"-c:v", "h264_nvenc", "encodes H.264 on the NVIDIA graphics card"},
    {"-c:v", "h264_qsv", "encodes H.264 on the Intel graphics (Quick Sync Video)"},
    {"-c:v", "h264_amf", "encodes H.264 on the AMD graphics card"},
    {"-c:v", "libx264rgb", "encodes H.264 in software (x264), keeping the pictures in RGB"},
    {"-c:v", "libx264", "encodes H.264 in software (x264)"},
    {"-q:v", "1", "the highest picture quality"},
    {"-preset", "losslesshp", "lossless, at high speed"},
    {"-qp", "0", "quantizer 0: lossless"},
    {"-qp", "", "the quantizer: the lower, the closer to the images"},
    {"-pix_fmt", "rgb24", "keeps the pictures in RGB, without colour subsampling"},
};

}  // namespace

// An argument that does not begin with a minus sign is taken as the value of the option before it.
// "-c:v mjpeg -q:v 1" thus gives two lines, each with its explanation.
QString Image2VideoOptionsHtml(const QString& options)
{
    const QStringList args = SplitCommandLine(options);
    QString html;
    for (int i = 0; i < args.size(); ++i) {
        const bool withValue = i + 1 < args.size() && !args[i + 1].startsWith(QLatin1Char('-'));
        const QString value = withValue ? args[i + 1] : QString();
        QString help;
        for (const TOptionHelp& row : kOptionHelp) {
            // An option given without a value can match only a row whose Value is empty.
            if (args[i] == QLatin1String(row.Option) && (!*row.Value || value == QLatin1String(row.Value))) {
                help = QLatin1String(row.Help);
                break;
            }
        }
        const QString option = withValue ? args[i] + " " + value : args[i];
        html += "<b>" + option.toHtmlEscaped() + "</b>";
        // Options missing from the table still appear, just without an explanation.
        if (!help.isEmpty())
            html += ": " + help;
        html += "<br>";
        // Steps over the value already shown, which would otherwise be listed again as an option.
        i += withValue ? 1 : 0;
    }
    return html;
}
