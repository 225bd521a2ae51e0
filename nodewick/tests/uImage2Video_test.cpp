/*
 * Checks how a folder of images becomes video: the text form of the settings, the planning of
 * clips, the encoder options and the drawing of a frame. TImage2Video keeps its ten settings as
 * strings, which Parse() and AsString() convert from and to one colon-separated text. PlanClips(),
 * ClipLength(), ImagesInOrder() and DrawFrame() interpret those strings only when called, so an
 * unreadable number is stored as it is and replaced by a fallback on use. Paths are made up and
 * pictures are generated in memory, so no image files are needed.
 */
#include "uImage2Video.h"

#include "UIntList.h"
#include "uSourceFile.h"

#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

const char kDefaults[] = "SortBy=File:FrameRate=25:Resolution=1920x1080:Interpolation=NN:BkColor=0:"
                         "Segmentation=0:SegmentBy=Images:Naming=:Range=:Wrap=Yes";

// The order is that of the text, so comparing two lists also catches a value that landed in the
// wrong field. A new setting belongs here at the same position as in the text.
QStringList Values(const TImage2Video& v)
{
    return {v.SortBy,       v.FrameRate, v.Resolution, v.Interpolation, v.BkColor,
            v.Segmentation, v.SegmentBy, v.Naming,     v.Range,         v.Wrap};
}

TEST(Image2VideoText, DefaultsWriteTheTenFieldsAndReadBackUnchanged)
{
    const TImage2Video defaults;
    EXPECT_EQ(defaults.AsString(), kDefaults);
    TImage2Video read;
    // Two settings start away from their defaults, so Parse() has to overwrite both, including
    // Naming, whose field in the text is empty.
    read.SortBy = "Modified";
    read.Naming = "stale";
    read.Parse(kDefaults);
    EXPECT_EQ(read.AsString(), kDefaults);
    EXPECT_EQ(Values(read), Values(defaults));
}

struct ParseCase {
    const char* name;
    const char* text;
    QStringList values;  // SortBy ... Wrap
};

// The text is split at the colons and the field's position picks the setting. That setting's own
// key is then removed wherever it occurs in the field, so "FrameRate=2FrameRate=5" becomes "25". A
// key in another setting's position is not removed and stays part of the value.
const ParseCase kParseCases[] = {
    {"the catalogue's placeholders",
     "SortBy=X:FrameRate=Rate:Resolution=WxH:Interpolation=I:BkColor=C:Segmentation=N:SegmentBy=Folders:"
     "Naming=N:Range=Yes:Wrap=No",
     {"X", "Rate", "WxH", "I", "C", "N", "Folders", "N", "Yes", "No"}},
    {"a key repeated inside its field",
     "SortBy=Created:FrameRate=25:Resolution=1280x722:Interpolation=BC:BkColor=255:Segmentation=10:"
     "SegmentBy=Images:Naming=Naming=a:Range=:Wrap=No",
     {"Created", "25", "1280x722", "BC", "255", "10", "Images", "a", "", "No"}},
    {"a key anywhere in its field", "SortBy=FileSortBy=:FrameRate=2FrameRate=5",
     {"File", "25", "", "", "", "", "", "", "", ""}},
    {"the locale's decimal comma stays",
     "SortBy=File:FrameRate=119,88:Resolution=1920x1080:Interpolation=NN:BkColor=0:Segmentation=0:"
     "SegmentBy=Folders:Naming=[FOLDER_NAME]:Range=:Wrap=Yes",
     {"File", "119,88", "1920x1080", "NN", "0", "0", "Folders", "[FOLDER_NAME]", "", "Yes"}},
    {"fields by position, not by key",
     "Wrap=No:SortBy=Modified:FrameRate=30:Resolution=640x480:Interpolation=BL:BkColor=1:Segmentation=2:"
     "SegmentBy=Seconds:Naming=x:Range=",
     {"Wrap=No", "SortBy=Modified", "FrameRate=30", "Resolution=640x480", "Interpolation=BL", "BkColor=1",
      "Segmentation=2", "SegmentBy=Seconds", "Naming=x", "Range="}},
    {"values without keys", "Modified:30:640x480:BL:1:2:Seconds:x::No",
     {"Modified", "30", "640x480", "BL", "1", "2", "Seconds", "x", "", "No"}},
    {"an empty text", "", {"", "", "", "", "", "", "", "", "", ""}},
    {"more than ten fields: the rest is not read", "a:b:c:d:e:f:g:h:i:j:k:l",
     {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},
    {"letter case of a key is its own", "sortby=File", {"sortby=File", "", "", "", "", "", "", "", "", ""}},
};

TEST(Image2VideoText, ParseTakesFieldsByPositionAndRemovesTheirKeys)
{
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.name);
        // A new object holds the defaults, so the row with the empty text also shows that absent
        // fields become empty instead of keeping values such as 1920x1080.
        TImage2Video v;
        v.Parse(c.text);
        EXPECT_EQ(Values(v), c.values);
    }
}

TEST(Image2VideoText, AsStringJoinsTheKeysAndValuesInOrder)
{
    TImage2Video v;
    v.SortBy = "Modified";
    v.FrameRate = "119,88";
    v.Resolution = "1280x722";
    v.Interpolation = "None";
    v.BkColor = "16711680";
    v.Segmentation = "1";
    v.SegmentBy = "Folders";
    v.Naming = "[FOLDER_NAME]";
    v.Wrap = "No";
    // Range was left empty, yet its key is still written: dropping it would shift Wrap into its
    // position when the text is read back.
    const QString text = v.AsString();
    EXPECT_EQ(text, "SortBy=Modified:FrameRate=119,88:Resolution=1280x722:Interpolation=None:BkColor=16711680:"
                    "Segmentation=1:SegmentBy=Folders:Naming=[FOLDER_NAME]:Range=:Wrap=No");
    TImage2Video read;
    read.Parse(text);
    EXPECT_EQ(Values(read), Values(v));
}

// "/f/<folder>/<n>.png" for n = first..last.
QStringList Images(const QString& folder, int first, int last)
{
    // Both ends are included, and a first number beyond the last gives an empty list. A folder may
    // contain a slash: "x/img" yields paths whose immediate folder is "img".
    QStringList images;
    for (int n = first; n <= last; ++n)
        images << "/f/" + folder + "/" + QString::number(n) + ".png";
    return images;
}

// The folders are bare names, and their order is the order of the clips. An expected clip is given
// by its file name and the number of images in it.
struct PlanCase {
    const char* name;
    QStringList images;
    QStringList folders;
    const char* segmentBy;
    const char* segmentation;
    const char* frameRate;
    const char* naming;
    std::vector<std::pair<QString, int>> clips;  // file name, image count
};

// The naming text is trimmed, loses its slashes and replaces [NAME] in the path. Segmented clips
// get a running number even if there is just one, as with 3 images by 25; a length of 0 or one
// that is no number gives a single clip without a number.
TEST(Image2VideoPlan, ClipsByCountSecondsAndFolders)
{
    const QStringList ten = Images("cam", 1, 10);
    // Images 6 to 8 lie in two different folders that are both called "img", and image 9 lies in a
    // folder that the case does not list.
    const QStringList mixed = Images("a", 1, 2) + Images("cam_a", 3, 5) + Images("x/img", 6, 7) + Images("y/img", 8, 8)
                              + Images("cam2", 9, 9);
    // By seconds, the clip length is the duration times the rate: 2 at 25 gives 50 images, so 120
    // images split into 50, 50 and 20. By folders, the number counts planned clips only: "cams"
    // holds no image directly, so "cam1" still gets 1.
    const PlanCase cases[] = {
        {"10 images by 4", ten, {}, "Images", "4", "25", " clip ", {{"v_clip_1.mkv", 4}, {"v_clip_2.mkv", 4}, {"v_clip_3.mkv", 2}}},
        {"12 images by 4", Images("cam", 1, 12), {}, "Images", "4", "25", "c", {{"v_c_1.mkv", 4}, {"v_c_2.mkv", 4}, {"v_c_3.mkv", 4}}},
        {"3 images by 25", Images("cam", 1, 3), {}, "Images", "25", "25", "c", {{"v_c_1.mkv", 3}}},
        {"seconds: 2 at 25", Images("cam", 1, 120), {}, "Seconds", "2", "25", "s", {{"v_s_1.mkv", 50}, {"v_s_2.mkv", 50}, {"v_s_3.mkv", 20}}},
        {"seconds by default 5", Images("cam", 1, 130), {}, "Seconds", "", "25", "s", {{"v_s_1.mkv", 125}, {"v_s_2.mkv", 5}}},
        {"one clip, empty naming", ten, {}, "Images", "0", "25", "", {{"v_.mkv", 10}}},
        {"no number: one clip", ten, {}, "Images", "many", "25", "n", {{"v_n.mkv", 10}}},
        {"a stored name cannot lead elsewhere", ten, {}, "Images", "0", "25", "../up", {{"v_..up.mkv", 10}}},
        {"folders", Images("cam1", 1, 3) + Images("cam2", 4, 5), {"cam1", "cam2"}, "Folders", "1", "25", "[FOLDER_NAME]",
         {{"v_cam1_1.mkv", 3}, {"v_cam2_2.mkv", 2}}},
        // The dropped folder itself is listed, holding only the camera folders.
        {"a folder of folders", Images("cams/cam1", 1, 3) + Images("cams/cam2", 4, 5), {"cams", "cam1", "cam2"},
         "Folders", "1", "25", "[FOLDER_NAME]", {{"v_cam1_1.mkv", 3}, {"v_cam2_2.mkv", 2}}},
        // "a" takes nothing of "cam_a"; both "img" folders go into the first "img" clip, the
        // second is left empty and not planned; an image of no listed folder is in no clip.
        {"folders by exact name", mixed, {"a", "cam_a", "img", "img"}, "Folders", "1", "25", "[FOLDER_NAME]",
         {{"v_a_1.mkv", 2}, {"v_cam_a_2.mkv", 3}, {"v_img_3.mkv", 3}}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        TImage2Video v;
        v.SegmentBy = c.segmentBy;
        v.Segmentation = c.segmentation;
        v.FrameRate = c.frameRate;
        v.Naming = c.naming;
        // A fixed locale keeps the reading of the rate independent of the machine's settings.
        const auto clips = v.PlanClips(c.images, c.folders, "/out/Videos/v_[NAME].mkv", QLocale::c());
        // The loop below indexes the expected clips by the planned ones, so a different count has
        // to end the test here.
        ASSERT_EQ(clips.size(), c.clips.size());
        QStringList all;
        for (size_t i = 0; i < clips.size(); ++i) {
            EXPECT_EQ(clips[i].Path, "/out/Videos/" + c.clips[i].first);
            EXPECT_EQ(clips[i].Files.size(), c.clips[i].second);
            all += clips[i].Files;
        }
        // In order, none twice.
        EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), all.size());
        // By folders, an image outside the listed folders is left out, so only the other modes
        // must return the complete list in its original order.
        if (QString(c.segmentBy) != "Folders") {
            EXPECT_EQ(all, c.images);
        }
    }
}

TEST(Image2VideoPlan, ClipLengthReadsTheRateInTheUsersLocale)
{
    // In this locale the comma is the decimal separator, so "29,97" is a number.
    const QLocale german(QLocale::German, QLocale::Germany);
    TImage2Video v;
    v.SegmentBy = "Seconds";
    v.Segmentation = "2";
    v.FrameRate = "29,97";
    EXPECT_DOUBLE_EQ(v.Rate(german), 29.97);
    // 2 seconds at 29.97 are 59.94 images, rounded to 60.
    EXPECT_EQ(v.ClipLength(german), 60);
    // Halves go to the even neighbour: 2.5 s at 25 is 62.5 images.
    v.FrameRate = "12,5";
    v.Segmentation = "5";
    // 5 seconds at 12.5 are 62.5 images, and 62 is the even neighbour; rounding halves up would
    // give 63.
    EXPECT_EQ(v.ClipLength(german), 62);
    v.FrameRate = "fast";
    // An unreadable rate counts as 25, so 5 seconds make 125 images.
    EXPECT_EQ(v.ClipLength(german), 125);
    v.SegmentBy = "Images";
    // By images, the segmentation is itself the length, and the unreadable rate plays no part.
    EXPECT_EQ(v.ClipLength(german), 5);
}

TEST(Image2VideoPlan, ImagesInTheChosenOrder)
{
    TImageFiles files;
    QStringList paths{"/f/10.png", "/f/2.png", "/f/1.png"};
    // The lists run parallel to the paths: entry i in each of them describes image i, so the
    // values must be added in the order of the paths.
    TIntList sizes, created, modified;
    for (int i = 0; i < 3; ++i)
        sizes.Add(1);
    created.Add(300);   // 10.png
    created.Add(100);   // 2.png
    created.Add(200);   // 1.png
    modified.Add(100);
    modified.Add(200);
    modified.Add(300);
    files.AddFiles(paths, sizes, created, modified);
    struct Case {
        const char* sortBy;
        QStringList expected;
    };
    // File order compares the numbers in the names, so 2 comes before 10, where plain text order
    // would put 10 first. An unknown key sorts the same way. The two times order the images
    // differently, so a mix-up of Created and Modified cannot pass.
    const Case cases[] = {
        {"File", {"/f/1.png", "/f/2.png", "/f/10.png"}},
        {"anything", {"/f/1.png", "/f/2.png", "/f/10.png"}},
        {"Created", {"/f/2.png", "/f/1.png", "/f/10.png"}},
        {"Modified", {"/f/10.png", "/f/2.png", "/f/1.png"}},
    };
    for (const Case& c : cases) {
        TImage2Video v;
        v.SortBy = c.sortBy;
        EXPECT_EQ(v.ImagesInOrder(files), c.expected) << c.sortBy;
    }
}

TEST(Image2VideoPlan, WrapOptionsByKindContainerAndCards)
{
    bool jpeg = false, png = false;
    // Only the file's extension counts, in either letter case: the folder named a.png does not
    // make 1.JPG a PNG.
    Image2VideoKinds({"/a.png/1.JPG", "/b/2.jpeg"}, jpeg, png);
    EXPECT_TRUE(jpeg);
    EXPECT_FALSE(png);
    // The first flag is still true from the previous call, so this also shows that both flags are
    // written anew. With a PNG and a JPEG together neither flag holds.
    Image2VideoKinds({"/a/1.PNG", "/b/2.jpg"}, jpeg, png);
    EXPECT_FALSE(jpeg);
    EXPECT_FALSE(png);
    Image2VideoKinds({}, jpeg, png);
    // With no images nothing contradicts either kind, so both flags are true.
    EXPECT_TRUE(jpeg && png);

    struct Case {
        bool jpeg, png;
        const char* path;
        const char* cards;
        const char* options;
    };
    // JPEG images keep their format even in MP4, and PNG images keep theirs in MKV and MOV. PNG
    // into MP4 needs an H.264 encoder picked by the card names, where NVIDIA wins over Intel even
    // when listed second. An unknown card or mixed images give an empty text.
    const Case cases[] = {
        {true, false, "/v/c.mp4", "NVIDIA GeForce", "-c:v mjpeg -q:v 1"},
        {false, true, "/v/c.mkv", "NVIDIA GeForce", "-c:v png"},
        {false, true, "/v/c.mov", "", "-c:v png"},
        {false, true, "/v/c.mp4", "Intel UHD,NVIDIA GeForce", "-c:v h264_nvenc -preset losslesshp -pix_fmt rgb24"},
        {false, true, "/v/c.mp4", "Intel UHD", "-c:v h264_qsv -qp 1 -pix_fmt rgb24"},
        {false, true, "/v/c.mp4", "AMD Radeon", "-c:v h264_amf -qp 1 -pix_fmt rgb24"},
        {false, true, "/v/c.mp4", "Matrox", ""},
        {false, false, "/v/c.mkv", "NVIDIA", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Image2VideoWrapOptions(c.jpeg, c.png, c.path, c.cards), c.options) << c.path << " " << c.cards;

    // The text is taken in pairs of option and value, and each pair here becomes one explained
    // line, in the order given.
    EXPECT_EQ(Image2VideoOptionsHtml("-c:v libx264rgb -qp 0 -pix_fmt rgb24"),
              "<b>-c:v libx264rgb</b>: encodes H.264 in software (x264), keeping the pictures in RGB<br>"
              "<b>-qp 0</b>: quantizer 0: lossless<br>"
              "<b>-pix_fmt rgb24</b>: keeps the pictures in RGB, without colour subsampling<br>");
}

// A picture of w x h whose pixel (x, y) is (x, y, 7) in B, G, R.
QImage Pattern(int w, int h)
{
    QImage image(w, h, QImage::Format_BGR888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Each row is addressed through scanLine() because QImage pads rows to a multiple of
            // four bytes: 9 pixels need 27 bytes but occupy 28.
            uchar* p = image.scanLine(y) + 3 * x;
            // The cast would wrap from 256 on; the widest picture used here has 12 columns, so
            // each pixel still tells its own position.
            p[0] = uchar(x);
            p[1] = uchar(y);
            p[2] = 7;
        }
    return image;
}

TEST(Image2VideoDraw, NoneCentresOnTheBackgroundAndCutsEvenly)
{
    // The offset is half of canvas size less image size. A width of 4 gives 5 / 2 = 2; a width of
    // 12 gives -3 / 2 = -1, so canvas column 0 shows image column 1 and the picture is cut at both
    // sides.
    struct Case {
        int w, h;      // the image
        int x, y;      // where its corner lands
        bool filled;   // the background drawn
    };
    // The canvas is 9 x 5; offsets are divided toward zero.
    const Case cases[] = {
        {9, 5, 0, 0, false}, {4, 2, 2, 1, true}, {12, 5, -1, 0, true}, {9, 8, 0, -1, true}, {3, 5, 3, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        TImage2Video v;
        v.Interpolation = "None";
        // The setting holds the colour as decimal text, here 3153946. Its three bytes differ, so
        // swapped channels would be noticed.
        v.BkColor = QString::number(0x30201A);  // red 0x1A in the lowest byte
        v.bmpFrame = Pattern(c.w, c.h);
        QImage canvas(9, 5, QImage::Format_BGR888);
        // Black differs from the background in all three channels, so a pixel that DrawFrame()
        // left untouched cannot pass as background.
        canvas.fill(Qt::black);
        ASSERT_TRUE(v.DrawFrame(canvas));
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x) {
                const uchar* p = canvas.constScanLine(y) + 3 * x;
                // This maps the canvas position back to the image; a result outside the image
                // means that the pixel must show the background.
                const int ix = x - c.x, iy = y - c.y;
                if (ix >= 0 && iy >= 0 && ix < c.w && iy < c.h) {
                    ASSERT_EQ(p[0], ix);
                    ASSERT_EQ(p[1], iy);
                    ASSERT_EQ(p[2], 7);
                } else {
                    ASSERT_TRUE(c.filled);
                    ASSERT_EQ(p[0], 0x30);
                    ASSERT_EQ(p[1], 0x20);
                    ASSERT_EQ(p[2], 0x1A);
                }
            }
    }
}

TEST(Image2VideoDraw, KernelsStretchToTheFrame)
{
    // Point sampling of a 3 x 2 picture onto 6 x 4 doubles every pixel; the other kernels fill
    // the frame too.
    for (const char* kernel : {"NN", "BL", "BC"}) {
        SCOPED_TRACE(kernel);
        TImage2Video v;
        v.Interpolation = kernel;
        // This background is 255 in red, where the picture is 7, so background showing through
        // would be far outside the tolerance below.
        v.BkColor = "255";
        v.bmpFrame = Pattern(3, 2);
        QImage canvas(6, 4, QImage::Format_BGR888);
        canvas.fill(Qt::black);
        ASSERT_TRUE(v.DrawFrame(canvas));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                const uchar* p = canvas.constScanLine(y) + 3 * x;
                // Red is the same in the whole picture, so a weighted average of neighbours stays
                // at 7 with any kernel; the tolerance of 1 leaves room for rounding.
                EXPECT_NEAR(p[2], 7, 1);
                if (QString(kernel) == "NN") {
                    // Canvas columns 0 to 5 take image columns 0, 0, 1, 1, 2, 2. The blending
                    // kernels mix neighbours, so the exact position is checked for "NN" alone.
                    EXPECT_EQ(p[0], x / 2);
                    EXPECT_EQ(p[1], y / 2);
                }
            }
    }
}

}  // namespace
