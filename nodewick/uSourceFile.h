#pragma once
// The node records of Nodewick's diagram: the project of sources, each source with its file
// facts, the outputs a source or its filter chain produces, the images of an image-folder source,
// and the filter chain. Each filter and output is created by its list name from a fixed
// catalogue; its settings travel only as texts, which the dialogs rewrite and execution reads.

#include "TOwnedList.h"
#include "TStream.h"
#include "UIntList.h"

#include <QDateTime>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

struct AVFormatContext;

// One output node: what to produce (video, audio, still images or a report) with which FFmpeg
// output options.
class TOutputInfo {
public:
    TOutputInfo() = default;
    TOutputInfo(const TOutputInfo&) = delete;
    TOutputInfo& operator=(const TOutputInfo&) = delete;

    bool Configured = false;
    bool Processed = false;
    QString FilePath;
    QString FileType;  // "Video", "Audio", "Image" or "Report"
    QString Level = QStringLiteral("Source");  // "Source" or "Filter": what feeds the output
    QStringList OutputFiles;
    QString OutputCommand;
    QString ListName;
    int ListIndex = -1;
    QString Description;
    QString PreInput;
    QString Params;   // FFmpeg output options
    QString CmdInfo;  // HTML help for Params
    QString Params2;
    QString Internal;
    QString HashType;
    QStringList Log;
    TMemoryStream Thumbnail;
};

// The outputs at one level, in the order they were added; list names are unique, letter case
// ignored. The list owns its outputs; MoveOutput hands one to another list.
class TOutputInfos {
public:
    // A new output from the catalogue; null when the list already holds the name.
    TOutputInfo* Add(const QString& ListName);
    // Takes the output under its own ListName: True, and `output` is left empty. False when the
    // name is present; the caller then keeps the output.
    bool Assign(std::unique_ptr<TOutputInfo>& output);
    // Removes the entry at the position and hands its output to the caller; null out of range.
    [[nodiscard]] std::unique_ptr<TOutputInfo> Deassign(int idx);
    // Moves the output at the position of `from` to the end of `to` and sets its Level: the same
    // object, never copied, with one owner at every moment. False, and nothing moves, when the
    // position is out of range or `to` already holds the name.
    static bool MoveOutput(TOutputInfos& from, int idx, TOutputInfos& to, const QString& level);

    bool Exists(const QString& ListName) const { return m_list.IndexOf(ListName) >= 0; }
    int IndexOf(const QString& ListName) const { return m_list.IndexOf(ListName); }
    TOutputInfo* Get(int idx) const { return m_list.Get(idx); }
    TOutputInfo* Get(const QString& ListName) const { return m_list.Get(ListName); }
    void Delete(int idx) { m_list.Delete(idx); }
    void Delete(const QString& ListName) { m_list.Delete(m_list.IndexOf(ListName)); }
    // Frees every output, first to last.
    void Clear() { m_list.Clear(); }
    int Count() const { return m_list.Count(); }

private:
    TOwnedList<TOutputInfo> m_list;
};

// One image of an image-folder source. Times are file times: 100-nanosecond intervals since
// 1 January 1601, UTC.
class TImageFile {
public:
    QString FileName;  // full path
    int64_t Size = 0;
    int64_t Created = 0;
    int64_t Modified = 0;
    int Position = 0;
    bool Selected = false;
};

// The images of an image-folder source in three orders: by name (digit runs by value, letter case
// ignored), by creation time and by modification time.
class TImageFiles {
public:
    TImageFiles();
    TImageFiles(const TImageFiles&) = delete;
    TImageFiles& operator=(const TImageFiles&) = delete;

    // Appends one image per entry of the four parallel lists (paths; sizes; creation and
    // last-write file times) and restores the three orders. Lists of different lengths raise
    // EStringListError "List index Error" before anything is added.
    void AddFiles(const QStringList& lstFiles, const TIntList& lstSizes, const TIntList& lstCreated,
                  const TIntList& lstModified);
    // The image at a position of each order; outside 0..Count-1 EStringListError "List index Error".
    TImageFile* GetByNameEx(int idx) const;
    TImageFile* GetByCreatedEx(int idx) const;
    TImageFile* GetByModifiedEx(int idx) const;
    void Clear();

    int Count() const { return m_Records.Count(); }
    int64_t TotalSize() const;

private:
    TOwnedList<TImageFile> m_Records;
    // Keyed by the file times; the objects are the records above, not owned.
    TIntList m_RecordByCreate;
    TIntList m_RecordByModified;
};

// One filter node: its FFmpeg text, whether it combines with others in one "-vf" chain, and
// whether it needs configuring before execution.
class TFilterInfo {
public:
    TFilterInfo() = default;
    TFilterInfo(const TFilterInfo&) = delete;
    TFilterInfo& operator=(const TFilterInfo&) = delete;

    bool Disabled = false;
    bool Configured = false;
    bool Stackable = true;
    int ListIndex = 0;
    QString ListName;
    QString Description;
    QString CmdInfo;  // HTML help for Params
    QString ActualCmd;
    QString ActualInfo;
    QString PreInput;
    QString Params;  // the FFmpeg text
    QString Params2;
    QString Internal;
    int64_t Duration = 0;
    uint32_t CursorColor = 0x0000FF;  // red in the lowest byte
    QImage bmp;
};

// A source's filter chain in chain order, with the outputs fed by the filtered picture.
// Filter names are unique within the chain, letter case ignored.
class TFilterInfos {
public:
    TFilterInfos();
    TFilterInfos(const TFilterInfos&) = delete;
    TFilterInfos& operator=(const TFilterInfos&) = delete;
    ~TFilterInfos();

    // A new filter from the catalogue; null when the chain already holds the name.
    TFilterInfo* Add(const QString& ListName);
    TFilterInfo* Get(int idx) const { return m_list.Get(idx); }
    TFilterInfo* Get(const QString& ListName) const { return m_list.Get(ListName); }
    void Delete(int idx) { m_list.Delete(idx); }
    void Delete(const QString& ListName) { m_list.Delete(m_list.IndexOf(ListName)); }
    // Frees the filters first to last, then the filter-level outputs.
    void Clear();
    // The text that follows "-vf": the texts of the chain's filters joined with ",", leaving out
    // disabled filters and those that never go into a filter graph.
    QString GetCommands() const;

    int Count() const { return m_list.Count(); }
    TOutputInfos* Outputs() const { return m_Outputs.get(); }

private:
    TOwnedList<TFilterInfo> m_list;
    std::unique_ptr<TOutputInfos> m_Outputs;
};

// ---------------------------------------------------------------------------------------------
// Sources and the project

// The kind of a source node.
enum class TSourceType { Video = 0, Audio = 1, Image = 2 /* a folder of images */ };

// One source node: a media file or a folder of images, with its file facts, its first and current
// frame, its filter chain, its source-level outputs, its images, and the values read from the
// file-information text. Colours are 32-bit values with red in the lowest byte.
class TSourceFile {
public:
    TSourceFile();
    TSourceFile(const TSourceFile&) = delete;
    TSourceFile& operator=(const TSourceFile&) = delete;
    ~TSourceFile();

    // Sets the path with the file's quick digest, last path component, size and last-write time.
    // A folder (an image-folder source) has the digest '' and the size 0.
    void SetFilePath(const QString& FilePath);
    // Stores the text and, when it is not empty, reads the duration, the stream lines, the codecs,
    // the frame rate and the audio format from it. Stream lines are appended, never cleared.
    void SetFileInfo(const QString& text);
    // Frames are kept as 24-bit bitmaps (Format_BGR888).
    void SetFirstFrame(const QImage& bmp);
    // A BMP image read from the start of the stream; False (and nothing stored) when the stream
    // holds none.
    bool SetFirstFrame(TMemoryStream& ms);
    void SetCurrentFrame(const QImage& bmp);
    // The first frame once one was stored, else the blank frame.
    const QImage& GetFirstFrame() const;
    // The current frame, else the first frame, else the blank frame.
    const QImage& GetCurrentFrame() const;

    // Source-level plus filter-level outputs.
    int GetOutputCount() const;
    // False while a source-level report or listing ("PDF ...", "CSV ...") is not configured.
    bool ConfiguredReports() const;
    bool OutputExists(const QString& ListName) const;
    // The source-level output of that name, else the filter-level one, else null.
    TOutputInfo* GetOutput(const QString& ListName) const;
    bool HasAudioOutputs() const;
    bool HasTrimFilter() const;
    bool HasSplitFilter() const;
    // The filter texts of the chain before oStopFilter (all when it is not in the chain), joined
    // with ",".
    QString GetFilterString(const TFilterInfo* oStopFilter) const;
    QString GetFilterString() const;
    // The frame rate for FFmpeg options: two decimals at most, "." whatever the locale, no
    // trailing zeros; "25" while none is known.
    QString GetFrameRate() const;
    // "video", "audio" or "subtitle" for the stream of that index; '' when no stream line names it.
    QString GetStreamType(int idx) const;
    // The sample rate in the last audio stream line; 0 when it has none.
    int64_t GetAudioFrequency() const;
    // Keeps the folder names and hands the images with their sizes and file times to Files().
    void AddFiles(const QStringList& lstFiles, const QStringList& lstFolders, const TIntList& lstSizes,
                  const TIntList& lstCreated, const TIntList& lstModified);
    // The frame-list pass is never started, so there is nothing to stop.
    void StopDecoding() {}

    // Properties.
    const QString& FilePath() const { return m_FilePath; }
    const QString& TempFile() const { return m_TempFile; }
    void SetTempFile(const QString& value) { m_TempFile = value; }
    const QString& QuickHash() const { return m_QuickHash; }
    const QString& FileName() const { return m_FileName; }
    int64_t FileSize() const { return m_FileSize; }
    const QDateTime& ModifiedDate() const { return m_FileModified; }
    const QImage& FirstFrame() const { return GetFirstFrame(); }
    const QImage& CurrentFrame() const { return GetCurrentFrame(); }
    const QString& FileInfo() const { return m_FileInfo; }
    const QString& ForceFormat() const { return m_ForceFormat; }
    void SetForceFormat(const QString& value) { m_ForceFormat = value; }
    double Duration() const { return m_Duration; }
    void SetDuration(double value) { m_Duration = value; }
    const QString& DurationString() const { return m_DurationString; }
    int64_t FrameCount() const { return m_FrameCount; }
    void SetFrameCount(int64_t value) { m_FrameCount = value; }
    int StreamCount() const { return m_StreamCount; }
    // -1 for an image folder, which has no streams of its own.
    void SetStreamCount(int value) { m_StreamCount = value; }
    const QStringList& Streams() const { return m_Streams; }
    int Width() const { return m_Width; }
    void SetWidth(int value) { m_Width = value; }
    int Height() const { return m_Height; }
    void SetHeight(int value) { m_Height = value; }
    double FrameRate() const { return m_FrameRate; }
    void SetFrameRate(double value) { m_FrameRate = value; }
    int64_t SampleRate() const { return m_SampleRate; }
    void SetSampleRate(int64_t value) { m_SampleRate = value; }
    int Channel() const { return m_Channels; }
    void SetChannel(int value) { m_Channels = value; }
    int AudioBitDepth() const { return m_AudioBitDepth; }
    void SetAudioBitDepth(int value) { m_AudioBitDepth = value; }
    bool SeekByPos() const { return m_SeekByPos; }
    void SetSeekByPos(bool value) { m_SeekByPos = value; }
    int Position() const { return m_Position; }
    void SetPosition(int value) { m_Position = value; }
    uint32_t FontColor() const { return m_FontColor; }
    void SetFontColor(uint32_t value) { m_FontColor = value; }
    uint32_t BkColor() const { return m_BkColor; }
    void SetBkColor(uint32_t value) { m_BkColor = value; }
    const QRect& Rect() const { return m_MyRect; }
    void SetRect(const QRect& value) { m_MyRect = value; }
    void* ptr() const { return m_ptr; }
    void Setptr(void* value) { m_ptr = value; }
    void* Pointer() const { return m_Pointer; }
    void SetPointer(void* value) { m_Pointer = value; }
    // Any stream line names audio.
    bool HasAudioStream() const;
    bool EnableAudio() const { return m_EnableAudio; }
    void SetEnableAudio(bool value) { m_EnableAudio = value; }
    uint32_t Color() const { return m_Color; }
    void SetColor(uint32_t value) { m_Color = value; }
    int VideoOutCount() const { return m_VideoOutCount; }
    int AudioOutCount() const { return m_AudioOutCount; }
    int ImageOutCount() const { return m_ImageOutCount; }
    int ReportOutCount() const { return m_ReportOutCount; }
    int64_t VideoFrameCount() const { return m_VideoFrameCount; }
    int64_t AudioFrameCount() const { return m_AudioFrameCount; }
    int64_t SubtitleFrameCount() const { return m_SubtitleFrameCount; }
    int64_t OtherFrameCount() const { return m_OtherFrameCount; }
    bool Decoded() const { return m_Decoded; }
    bool Decoding() const { return m_Decoding; }
    const QString& VideoCodec() const { return m_VideoCodec; }
    const QString& AudioCodec() const { return m_AudioCodec; }
    const QString& SubtitleCodec() const { return m_SubtitleCodec; }
    TFilterInfos& Filters() { return m_Filters; }
    const TFilterInfos& Filters() const { return m_Filters; }
    TOutputInfos& Outputs() { return m_Outputs; }
    const TOutputInfos& Outputs() const { return m_Outputs; }
    const TImageFiles& Files() const { return m_Files; }
    const QStringList& Folders() const { return m_Folders; }
    const TIntList& VideoPackets() const { return m_videoPackets; }
    const TIntList& AudioPackets() const { return m_audioPackets; }
    const TIntList& SubtitlePackets() const { return m_subtitlePackets; }
    const TIntList& VideoIFrames() const { return m_videoIFrames; }
    const QString& XmlData() const { return m_xmlData; }
    bool GotFirstFrame() const { return m_bGotFirstFrame; }
    bool GotCurrentFrame() const { return m_bGotCurrentFrame; }

    // Fields other Parts of the program set directly.
    int p_ListIndex = -1;  // row of the source in the diagram's source list
    TSourceType m_SourceType = TSourceType::Video;
    int m_VideoOutCount = 0;
    int m_AudioOutCount = 0;
    int m_ImageOutCount = 0;
    int m_ReportOutCount = 0;

private:
    void ParseFileInfo(const QString& text);

    // Frame-list pass (never started: these keep their initial values).
    bool m_Decoded = false;
    bool m_Decoding = false;
    bool m_StopDecoding = false;
    QStringList m_Streams;  // the "Stream #" lines of the file information, in order
    bool* m_pBool = nullptr;
    bool m_EnableAudio = false;
    uint32_t m_Color = 0;
    TFilterInfos m_Filters;
    TOutputInfos m_Outputs;
    TImageFiles m_Files;
    QString m_QuickHash;
    QString m_FilePath;
    QString m_TempFile;
    QString m_FileName;
    int64_t m_FileSize = 0;
    QDateTime m_FileModified;
    QImage m_bmpFirstFrame;
    QImage m_bmpCurrentFrame;
    QImage m_bmpBlankFrame;
    bool m_bGotFirstFrame = false;
    bool m_bGotCurrentFrame = false;
    void* m_Pointer = nullptr;
    void* m_ptr = nullptr;
    TIntList m_videoPackets;
    TIntList m_audioPackets;
    TIntList m_subtitlePackets;
    TIntList m_videoIFrames;
    QString m_xmlData;
    QStringList m_Folders;
    QString m_FileInfo;
    QString m_VideoCodec;
    QString m_AudioCodec;
    QString m_SubtitleCodec;  // never filled
    QString m_ForceFormat;
    double m_Duration = 0;
    QString m_DurationString;
    int64_t m_FrameCount = 0;
    int m_StreamCount = 0;
    int m_Width = 0;
    int m_Height = 0;
    double m_FrameRate = 0;
    int64_t m_SampleRate = 0;
    int m_Channels = 1;
    int m_AudioBitDepth = 32;
    bool m_SeekByPos = false;
    int m_Position = 0;
    uint32_t m_FontColor = 0;
    uint32_t m_BkColor = 0xFFFFFF;
    QRect m_MyRect;
    int64_t m_VideoFrameCount = 0;
    int64_t m_AudioFrameCount = 0;
    int64_t m_SubtitleFrameCount = 0;
    int64_t m_OtherFrameCount = 0;
};

// The diagram's sources in diagram order, keyed by path without regard to letter case. Held in
// memory only: no project file exists.
class TProject {
public:
    TProject();
    TProject(const TProject&) = delete;
    TProject& operator=(const TProject&) = delete;
    ~TProject();

    // A new source for the path; null, and nothing added, when the project already holds it.
    TSourceFile* AddSource(const QString& FilePath);
    // Frees the source and removes it; nothing when it is not in the project.
    void DeleteSource(TSourceFile* source);
    void DeleteSource(const QString& FilePath);
    // Frees every source, last first.
    void ClearSources();
    // Null outside 0..SourceCount-1.
    TSourceFile* GetSource(int idx) const { return m_Sources.Get(idx); }
    int SourceCount() const { return m_Sources.Count(); }
    // The path under which the source at a position 0..SourceCount-1 is kept.
    const QString& SourcePath(int idx) const { return m_Sources.Key(idx); }
    int IndexOf(const QString& FilePath) const { return m_Sources.IndexOf(FilePath); }
    // No project file exists: both answer False and do nothing.
    bool Load(const QString& FilePath);
    bool Save(const QString& FilePath);

    QString m_Name = QStringLiteral("New Project");
    QDateTime m_CreatedDate;
    QDateTime m_ModifiedDate;
    QString m_Author = QStringLiteral("Demo User");

private:
    TOwnedList<TSourceFile> m_Sources;
};

// ---------------------------------------------------------------------------------------------
// Probing a media file that becomes a source

// The demuxers a source may be read with: every demuxer of the FFmpeg libraries except those
// that read other files or addresses named inside the input (playlists, manifests, concat lists,
// session descriptions, image-name patterns, filter graphs) and those that read no file at all
// (devices, network listeners). Names joined with ",".
const QByteArray& SourceDemuxers();

// The file-information text of an opened input: "File Name: ", "Format Name: ",
// "Format Long Name: " and "File Size: " lines, then FFmpeg's own format dump of the input
// without its first line; every line ends in CR LF. path is the name as the user gave it.
QString GetMediaFileInfo(AVFormatContext* ctx, const QString& path);

// Opens a media file as a source: as it is, else as a raw H.264 stream (forcedFormat "h264").
// True with the information text and the first decoded picture (1 x 1 black when there is no
// video or no frame decodes within the first 10 s); False when the file does not open either way.
// Only the local file itself is read: no URL, playlist or list of other files.
bool ProbeMediaFile(const QString& path, QString& forcedFormat, QString& info, QImage& picture);

// Opens a file dropped on the source list: as it is, else as a raw H.264 stream, else as a raw
// HEVC stream; accepted only when a video picture decodes. A single picture (a format whose name
// ends in "_pipe") is refused, as are files without video.
bool ProbeDroppedFile(const QString& path, QString& forcedFormat, QString& info, QImage& picture);
