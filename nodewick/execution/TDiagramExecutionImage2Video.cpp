// The Image2Video renderer: the images of an image-folder source become one video or clips cut by
// image count, seconds or folder, each encoded from its images drawn one per frame.
#include "TDiagramExecution.h"

#include "uCommonLibs.h"
#include "uNumberText.h"
#include "uPictureFiles.h"
#include "uSourceFile.h"

#include <QDebug>
#include <QFileInfo>
#include <QMetaObject>

// Plans the clips from the filter's settings and encodes them one after another, each as a single
// job. For each clip the earlier file is removed, the job is set up and its image list stored;
// then the encoder pulls frames through ReadImage2VideoFrame until the list is used up. The render
// loop and the encoder's callbacks share m_Image2Video and the progress and skip members under
// FLock, which is not held while waiting for a job. A clip that fails is reported and the loop
// goes on with the next.
void TDiagramExecution::RenderImage2Video(TSourceFile& source, TFilterInfo& filter, TOutputInfo& output,
                                          const QString&)
{
    std::vector<TImage2VideoClip> clips;
    bool allJpeg = true, allPng = true;
    bool cut = false;
    {
        std::lock_guard lock(FLock);
        m_Image2Video.Parse(filter.Internal);
        const QStringList images = m_Image2Video.ImagesInOrder(source.Files());
        Image2VideoKinds(images, allJpeg, allPng);
        clips = m_Image2Video.PlanClips(images, source.Folders(), output.FilePath);
        cut = m_Image2Video.SegmentBy == QLatin1String("Folders") || m_Image2Video.ClipLength() > 0;
        // The counters span all clips, so progress runs once from 0 to 100 for the whole output.
        // The position starts at -1 so that 0 counts as a change and is told.
        m_Image2VideoDone = 0;
        m_Image2VideoTotal = 0;
        m_Image2VideoPosition = -1;
        for (const TImage2VideoClip& clip : clips)
            m_Image2VideoTotal += int(clip.Files.size());
    }
    output.OutputFiles.clear();
    if (clips.empty()) {
        Fail(source, output, QStringLiteral("the source holds no images for a clip"));
        return;
    }

    for (const TImage2VideoClip& clip : clips) {
        if (m_Cancel)
            break;
        QString reason;
        // With the old file gone, the check for existence after the job can only be met by a file
        // this run wrote.
        if (!RemoveEarlier(clip.Path, reason)) {
            Fail(source, output, reason);
            continue;
        }
        const int task = StartImage2VideoJob(output, clip.Path, allJpeg, allPng, reason);
        if (task < 0) {
            Fail(source, output, "the clip \"" + clip.Path + "\" could not be set up: " + reason);
            continue;
        }
        {
            std::lock_guard lock(FLock);
            // The list must be stored before the wait: the frame reader ends the input at once
            // when it finds no current job.
            m_Image2Video.Jobs.AddJob(cut ? 0 : task, clip.Path)->FileList = clip.Files;
            m_Image2VideoSkipped.clear();
        }
        const bool made = WaitForJob(encoderImage2Video, reason);
        QStringList skipped;
        {
            std::lock_guard lock(FLock);
            m_Image2Video.Jobs.Clear();
            m_Image2Video.CurrentJobIndex = -1;
            // Takes the names out and leaves the member empty in one step.
            skipped.swap(m_Image2VideoSkipped);
            // A load ahead that a stop left unused ends here.
            m_Image2VideoAhead = {};
            m_Image2VideoAheadIndex = -1;
        }
        QStringList names;
        for (const QString& path : skipped)
            names << QFileInfo(path).fileName();
        const QString unread = "images that could not be read: " + names.join(QLatin1String(", "));
        // A job that reports success still counts as failed if it left no file. After a cancel the
        // clip is dropped from the list without a message.
        if (!made || !QFileInfo::exists(clip.Path)) {
            // Only clips that were written stay listed.
            output.OutputFiles.removeAll(clip.Path);
            if (!m_Cancel)
                Fail(source, output,
                     "the clip \"" + clip.Path + "\" was not written: " + (made ? "no file" : reason)
                         + (skipped.isEmpty() ? QString() : "; " + unread));
            continue;
        }
        // The clip was written and stays listed; only its gaps are reported.
        if (!skipped.isEmpty())
            Fail(source, output, "the clip \"" + clip.Path + "\" lacks the " + unread);
    }

    // One clip is the output's file; several stay listed beside the "[NAME]" pattern.
    if (output.OutputFiles.size() == 1) {
        // Counts written clips, not planned ones: if two of three fail, the remaining one becomes
        // the output's file.
        output.FilePath = output.OutputFiles.first();
        output.OutputFiles.clear();
    }
}

// Sets up the encoder's one task for a clip and returns its number, or -1 with the reason filled
// in. The clip's path joins OutputFiles only on success, so the caller has nothing to take back
// after a failed setup.
int TDiagramExecution::StartImage2VideoJob(TOutputInfo& output, const QString& clipPath, bool allJpeg, bool allPng,
                                           QString& reason)
{
    TFFTranscoder& encoder = encoderImage2Video;
    encoder.ClearTasks();
    encoder.SetFreeFinishedTasks(true);
    QString rate, resolution;
    bool wrap = false;
    {
        std::lock_guard lock(FLock);
        // FFmpeg's texts take "." whatever the user's locale.
        rate = DecimalText(m_Image2Video.Rate());
        resolution = m_Image2Video.Resolution;
        wrap = m_Image2Video.Wrap == QLatin1String("Yes");
    }
    // Each image is one raw frame, so the rate is images per second: at 0.5, ten images fill 20
    // seconds.
    const int task =
        encoder.AddTask(QStringLiteral("frameinput"), "-f frameinput -input_type canvas -pix_fmt bgr24 -r " + rate
                                                          + " -s " + resolution);
    if (task < 0) {
        reason = encoder.LastErrMsg();
        qDebug().noquote() << "Image2Video:" << reason;
        return -1;
    }

    QString options = output.Params;
    QString replaced;
    if (wrap) {
        // The member, when set, takes the place of the real query for the graphics cards.
        const QString cards = m_VideoControllerNames ? m_VideoControllerNames() : GetVideoControllerNames();
        replaced = Image2VideoWrapOptions(allJpeg, allPng, clipPath, cards);
    }
    // An empty text means no replacement, and the output's own options stay in force. A
    // replacement is written back to the output, so later clips start from it as well.
    if (!replaced.isEmpty()) {
        options = replaced;
        output.Params = replaced;
    }
    if (!encoder.SetOutput(task, clipPath, options)
        || !encoder.SetFrameInput(
            task, [this](QImage& canvas) { return ReadImage2VideoFrame(canvas); },
            [this](int index) { encoderImage2VideoStart(index); })) {
        reason = encoder.LastErrMsg();
        qDebug().noquote() << "Image2Video:" << reason;
        // The half-prepared task is withdrawn, so that a failed setup leaves none behind.
        encoder.RemoveTask(task);
        return -1;
    }
    // What really runs: a hardware encoder that cannot be opened here has been replaced.
    output.OutputCommand = encoder.EffectiveOptions(task);
    if (!replaced.isEmpty())
        output.CmdInfo = Image2VideoOptionsHtml(output.OutputCommand);
    output.OutputFiles << clipPath;
    return task;
}

// Rewinds to the first image. It has to run before the clip's first frame is read, since the
// reader just goes on from CurrentFileIndex.
void TDiagramExecution::encoderImage2VideoStart(int task)
{
    std::lock_guard lock(FLock);
    m_Image2Video.CurrentJobIndex = task;
    m_Image2Video.CurrentFileIndex = 0;
}

// Fills the canvas with the next image that can be loaded and drawn and returns 0; -1 ends the
// input, either without a job or after the last image. One call may use up several list entries,
// but yields one frame.
int TDiagramExecution::ReadImage2VideoFrame(QImage& canvas)
{
    std::lock_guard lock(FLock);
    const TJobItem* job = m_Image2Video.GetCurrentJob();
    if (!job)
        return -1;
    // An image that cannot be read is skipped and named afterwards; the clip goes on.
    for (;;) {
        const int index = m_Image2Video.CurrentFileIndex;
        if (index < 0 || index >= job->FileList.size())
            return -1;
        ++m_Image2Video.CurrentFileIndex;
        // Unreadable images count too, so the progress still reaches 100.
        ++m_Image2VideoDone;
        TLoadedImage image;
        // The index check keeps an image loaded for another place from being used here. get()
        // waits for a load still running and leaves the future invalid.
        if (m_Image2VideoAhead.valid() && m_Image2VideoAheadIndex == index)
            image = m_Image2VideoAhead.get();
        else
            image.Loaded = LoadPictureFile(job->FileList[index], image.Picture);
        // Decoding the next image overlaps drawing and encoding this one; one at a time, in order.
        m_Image2VideoAhead = {};
        // Dropping a future from std::async waits for its thread, so an unused load has ended
        // before the next one starts.
        m_Image2VideoAheadIndex = -1;
        if (index + 1 < job->FileList.size()) {
            m_Image2VideoAheadIndex = index + 1;
            // The thread gets its own copy of the path and does not touch the job's list, which
            // the render loop clears after the job.
            m_Image2VideoAhead = std::async(std::launch::async, [path = job->FileList[index + 1]] {
                TLoadedImage next;
                next.Loaded = LoadPictureFile(path, next.Picture);
                return next;
            });
        }
        if (image.Loaded) {
            m_Image2Video.bmpFrame = std::move(image.Picture);
            if (m_Image2Video.DrawFrame(canvas))
                break;
        }
        // Reached by a failed load and by a failed drawing alike.
        m_Image2VideoSkipped << job->FileList[index];
    }
    // Rounds down: 3 of 8 images give 37. The product is formed in 64 bits so that large counts do
    // not overflow.
    const int position = m_Image2VideoTotal > 0 ? int(int64_t(m_Image2VideoDone) * 100 / m_Image2VideoTotal) : 0;
    // Tells each percentage once: of 1000 images, only about every tenth sends a signal.
    if (position != m_Image2VideoPosition) {
        m_Image2VideoPosition = position;
        // Told on the execution's own thread, as every other step tells it.
        QMetaObject::invokeMethod(this, [this, position] { emit PositionChanged(position); }, Qt::QueuedConnection);
    }
    return 0;
}
