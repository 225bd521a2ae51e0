#pragma once
// The main window's test fixture: a program folder of its own with stand-ins for the FFmpeg
// programs, a data folder of its own, and a start that answers what start-up shows.

#include "ufrmMain.h"

#include "ModalDriver.h"
#include "TestSupport.h"
#include "uCommonLibs.h"
#include "udlgKeepRecording.h"
#include "udlgSingleView.h"

#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QtEndian>

#include <memory>
#include <vector>

// A program folder of its own with stand-ins for the two FFmpeg programs, and a data folder of
// its own, so the settings of one test never meet another's.
class MainWindowTest : public vtest::TempDirTest {
protected:
    void SetUp() override
    {
        vtest::TempDirTest::SetUp();
        qputenv("XDG_DATA_HOME", TempPath("data").toUtf8());
        QDir().mkpath(ProgramFolder());
        vtest::WriteFile(ProgramFolder() + "/ffmpeg", "ffmpeg stand-in");
        vtest::WriteFile(ProgramFolder() + "/ffprobe", "ffprobe stand-in");
        m_startup = TNodewickStartup::ForProgramFolder(ProgramFolder());
        m_startup.FFmpegMD5 = vtest::Md5Hex("ffmpeg stand-in").toUpper();
        m_startup.FFprobeMD5 = vtest::Md5Hex("ffprobe stand-in").toUpper();
    }

    QString ProgramFolder() const { return TempPath("program"); }
    QString SettingsFolder() const
    {
        TAppFolders folders;
        ResolveAppFolders(ProgramFolder(), folders);
        return folders.AppSettingPath;
    }
    // The texts of a list's rows in order.
    static QStringList Rows(const QListWidget* list)
    {
        QStringList rows;
        for (int row = 0; row < list->count(); ++row)
            rows << list->item(row)->text();
        return rows;
    }

    QString SettingsFile() const { return SettingsFolder() + "/settings.file"; }

    // Creates the window while the driver answers what start-up shows; every handler must run.
    std::unique_ptr<TfrmMain> Start(std::vector<vtest::TModalDriver::THandler> handlers = {})
    {
        const size_t expected = handlers.size();
        vtest::TModalDriver driver(std::move(handlers));
        auto window = std::make_unique<TfrmMain>(nullptr, m_startup);
        EXPECT_EQ(driver.Handled(), expected);
        return window;
    }

    // The 40-byte-and-more file as the program writes it.
    void WriteSettings(const QString& folder, int32_t reports)
    {
        QByteArray bytes(4, '\0');
        const QByteArray utf8 = folder.toUtf8();
        char count[8];
        qToLittleEndian<int64_t>(utf8.size(), count);
        bytes.append(count, 8).append(utf8);
        qToLittleEndian<int64_t>(0, count);
        bytes.append(count, 8);
        for (const int32_t value : {0, 1, reports, 1, 1}) {
            char field[4];
            qToLittleEndian(value, field);
            bytes.append(field, 4);
        }
        QDir().mkpath(SettingsFolder());
        vtest::WriteFile(SettingsFile(), bytes);
    }

    TNodewickStartup m_startup;
};

// Stops a player's recording through its button, answering that the recording is not kept.
inline void StopRecordingWithoutKeeping(TdlgSingleView* player)
{
    vtest::TModalDriver driver({[](QWidget* modal) {
        auto* dialog = qobject_cast<TdlgKeepRecording*>(modal);
        ASSERT_TRUE(dialog);
        dialog->optNo->click();
        dialog->btnOK->click();
    }});
    player->tbRecord->click();
    EXPECT_EQ(driver.Handled(), 1u);
}
