// The hooks of a task (the picture about to be encoded, each decoded picture) and the frame input.
#include "TranscodeCompare.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPainter>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/motion_vector.h>
}

using namespace ttest;

namespace {

// An empty member means that hook is not installed, so "{}" gives a plain run.
struct THooked {
    TVideoOutputHook Output;
    TDecodedVideoHook Decoded;
};

// One task on the calling thread with the given hooks.
TRun RunHooked(const QString& source, const QString& inputOptions, const QString& output, const QString& options,
               const THooked& hooks)
{
    TRun run;
    TFFTranscoder transcoder;
    QObject::connect(&transcoder, &TFFTranscoder::Terminated, [&](const TFFTerminate& t) { run.Ends.push_back(t); });
    // The order is fixed: AddTask gives the index that SetOutput and the hooks need, and the hooks
    // must be in place before Start.
    run.Task = transcoder.AddTask(source, inputOptions);
    // A negative index means AddTask failed; the short circuit then skips SetOutput, and the error
    // text is read at once.
    if (run.Task < 0 || !transcoder.SetOutput(run.Task, output, options)) {
        run.SetUpError = transcoder.LastErrMsg();
        return run;
    }
    if (hooks.Output)
        transcoder.SetVideoOutputHook(run.Task, hooks.Output);
    if (hooks.Decoded)
        transcoder.SetDecodedVideoHook(run.Task, hooks.Decoded);
    // Runs the task on this thread, so the signals and hook calls are over when it returns and the
    // result is complete.
    transcoder.Start(0);
    return run;
}

// The decoded pictures of a file's first video stream as packed RGB or BGR bytes, one per frame.
std::vector<QByteArray> Pictures(const QString& path, int width, int height, const char* format = "rgb24")
{
    const QByteArray all = DecodedBytes(path, "0:v:0", {"-f", "rawvideo", "-pix_fmt", format});
    // Three bytes a pixel and no row padding: 320x240 gives 230400 bytes. The cast comes first so
    // that the product is computed in the wide type.
    const qsizetype size = qsizetype(width) * height * 3;
    std::vector<QByteArray> pictures;
    // The size check keeps an empty size from looping without end. An incomplete picture at the
    // end is left out, so it shows up as a wrong count in the tests.
    for (qsizetype at = 0; size > 0 && at + size <= all.size(); at += size)
        pictures.push_back(all.mid(at, size));
    return pictures;
}

class TranscoderOutputHookTest : public vtest::TempDirTest {};

// A square drawn by the hook is in every picture; everything else is what a hook that only asks
// for the write-back gives.
TEST_F(TranscoderOutputHookTest, DrawnSquareIsInEveryPicture)
{
    const QString source = SmallClipWithBFrames();
    const QString painted = TempPath("painted.mkv"), plain = TempPath("plain.mkv");
    // The painter lives inside the lambda, so it has finished with the image before the hook
    // returns. Update asks for the changed image to be written back into the frame.
    THooked square;
    square.Output = [](TVideoHookFrame& f) {
        QPainter painter(&f.Bitmap);
        painter.fillRect(8, 8, 16, 16, QColor(255, 0, 0));
        f.Update = true;
    };
    // The write-back takes the 4:2:0 picture through RGB and back, which can shift pixels by
    // itself. Comparing with a run that does the same without drawing leaves the drawing as the
    // only difference.
    THooked back;
    back.Output = [](TVideoHookFrame& f) { f.Update = true; };
    ASSERT_TRUE(RunHooked(source, "", painted, "-c:v ffv1 -an", square).Succeeded());
    ASSERT_TRUE(RunHooked(source, "", plain, "-c:v ffv1 -an", back).Succeeded());
    const auto a = Pictures(painted, 320, 240), b = Pictures(plain, 320, 240);
    ASSERT_EQ(a.size(), 25u);
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
        SCOPED_TRACE(k);
        int outsideDiffers = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                // Byte offset of pixel x, y in packed RGB: for 8, 8 it is (8 x 320 + 8) x 3 =
                // 7704.
                const qsizetype at = (qsizetype(y) * 320 + x) * 3;
                const auto* p = reinterpret_cast<const uint8_t*>(a[k].constData() + at);
                // The square covers 8 to 23 in both directions. Its edges are even, so no 2x2
                // chroma block mixes red with its surroundings.
                if (x >= 8 && x < 24 && y >= 8 && y < 24) {
                    // Red through 4:2:0 and back.
                    EXPECT_GE(p[0], 230);
                    EXPECT_LE(p[1], 25);
                    EXPECT_LE(p[2], 25);
                } else if (a[k].mid(at, 3) != b[k].mid(at, 3)) {
                    // Counted here and checked once per picture, so a shifted picture gives one
                    // failure and not thousands.
                    ++outsideDiffers;
                }
            }
        EXPECT_EQ(outsideDiffers, 0);
    }
}

// A hook that only looks changes nothing: the same frames as without a hook.
TEST_F(TranscoderOutputHookTest, LookingHookKeepsTheFramesExact)
{
    const QString source = SmallClipWithBFrames();
    const QString looked = TempPath("looked.mkv"), none = TempPath("none.mkv");
    int calls = 0;
    THooked look;
    look.Output = [&](TVideoHookFrame& f) {
        ++calls;
        EXPECT_EQ(f.Bitmap.format(), QImage::Format_BGR888);
        EXPECT_EQ(f.Bitmap.size(), QSize(320, 240));
        // Update starts out false. The hook leaves it so, and the frame must then go to the
        // encoder without a trip through RGB.
        EXPECT_FALSE(f.Update);
    };
    ASSERT_TRUE(RunHooked(source, "", looked, "-c:v ffv1 -an", look).Succeeded());
    ASSERT_TRUE(RunHooked(source, "", none, "-c:v ffv1 -an", {}).Succeeded());
    EXPECT_EQ(calls, 25);
    // The source's 4:2:0 pictures are encoded losslessly in both runs, so any conversion on the
    // hooked path could change the hashes.
    EXPECT_EQ(vtest::FrameMD5s(looked, 0), vtest::FrameMD5s(none, 0));
}

// The hook sees the picture as it will be encoded: the graph's canvas, "-s", and its output time.
TEST_F(TranscoderOutputHookTest, SeesOutputSizeAndTimes)
{
    struct TTimes {
        const char* Options;
        // Microseconds from one call to the next: 1000000 / 25 = 40000 and 1000000 / 10 = 100000.
        int64_t Step;
        QSize Size;
    };
    const TTimes cases[] = {
        {"-c:v ffv1 -an", 40000, {320, 240}},
        {"-c:v ffv1 -an -r 10", 100000, {320, 240}},
        {"-c:v ffv1 -an -s 160x100", 40000, {160, 100}},
        {"-filter_complex \"[0:v]pad=320:440:0:0:000000\" -c:v ffv1 -an -r 25 -s 320x440", 40000, {320, 440}},
    };
    const QString source = SmallClipWithBFrames();
    for (const TTimes& c : cases) {
        SCOPED_TRACE(c.Options);
        std::vector<int64_t> times;
        QSize size;
        THooked hooks;
        hooks.Output = [&](TVideoHookFrame& f) {
            // The lambda only collects; times and size are checked after the run. Size keeps the
            // value of the last call.
            times.push_back(f.PtsMicroseconds);
            size = f.Bitmap.size();
        };
        ASSERT_TRUE(RunHooked(source, "", TempPath("t.mkv"), c.Options, hooks).Succeeded());
        ASSERT_GE(times.size(), 5u);
        // Times start at 0 and have no gaps: at "-r 10" the third call, k = 2, must say 200000. A
        // hook placed before the rate change would see steps of 40000 there.
        for (size_t k = 0; k < times.size(); ++k)
            ASSERT_EQ(times[k], int64_t(k) * c.Step) << k;
        EXPECT_EQ(size, c.Size);
    }
}

// Small and odd sizes: the hook's image has the picture's size (rows padded as QImage pads them),
// and what it draws comes out where it drew it.
TEST_F(TranscoderOutputHookTest, OddAndSmallSizes)
{
    const QString source = SmallClipWithBFrames();
    // In each of these the row length is not a multiple of the 4 bytes QImage aligns to: 7 pixels
    // are 21 bytes padded to 24, 15 are 45 padded to 48, 33 are 99 padded to 100, and 2 are 6
    // padded to 8. Code that took a row to be width x 3 bytes would slant the picture.
    for (const QSize size : {QSize(7, 5), QSize(15, 9), QSize(33, 17), QSize(2, 2)}) {
        SCOPED_TRACE(size.width());
        int calls = 0;
        THooked hooks;
        hooks.Output = [&](TVideoHookFrame& f) {
            ++calls;
            EXPECT_EQ(f.Bitmap.size(), size);
            f.Bitmap.fill(Qt::black);
            // The last pixel of the last row is the one that an error in row length or in size
            // moves or loses.
            f.Bitmap.setPixelColor(size.width() - 1, size.height() - 1, Qt::white);
            f.Update = true;
        };
        const QString out = TempPath("odd.mkv");
        // bgr0 has full colour for each pixel, so the single white dot survives exactly; 4:2:0
        // would smear it over its neighbours.
        const QString options = QString("-c:v ffv1 -pix_fmt bgr0 -an -s %1x%2").arg(size.width()).arg(size.height());
        const TRun run = RunHooked(source, "", out, options, hooks);
        ASSERT_TRUE(run.Succeeded()) << run.Error().toStdString();
        EXPECT_EQ(calls, 25);
        const auto pictures = Pictures(out, size.width(), size.height());
        ASSERT_EQ(pictures.size(), 25u);
        for (const QByteArray& picture : pictures) {
            QByteArray expected(picture.size(), '\0');
            // The white pixel is the last three bytes: for 7x5 these are bytes 102 to 104 of 105.
            expected[expected.size() - 3] = expected[expected.size() - 2] = expected[expected.size() - 1] = char(255);
            EXPECT_TRUE(picture == expected);
        }
    }
}

// A hook that keeps a copy of the image (so drawing detaches it) or hands back an image of its own
// still has its drawing encoded.
TEST_F(TranscoderOutputHookTest, CopiedOrReplacedImageIsTaken)
{
    const QString source = SmallClipWithBFrames();
    QImage kept;
    THooked copying;
    copying.Output = [&](TVideoHookFrame& f) {
        // QImage shares its pixels between copies. With this copy alive, the fill below detaches
        // f.Bitmap into new memory, so the drawing is no longer in the buffer the hook was handed.
        kept = f.Bitmap;
        f.Bitmap.fill(QColor(0, 0, 255));
        f.Update = true;
    };
    THooked replacing;
    replacing.Output = [&](TVideoHookFrame& f) {
        // Another size and another pixel format than the hook received. The output must still be
        // blue over the whole 320x240, so the image has to be converted and scaled to the picture.
        QImage own(8, 8, QImage::Format_RGB32);
        own.fill(QColor(0, 0, 255));
        f.Bitmap = own;
        f.Update = true;
    };
    for (const THooked* hooks : {&copying, &replacing}) {
        const QString out = TempPath("blue.mkv");
        ASSERT_TRUE(RunHooked(source, "", out, "-c:v ffv1 -pix_fmt bgr0 -an", *hooks).Succeeded());
        const auto pictures = Pictures(out, 320, 240);
        ASSERT_EQ(pictures.size(), 25u);
        // Blue as packed RGB: 0, 0, 255 for each pixel.
        QByteArray blue;
        for (int i = 0; i < 320 * 240; ++i)
            blue.append('\0').append('\0').append(char(255));
        for (const QByteArray& picture : pictures)
            EXPECT_TRUE(picture == blue);
    }
    EXPECT_EQ(kept.size(), QSize(320, 240));
}

// The hook draws the next pictures while the encoder still works on (or holds, for its B-frames)
// earlier ones: each picture comes out as its own, never as one drawn later.
TEST_F(TranscoderOutputHookTest, EncodersHoldingPicturesKeepEachTheirOwn)
{
    const QString source = SmallClipWithBFrames();
    // Pictures near in time get levels far apart.
    const auto level = [](int k) { return 20 + k * 37 % 216; };
    // Three ways of holding pictures: FFV1 without B-frames, MPEG-4 with up to 2 in a row and
    // H.264 with up to 3. If the hook's buffer were reused while an encoder still refers to it, an
    // earlier picture would come out with a later level.
    for (const char* options : {"-c:v ffv1 -an", "-c:v mpeg4 -bf 2 -q:v 1 -an", "-c:v libx264 -qp 0 -bf 3 -an"}) {
        SCOPED_TRACE(options);
        int drawn = 0;
        THooked flat;
        flat.Output = [&](TVideoHookFrame& f) {
            // Calls come in display order, so the count of calls is also the index of the decoded
            // picture. Levels run 20, 57, 94, 131, 168, 205, 26 and so on: neighbours differ by 37
            // or by 179.
            const int v = level(drawn++);
            f.Bitmap.fill(QColor(v, v, v));
            f.Update = true;
        };
        const QString out = TempPath("flat.mkv");
        const TRun run = RunHooked(source, "", out, options, flat);
        ASSERT_TRUE(run.Succeeded()) << run.Error().toStdString();
        const auto pictures = Pictures(out, 320, 240);
        ASSERT_EQ(pictures.size(), 25u);
        for (size_t k = 0; k < pictures.size(); ++k) {
            // Grey to 4:2:0 and back comes out a few steps darker, never near another picture's level.
            const QByteArray& picture = pictures[k];
            const int v = level(int(k));
            // Counts samples more than 6 steps from the drawn level, well under the 37 that
            // separate neighbours. The cast to uint8_t matters where char is signed: 205 would
            // read as -51.
            int off = 0;
            for (const char sample : picture)
                off += std::abs(uint8_t(sample) - v) > 6;
            EXPECT_EQ(off, 0) << "picture " << k << " drawn at " << v << " reads " << int(uint8_t(picture[0]));
        }
    }
}

// A stop while a hooked stream's encoder is busy ends the run as stopped, with no file.
TEST_F(TranscoderOutputHookTest, StopWhileEncoding)
{
    const QString source = SmallClipWithBFrames();
    TFFTranscoder transcoder;
    const int task = transcoder.AddTask(source, "");
    const QString out = TempPath("stopped.mkv");
    ASSERT_TRUE(transcoder.SetOutput(task, out, "-c:v ffv1 -an"));
    // Touched on the worker, where the hook runs.
    std::atomic<int> calls{0};
    transcoder.SetVideoOutputHook(task, [&](TVideoHookFrame& f) {
        f.Update = true;
        // The stop comes from inside the hook, on the encoding thread, so Abort must not wait for
        // that thread to end.
        if (++calls == 10)
            transcoder.Abort();
    });
    TFFTerminate first;
    QEventLoop loop;
    // With the loop as context object, signals from the worker are queued to this thread. Both the
    // copy into first and the quit therefore run here, not on the worker.
    QObject::connect(&transcoder, &TFFTranscoder::Terminated, &loop, [&](const TFFTerminate& t) {
        if (t.Task == 0)
            first = t;
        if (t.Finished)
            loop.quit();
    });
    ASSERT_TRUE(transcoder.Start(1));
    // A limit of 60 s, so that a missing final signal fails the checks below and does not hang the
    // test.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    // The worker has to be done before the file is looked for and before the locals captured by
    // the hook go away.
    transcoder.Wait();
    EXPECT_TRUE(first.Failed);
    EXPECT_EQ(first.ErrorText, "Stopped");
    EXPECT_FALSE(QFile::exists(out));
}

// The hook runs where the encoding runs: the worker with Start(1), the caller with Start(0).
TEST_F(TranscoderOutputHookTest, RunsOnTheEncodingThread)
{
    const QString source = SmallClipWithBFrames();
    for (int threads : {0, 1}) {
        SCOPED_TRACE(threads);
        TFFTranscoder transcoder;
        // A set, so repeated calls from one thread leave one entry; its size is the number of
        // different threads seen.
        std::set<std::thread::id> seen;
        std::mutex lock;
        const int task = transcoder.AddTask(source, "");
        ASSERT_TRUE(transcoder.SetOutput(task, TempPath("th.mkv"), "-c:v ffv1 -an"));
        transcoder.SetVideoOutputHook(task, [&](TVideoHookFrame&) {
            std::lock_guard<std::mutex> guard(lock);
            seen.insert(std::this_thread::get_id());
        });
        // Starts as failed, so a run whose closing signal does not arrive counts as a failure.
        bool failed = true;
        QEventLoop loop;
        QObject::connect(&transcoder, &TFFTranscoder::Terminated, &loop, [&](const TFFTerminate& t) {
            if (t.Finished) {
                failed = t.Failed;
                loop.quit();
            }
        });
        ASSERT_TRUE(transcoder.Start(threads));
        // With Start(0) the signals have already come and quit has already been called. A quit
        // before exec has no effect, so entering the loop then would sit out the whole 60 s.
        if (threads) {
            QTimer::singleShot(60000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        transcoder.Wait();
        EXPECT_FALSE(failed);
        // Fatal, because the checks below dereference the first entry.
        ASSERT_EQ(seen.size(), 1u);
        if (threads)
            EXPECT_NE(*seen.begin(), std::this_thread::get_id());
        else
            EXPECT_EQ(*seen.begin(), std::this_thread::get_id());
    }
}

class TranscoderDecodedHookTest : public vtest::TempDirTest {};

// With exported motion vectors, the predicted pictures carry them and the key picture does not.
TEST_F(TranscoderDecodedHookTest, MotionVectorsOnPredictedPictures)
{
    std::vector<std::pair<AVPictureType, bool>> seen;
    THooked hooks;
    std::vector<int64_t> stamps;
    // The frame belongs to the transcoder, so the hook notes what it needs, type, side data and
    // time, and does not keep the pointer.
    hooks.Decoded = [&](AVFrame* frame) {
        seen.emplace_back(frame->pict_type, av_frame_get_side_data(frame, AV_FRAME_DATA_MOTION_VECTORS) != nullptr);
        stamps.push_back(frame->pts);
    };
    // "+export_mvs" is a decoder flag, so it goes with the input options; without it the decoder
    // attaches no vectors.
    ASSERT_TRUE(RunHooked(SmallClipWithBFrames(), "-flags2 +export_mvs", TempPath("mv.mkv"), "-c:v ffv1 -an", hooks).Succeeded());
    ASSERT_EQ(seen.size(), 25u);
    int predicted = 0, bidirectional = 0;
    for (const auto& [type, vectors] : seen) {
        if (type == AV_PICTURE_TYPE_I) {
            EXPECT_FALSE(vectors);
        } else {
            EXPECT_TRUE(vectors);
            // Adds 1 when the comparison holds, else 0.
            predicted += type == AV_PICTURE_TYPE_P;
            bidirectional += type == AV_PICTURE_TYPE_B;
        }
    }
    // Without these two a clip made of key pictures alone would pass the loop above.
    EXPECT_GT(predicted, 0);
    EXPECT_GT(bidirectional, 0);
    EXPECT_EQ(seen.front().first, AV_PICTURE_TYPE_I);
    // In the order they are shown, not the order they were coded.
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
    // is_sorted accepts equal neighbours; this rules them out, so the times strictly increase.
    EXPECT_EQ(std::adjacent_find(stamps.begin(), stamps.end()), stamps.end());
}

// The hook's changes reach the output, and filters after it still see the side data.
TEST_F(TranscoderDecodedHookTest, ChangedPlanesReachTheOutputAndCodecviewStillDraws)
{
    const QString source = SmallClipWithBFrames();
    THooked grey;
    // Planes 1 and 2 are the chroma of a 4:2:0 picture, half the size each way and rounded up for
    // odd sizes. 128 is neutral, no colour. The rows are set one by one because linesize may be
    // larger than the visible width.
    grey.Decoded = [](AVFrame* frame) {
        for (int plane = 1; plane <= 2; ++plane)
            for (int y = 0; y < (frame->height + 1) / 2; ++y)
                memset(frame->data[plane] + ptrdiff_t(y) * frame->linesize[plane], 128, size_t((frame->width + 1) / 2));
    };
    const QString plain = TempPath("grey.mkv"), arrows = TempPath("arrows.mkv");
    ASSERT_TRUE(RunHooked(source, "-flags2 +export_mvs", plain, "-c:v ffv1 -an", grey).Succeeded());
    // codecview reads the vectors from the frame's side data and "pf" draws the forward ones of P
    // pictures. If the hook's path dropped the side data, the two outputs would be alike.
    ASSERT_TRUE(RunHooked(source, "-flags2 +export_mvs", arrows, "-vf codecview=mv=pf -c:v ffv1 -an", grey).Succeeded());
    const QByteArray yuv = DecodedBytes(plain, "0:v:0", {"-f", "rawvideo", "-pix_fmt", "yuv420p"});
    // 320 x 240 luma bytes and two chroma planes of a quarter each: 115200 bytes a frame, with the
    // chroma from byte 76800 on.
    const qsizetype frame = 320 * 240 * 3 / 2;
    ASSERT_EQ(yuv.size(), 25 * frame);
    qsizetype notGrey = 0;
    for (qsizetype k = 0; k < 25; ++k)
        for (qsizetype i = 320 * 240; i < frame; ++i)
            notGrey += uint8_t(yuv[k * frame + i]) != 128;
    // FFV1 is lossless and the format stays 4:2:0, so each chroma byte must still be exactly 128.
    EXPECT_EQ(notGrey, 0);
    const QStringList a = vtest::FrameMD5s(plain, 0), b = vtest::FrameMD5s(arrows, 0);
    ASSERT_EQ(a.size(), b.size());
    int differ = 0;
    for (int k = 0; k < a.size(); ++k)
        differ += a[k] != b[k];
    EXPECT_GE(differ, 5);  // the P pictures
    EXPECT_EQ(a[0], b[0]);  // the key picture has no vectors to draw
}

class TranscoderFrameInputTest : public vtest::TempDirTest {
protected:
    // w x h pictures through the frame input and, as raw BGR, through the program: the same output.
    void CompareRawPictures(int w, int h, const char* options);
};

// The last three have three different channel values, so exchanged red and blue would show; white
// or green would hide it.
const QColor kColours[10] = {Qt::red,  Qt::green,   Qt::blue,     Qt::white,     Qt::cyan,
                             Qt::magenta, Qt::yellow, QColor(10, 20, 30), QColor(200, 100, 50), QColor(1, 2, 3)};

// Ten solid pictures: ten frames of exactly those colours, frame k at k x 40 ms.
TEST_F(TranscoderFrameInputTest, TenSolidPictures)
{
    struct TForm {
        const char* Options;
        const char* Name;
    };
    // Both codecs are lossless and can hold RGB, so the colours can be compared exactly.
    for (const TForm& form : {TForm{"-c:v ffv1", "out.mkv"}, TForm{"-c:v png", "out.mov"}}) {
        SCOPED_TRACE(form.Options);
        TFFTranscoder transcoder;
        std::vector<TFFTerminate> ends;
        QObject::connect(&transcoder, &TFFTranscoder::Terminated, [&](const TFFTerminate& t) { ends.push_back(t); });
        // The first argument is no file on disk: "-f frameinput" selects the frame input, and the
        // options must state format, rate and size, because there is no header to read them from.
        const int task = transcoder.AddTask("frameinput", "-f frameinput -input_type canvas -pix_fmt bgr24 -r 25 -s 64x48");
        ASSERT_EQ(task, 0) << transcoder.LastErrMsg().toStdString();
        const QString out = TempPath(form.Name);
        ASSERT_TRUE(transcoder.SetOutput(task, out, form.Options)) << transcoder.LastErrMsg().toStdString();
        // The reader fills the canvas and returns 0 for a picture, or -1 when there are no more.
        int next = 0;
        ASSERT_TRUE(transcoder.SetFrameInput(task, [&](QImage& canvas) {
            EXPECT_EQ(canvas.size(), QSize(64, 48));
            EXPECT_EQ(canvas.format(), QImage::Format_BGR888);
            // The corner must be black on each call, although the call before filled the canvas
            // with a colour: the canvas is cleared between pictures.
            EXPECT_EQ(canvas.pixelColor(63, 47), QColor(Qt::black));
            // The eleventh call ends the input. The check stands before the fill, where index 10
            // would be past the table's end.
            if (next == 10)
                return -1;
            canvas.fill(kColours[next++]);
            return 0;
        }));
        transcoder.Start(0);
        ASSERT_EQ(ends.size(), 2u);
        ASSERT_FALSE(ends[0].Failed) << ends[0].ErrorText.toStdString();
        const auto pictures = Pictures(out, 64, 48);
        ASSERT_EQ(pictures.size(), 10u);
        for (int k = 0; k < 10; ++k) {
            const QColor c = kColours[k];
            QByteArray expected;
            for (int i = 0; i < 64 * 48; ++i)
                expected.append(char(c.red())).append(char(c.green())).append(char(c.blue()));
            EXPECT_TRUE(pictures[size_t(k)] == expected) << k;
        }
        const vtest::ProbedFile probed = vtest::ProbeFile(out);
        ASSERT_EQ(probed.streams.size(), 1u);
        const auto packets = probed.PacketsOf(0);
        ASSERT_EQ(packets.size(), 10u);
        // The two containers may count in different units, so the times are converted to
        // milliseconds first: picture 3 must be at 120.
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(av_rescale_q(packets[size_t(k)].pts, probed.streams[0].timeBase, {1, 1000}), 40 * k);
    }
}

// A fractional rate as the program reads it ("29.97" is 2997/100 to it, as to av_parse_video_rate),
// and an image narrower than the canvas leaves black.
TEST_F(TranscoderFrameInputTest, FractionalRateAndBlackCanvas)
{
    TFFTranscoder transcoder;
    const int task = transcoder.AddTask("frameinput", "-f frameinput -input_type canvas -pix_fmt bgr24 -r 29.97 -s 33x17");
    ASSERT_EQ(task, 0) << transcoder.LastErrMsg().toStdString();
    const QString out = TempPath("ntsc.mkv");
    ASSERT_TRUE(transcoder.SetOutput(task, out, "-c:v ffv1")) << transcoder.LastErrMsg().toStdString();
    int next = 0;
    transcoder.SetFrameInput(task, [&](QImage& canvas) {
        // The fifth call ends the input. In the four before it next is already raised when the
        // rectangle is drawn, so the widths are 32, 31, 30 and 29.
        if (next++ == 4)
            return -1;
        // Each picture covers one column less.
        QPainter painter(&canvas);
        painter.fillRect(0, 0, 33 - next, 17, Qt::white);
        return 0;
    });
    bool failed = true;
    QObject::connect(&transcoder, &TFFTranscoder::Terminated, [&](const TFFTerminate& t) {
        if (t.Finished)
            failed = t.Failed;
    });
    transcoder.Start(0);
    ASSERT_FALSE(failed);
    const vtest::ProbedFile probed = vtest::ProbeFile(out);
    ASSERT_EQ(probed.streams.size(), 1u);
    const QString raw = TempPath("four.bgr"), peer = TempPath("peer.mkv");
    QFile file(raw);
    // Four black pictures of 33 x 17 x 3 = 1683 bytes, 6732 in total. Their content plays no part:
    // only the rate and the times of this file are compared.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(QByteArray(33 * 17 * 3 * 4, '\0')) == 33 * 17 * 3 * 4);
    file.close();
    ASSERT_TRUE(RunPeer({{raw, "-f rawvideo -pix_fmt bgr24 -s 33x17 -r 29.97"}}, peer, "-c:v ffv1"));
    const AVRational theirs = vtest::ProbeFile(peer).streams.at(0).frameRate;
    // av_cmp_q compares the values, so the same rate written with other terms still matches.
    EXPECT_EQ(av_cmp_q(probed.streams[0].frameRate, theirs), 0)
        << probed.streams[0].frameRate.num << "/" << probed.streams[0].frameRate.den;
    // Pins the peer's own reading too: 2997/100 is not the 30000/1001 of NTSC.
    EXPECT_EQ(av_cmp_q(theirs, AVRational{2997, 100}), 0);
    const auto ourPackets = probed.PacketsOf(0), theirPackets = vtest::ProbeFile(peer).PacketsOf(0);
    ASSERT_EQ(ourPackets.size(), theirPackets.size());
    // Raw ticks can be compared directly here, both files being Matroska with video at the same
    // rate.
    for (size_t k = 0; k < ourPackets.size(); ++k)
        EXPECT_EQ(ourPackets[k].pts, theirPackets[k].pts);
    const auto pictures = Pictures(out, 33, 17);
    ASSERT_EQ(pictures.size(), 4u);
    for (int k = 0; k < 4; ++k)
        for (int x = 0; x < 33; ++x) {
            // The first byte of pixel x in the top row. Picture 0 is white up to column 31 and
            // picture 1 up to column 30, so a canvas that was not cleared would still show white
            // in column 31 of picture 1.
            const uint8_t v = uint8_t(pictures[size_t(k)][x * 3]);
            EXPECT_EQ(v, x < 32 - k ? 255 : 0) << k << " " << x;
        }
}

// A reader with nothing to give fails the task and leaves no file.
TEST_F(TranscoderFrameInputTest, NoPicturesFailsWithoutAFile)
{
    TFFTranscoder transcoder;
    std::vector<TFFTerminate> ends;
    QObject::connect(&transcoder, &TFFTranscoder::Terminated, [&](const TFFTerminate& t) { ends.push_back(t); });
    const int task = transcoder.AddTask("frameinput", "-f frameinput -input_type canvas -pix_fmt bgr24 -r 25 -s 64x48");
    const QString out = TempPath("none.mkv");
    ASSERT_TRUE(transcoder.SetOutput(task, out, "-c:v ffv1"));
    // Ends on the very first call, so the encoder gets no picture at all.
    transcoder.SetFrameInput(task, [](QImage&) { return -1; });
    transcoder.Start(0);
    // A failed task still gives both signals, its own and the closing one.
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_TRUE(ends[0].Failed);
    EXPECT_EQ(ends[0].ErrorText, "No frames from the frame input");
    EXPECT_FALSE(QFile::exists(out));
}

// start comes first, on the encoding thread; with Start(0) all of it before Start returns.
TEST_F(TranscoderFrameInputTest, StartComesFirstOnTheEncodingThread)
{
    for (int threads : {0, 1}) {
        SCOPED_TRACE(threads);
        TFFTranscoder transcoder;
        const int task = transcoder.AddTask("frameinput", "-f frameinput -input_type canvas -pix_fmt bgr24 -r 25 -s 16x16");
        ASSERT_TRUE(transcoder.SetOutput(task, TempPath("s.mkv"), "-c:v ffv1"));
        // The order of the calls. With Start(1) the worker fills it, hence the mutex around each
        // access.
        std::vector<std::string> events;
        std::mutex lock;
        std::thread::id startThread, readThread;
        int reads = 0;
        transcoder.SetFrameInput(
            task,
            [&](QImage&) {
                std::lock_guard<std::mutex> guard(lock);
                readThread = std::this_thread::get_id();
                events.push_back("read");
                // Three pictures, then a fourth call that ends the input. With the start call
                // before them that makes the 5 events expected below.
                return ++reads > 3 ? -1 : 0;
            },
            [&](int index) {
                std::lock_guard<std::mutex> guard(lock);
                // The start callback is told the index of the task it belongs to.
                EXPECT_EQ(index, task);
                startThread = std::this_thread::get_id();
                events.push_back("start");
            });
        bool finished = false;
        QEventLoop loop;
        QObject::connect(&transcoder, &TFFTranscoder::Terminated, &loop, [&](const TFFTerminate& t) {
            if (t.Finished) {
                finished = true;
                loop.quit();
            }
        });
        transcoder.Start(threads);
        if (threads == 0) {
            EXPECT_TRUE(finished);
            // The guard ends with this block. It has to, because the mutex is taken again after
            // Wait and a std::mutex cannot be locked twice by one thread.
            std::lock_guard<std::mutex> guard(lock);
            EXPECT_EQ(events.size(), 5u);
        } else {
            QTimer::singleShot(60000, &loop, &QEventLoop::quit);
            loop.exec();
            EXPECT_TRUE(finished);
        }
        // Only after this are the worker's calls over and the list final.
        transcoder.Wait();
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(events.size(), 5u);
        EXPECT_EQ(events.front(), "start");
        EXPECT_EQ(startThread, readThread);
        if (threads)
            EXPECT_NE(startThread, std::this_thread::get_id());
        else
            EXPECT_EQ(startThread, std::this_thread::get_id());
    }
}

// The frame input beside the program reading the same pictures as raw BGR.
TEST_F(TranscoderFrameInputTest, MatchesTheProgramOnRawPictures)
{
    struct TRawCase {
        int W, H;
        const char* Options;
    };
    // Odd widths again give padded rows: 37 pixels are 111 bytes in a 112-byte row, 7 are 21 in
    // 24. The qtrle, libx264 and yuv444p rows add a conversion or an encoder choice that has to
    // match the program's.
    const TRawCase cases[] = {{37, 21, "-c:v ffv1"}, {37, 21, "-c:v png"}, {37, 21, "-c:v qtrle -pix_fmt rgb24"},
                              {37, 21, "-c:v libx264 -qp 0"}, {7, 3, "-c:v ffv1"}, {2, 2, "-c:v png"},
                              {15, 11, "-c:v ffv1 -pix_fmt yuv444p"}};
    for (const TRawCase& c : cases) {
        SCOPED_TRACE(std::string(c.Options) + " " + std::to_string(c.W));
        // A fatal failure inside leaves only that call, so the remaining cases still run.
        CompareRawPictures(c.W, c.H, c.Options);
    }
}

// Another reader stops: the run ends as stopped and removes its file.
TEST_F(TranscoderFrameInputTest, AbortStopsAnEndlessReader)
{
    TFFTranscoder transcoder;
    const int task = transcoder.AddTask("frameinput", "-f frameinput -input_type canvas -pix_fmt bgr24 -r 25 -s 64x48");
    const QString out = TempPath("endless.mkv");
    ASSERT_TRUE(transcoder.SetOutput(task, out, "-c:v ffv1"));
    std::atomic<int> reads{0};
    transcoder.SetFrameInput(task, [&](QImage&) {
        // The reader does not return -1, so this stop at the 50th picture is the only thing that
        // ends the input.
        if (++reads == 50)
            transcoder.Abort();
        return 0;
    });
    TFFTerminate first;
    bool finished = false;
    QEventLoop loop;
    QObject::connect(&transcoder, &TFFTranscoder::Terminated, &loop, [&](const TFFTerminate& t) {
        if (t.Task == 0)
            first = t;
        if (t.Finished) {
            finished = true;
            loop.quit();
        }
    });
    ASSERT_TRUE(transcoder.Start(1));
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    transcoder.Wait();
    // Tells a real end from the 60 s limit, which leaves the loop as well.
    ASSERT_TRUE(finished);
    EXPECT_TRUE(first.Failed);
    EXPECT_EQ(first.ErrorText, "Stopped");
    EXPECT_FALSE(QFile::exists(out));
}

void TranscoderFrameInputTest::CompareRawPictures(int w, int h, const char* options)
{
    const int n = 6;
    QByteArray raw;
    std::vector<QImage> images;
    for (int k = 0; k < n; ++k) {
        // Format_BGR888 stores blue, green, red in memory, the byte order ffmpeg calls bgr24, so
        // rows can go into the raw file unchanged.
        QImage image(w, h, QImage::Format_BGR888);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.setPixelColor(x, y, QColor((x * 7 + k * 30) % 256, (y * 11 + k) % 256, (x * y + k * 5) % 256));
        // Only w x 3 bytes of each row are taken. The raw format has no padding, so the extra
        // bytes QImage keeps at the end of a row would move the rows that follow.
        for (int y = 0; y < h; ++y)
            raw.append(reinterpret_cast<const char*>(image.constScanLine(y)), w * 3);
        images.push_back(image);
    }
    const QString rawPath = TempPath("frames.bgr");
    QFile file(rawPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(raw) == raw.size());
    file.close();
    const QString size = QString("%1x%2").arg(w).arg(h);
    // The extension picks the container for both outputs: Matroska for FFV1, MOV for the others.
    const QString ext = QString(options).contains("ffv1") ? "mkv" : "mov";
    TFFTranscoder transcoder;
    bool failed = true;
    QObject::connect(&transcoder, &TFFTranscoder::Terminated, [&](const TFFTerminate& t) {
        if (t.Finished)
            failed = t.Failed;
    });
    const int task = transcoder.AddTask("frameinput", "-f frameinput -input_type canvas -pix_fmt bgr24 -r 25 -s " + size);
    const QString ours = TempPath("ours." + ext), peer = TempPath("peer." + ext);
    ASSERT_TRUE(transcoder.SetOutput(task, ours, options)) << transcoder.LastErrMsg().toStdString();
    int next = 0;
    transcoder.SetFrameInput(task, [&](QImage& canvas) {
        // Checked before indexing, so the call after the last picture ends the input and does not
        // read past the vector.
        if (next == n)
            return -1;
        // Draws into the canvas that was handed in. The temporary painter is gone at the end of
        // the statement, before the canvas goes back to the transcoder.
        QPainter(&canvas).drawImage(0, 0, images[size_t(next++)]);
        return 0;
    });
    transcoder.Start(0);
    ASSERT_FALSE(failed);
    QString peerError;
    // The peer gets the same format, size and rate as the frame input, and the same output
    // options, so the way the pictures come in is the only difference.
    ASSERT_TRUE(RunPeer({{rawPath, "-f rawvideo -pix_fmt bgr24 -s " + size + " -r 25"}}, peer, options, &peerError))
        << peerError.toStdString();
    // The true asks for equal decoded frames as well.
    CompareWithPeer(ours, peer, true);
}

}  // namespace
