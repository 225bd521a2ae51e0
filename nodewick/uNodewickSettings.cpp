#include "uNodewickSettings.h"

#include "TStream.h"
#include "uCommonLibs.h"

#include <QFileInfo>
#include <QSaveFile>

#include <array>

namespace {

QString SettingsFilePath(const QString& folder)
{
    return folder + u'/' + TNodewickSettings::FileName();
}

}  // namespace

bool TNodewickSettings::LoadFile(const QString& FolderPath)
{
    m_FolderPath = FolderPath;
    m_FilePath = SettingsFilePath(FolderPath);
    if (!QFileInfo(m_FilePath).isFile())
        return false;
    try {
        TFileStream file(m_FilePath, fmOpenRead);
        m_FileInfo = ReadIntegerFromStream(file);
        m_FolderLocation = ReadStringFromStream(file);
        m_Columns = ReadStringFromStream(file);
        m_bDropFrame = ReadIntegerFromStream(file);
        // Files of the earlier layout end here; their switches keep what they hold.
        const std::array<int32_t*, 4> switches = {&m_bShowCommands, &m_bGenerateReport,
                                                  &m_bIncludeFFmpegCommands, &m_bIncludeDefinition};
        for (int32_t* value : switches)
            if (file.Position() < file.Size())
                *value = ReadIntegerFromStream(file);
    } catch (const Exception&) {
        return false;
    }
    return true;
}

bool TNodewickSettings::SaveFile(const QString& FolderPath)
{
    const QString path = SettingsFilePath(FolderPath);
    TMemoryStream bytes;
    WriteIntegerToStream(bytes, m_FileInfo);
    WriteStringToStream(bytes, m_FolderLocation);
    WriteStringToStream(bytes, m_Columns);
    for (const int32_t value : {m_bDropFrame, m_bShowCommands, m_bGenerateReport, m_bIncludeFFmpegCommands,
                                m_bIncludeDefinition})
        WriteIntegerToStream(bytes, value);

    // The old file is replaced only by a complete new one, so a full disk never loses the settings.
    // Unbuffered, so that a short write is seen here: a buffered flush that writes part of the
    // bytes counts as success and would commit a cut file.
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    const char* data = reinterpret_cast<const char*>(bytes.Memory());
    for (qint64 done = 0, step = 0; written && done < bytes.Size(); done += step) {
        step = file.write(data + done, bytes.Size() - done);
        written = step > 0;
    }
    written = written && file.commit();
    if (!written) {
        m_LastError = path + u'\n' + file.errorString();
        if (file.isOpen())
            file.cancelWriting();
        return false;
    }
    m_LastError.clear();
    return true;
}

bool TNodewickSettings::Save()
{
    if (m_FolderPath.isEmpty()) {
        m_LastError.clear();
        return false;
    }
    return SaveFile(m_FolderPath);
}
