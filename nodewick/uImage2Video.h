#pragma once
// The settings of an image folder's conversion to video as the Image2Video filter stores them in
// its Internal text: ten "Key=value" fields joined by ":", in a fixed order. The dialog writes the
// text and the renderer reads it, both through this class; the renderer also keeps here the clip
// being encoded and the position of its next image, and draws each image onto its frame.

#include "FFmpegHolders.h"
#include "TOwnedList.h"

#include <QImage>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <vector>

class TImageFiles;

// One clip to encode.
class TJobItem {
public:
    int TaskID = -1;        // the encoder task of a single-clip job, 0 for the clips of a cut run
    QString OutputFile;     // the clip's file path
    QStringList FileList;   // the image paths of the clip, in encoding order
};

// The job list: keyed by output file, owning its jobs.
class TJobItems {
public:
    int Count() const { return m_Records.Count(); }
    // Null outside 0..Count-1.
    TJobItem* GetTask(int index) const { return m_Records.Get(index); }
    // Appends a job with that id and output file and returns it.
    TJobItem* AddJob(int id, const QString& outputFile);
    void Clear() { m_Records.Clear(); }

private:
    TOwnedList<TJobItem> m_Records;
};

// One clip a run plans: its name (what replaces "[NAME]"), its path and its images in order.
struct TImage2VideoClip {
    QString Name;
    QString Path;
    QStringList Files;
};

class TImage2Video {
public:
    TImage2Video() = default;
    TImage2Video(const TImage2Video&) = delete;
    TImage2Video& operator=(const TImage2Video&) = delete;

    QImage bmpFrame;            // the image being drawn, reused from frame to frame
    int CurrentJobIndex = -1;   // set by the encoder's start call to the task index
    int CurrentFileIndex = -1;  // the next image of the current job; 0 at the start call

    // "File", "Created" or "Modified": the order of the images.
    QString SortBy = QStringLiteral("File");
    // Frames per second as the user typed it, with the user's decimal separator.
    QString FrameRate = QStringLiteral("25");
    // Width, "x", height.
    QString Resolution = QStringLiteral("1920x1080");
    // "NN", "BL", "BC" or "None".
    QString Interpolation = QStringLiteral("NN");
    // The background colour as a decimal number, red in the lowest byte.
    QString BkColor = QStringLiteral("0");
    // Images, seconds or folders per clip; "0" makes one clip.
    QString Segmentation = QStringLiteral("0");
    // "Images", "Folders" or "Seconds".
    QString SegmentBy = QStringLiteral("Images");
    // The clip name suffix, or "[FOLDER_NAME]" when cutting by folders.
    QString Naming;
    QString Range;
    // "Yes" or "No": wrap JPEG and PNG pictures without re-encoding where the container allows.
    QString Wrap = QStringLiteral("Yes");

    TJobItems Jobs;
    // The job at CurrentJobIndex; null when that is -1 or not below the job count.
    TJobItem* GetCurrentJob() const { return Jobs.GetTask(CurrentJobIndex); }

    // Reads the fields by position: the text is split at every ":" and each field loses every
    // occurrence of its key. Fields the text does not reach become empty.
    void Parse(const QString& text);
    // The ten keys and values joined by ":".
    QString AsString() const;

    // FrameRate read as the dialog writes it, in the user's locale; 25 when it is no number.
    double Rate(const QLocale& locale = QLocale()) const;
    // Images per clip: for "Seconds" the seconds (default 5) times the rate, halves to even; else
    // the Segmentation number (default 0). 0 or less: one clip.
    int ClipLength(const QLocale& locale = QLocale()) const;
    // The clips of a run over the images in encoding order. folders: the source's folder names;
    // filePath: the output path whose every "[NAME]" becomes the clip's name. By "Folders" the
    // folders that hold images are numbered in their order, and a clip takes the images whose own
    // folder has exactly that name and that no earlier clip took; a clip left without images is
    // not planned.
    std::vector<TImage2VideoClip> PlanClips(const QStringList& images, const QStringList& folders,
                                            const QString& filePath, const QLocale& locale = QLocale()) const;
    // The images in the order SortBy picks: "Created", "Modified", else by file name.
    QStringList ImagesInOrder(const TImageFiles& files) const;

    // Draws bmpFrame onto the canvas (Format_BGR888, the frame's size): an image of the canvas's
    // size at (0, 0); else stretched to it by "NN", "BL" or "BC", or with "None" centred on the
    // BkColor background (cut evenly where it is larger). False when the scaler fails.
    bool DrawFrame(QImage& canvas);

private:
    // The scaler of DrawFrame, kept while the sizes and kernel stay.
    ff::Sws m_Scaler;
    ff::Frame m_ScaleIn;
    ff::Frame m_ScaleOut;
};

// Whether every image is a JPEG (".jpg" or ".jpeg" in its lower-cased file name) and whether every
// one is a PNG; both for no images.
void Image2VideoKinds(const QStringList& images, bool& allJpeg, bool& allPng);

// The output options that "Wrap" puts in place of the output's own: by the images' kind, the
// clip's container and the graphics cards' names; '' where the output's options stay.
QString Image2VideoWrapOptions(bool allJpeg, bool allPng, const QString& clipPath, const QString& cardNames);

// The HTML explanation of output options: each option in bold, then what it does.
QString Image2VideoOptionsHtml(const QString& options);
