#pragma once
// The node records of Nodewick's diagram: the outputs a source or its filter chain produces, the
// images of an image-folder source, and the filter chain. Each node is created by its list name from
// a fixed catalogue; its settings travel only as texts, which the dialogs rewrite and execution reads.

#include "TOwnedList.h"
#include "TStream.h"
#include "UIntList.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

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
