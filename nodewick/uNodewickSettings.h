#pragma once
// Nodewick's few persistent settings and their file "settings.file" in the suite's settings
// folder: a fixed sequence of little-endian fields without header or version.

#include <QString>

#include <cstdint>

class TNodewickSettings {
public:
    TNodewickSettings() = default;

    // Remembers the folder as the target of Save and reads its "settings.file" when it exists.
    // True only when the whole read completed; fields read before a failure keep their values.
    bool LoadFile(const QString& FolderPath);
    // Writes "settings.file" into the folder, replacing an existing file only once the new one is
    // complete: on failure the old file stays. LastError then says why.
    bool SaveFile(const QString& FolderPath);
    // SaveFile into the folder of the last LoadFile; False without writing when there was none.
    bool Save();

    // A switch is on only when it holds exactly 1.
    bool IsShowCommands() const { return m_bShowCommands == 1; }
    bool IsGenerateReports() const { return m_bGenerateReport == 1; }
    bool IsReportIncludeFFmegCommands() const { return m_bIncludeFFmpegCommands == 1; }
    bool IsReportIncludeDefinitions() const { return m_bIncludeDefinition == 1; }

    int32_t FileInfo() const { return m_FileInfo; }
    void SetFileInfo(int32_t value) { m_FileInfo = value; }
    QString FolderLocation() const { return m_FolderLocation; }
    void SetFolderLocation(const QString& value) { m_FolderLocation = value; }
    QString Columns() const { return m_Columns; }
    void SetColumns(const QString& value) { m_Columns = value; }
    int32_t ShowCommands() const { return m_bShowCommands; }
    void SetShowCommands(int32_t value) { m_bShowCommands = value; }
    int32_t GenerateReports() const { return m_bGenerateReport; }
    void SetGenerateReports(int32_t value) { m_bGenerateReport = value; }
    int32_t IncludeFFmpegCommands() const { return m_bIncludeFFmpegCommands; }
    void SetIncludeFFmpegCommands(int32_t value) { m_bIncludeFFmpegCommands = value; }
    int32_t IncludeDefinition() const { return m_bIncludeDefinition; }
    void SetIncludeDefinition(int32_t value) { m_bIncludeDefinition = value; }
    int32_t EnableDropFrames() const { return m_bDropFrame; }
    void SetEnableDropFrames(int32_t value) { m_bDropFrame = value; }
    QString FilePath() const { return m_FilePath; }
    // The output folder, as the program has always answered here (not the file's folder).
    QString FolderPath() const { return m_FolderLocation; }

    // Why the last SaveFile failed: the file's path and the system's reason.
    QString LastError() const { return m_LastError; }

    static QString FileName() { return QStringLiteral("settings.file"); }

private:
    QString m_FolderPath;
    int32_t m_FileInfo = 0;
    QString m_FolderLocation;
    QString m_FilePath;
    QString m_Columns;
    int32_t m_bDropFrame = 0;
    int32_t m_bShowCommands = 1;
    int32_t m_bGenerateReport = 1;
    int32_t m_bIncludeFFmpegCommands = 1;
    int32_t m_bIncludeDefinition = 1;
    QString m_LastError;
};
