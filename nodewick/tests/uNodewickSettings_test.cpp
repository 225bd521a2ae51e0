/*
 * Exercises TNodewickSettings on real files in a temporary folder and compares what lands on disk
 * with bytes that TBytes builds on its own. Typically a test writes such bytes, loads them, checks
 * the getters, then saves and compares again, which holds reading and writing to one layout.
 * Cut-off files, oversized text counts, a folder in the file's place and a write stopped by a size
 * limit cover the failing paths. The last of these takes two tests: one starts this same program
 * again as a child and hands it the folder in an environment variable.
 */
#include "uNodewickSettings.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <csignal>
#include <sys/resource.h>

namespace {

// "settings.file" bytes, field by field, as the program has always written them.
class TBytes {
public:
    // qToLittleEndian fixes the byte order whatever the host uses: Int(258) appends 02 01 00 00.
    TBytes& Int(int32_t value)
    {
        char bytes[4];
        qToLittleEndian(value, bytes);
        m_bytes.append(bytes, 4);
        return *this;
    }
    // Called on its own, this lets a test claim a text length that the bytes behind it do not
    // have.
    TBytes& Count(int64_t value)
    {
        char bytes[8];
        qToLittleEndian(value, bytes);
        m_bytes.append(bytes, 8);
        return *this;
    }
    // The count is in UTF-8 bytes, not characters, so "ü" counts as 2. No terminator follows the
    // text.
    TBytes& Text(const QByteArray& utf8) { return Count(utf8.size()).Raw(utf8); }
    TBytes& Raw(const QByteArray& bytes)
    {
        m_bytes.append(bytes);
        return *this;
    }
    const QByteArray& Bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// The whole file: FileInfo, FolderLocation, Columns, then the five switches.
TBytes WholeFile(int32_t fileInfo, const QByteArray& folder, const QByteArray& columns, int32_t dropFrame,
                 int32_t showCommands, int32_t reports, int32_t ffmpegCommands, int32_t definition)
{
    // With both texts empty this gives 4 + 8 + 8 + 5 * 4 = 40 bytes, the smallest complete file.
    // Each text adds its length in bytes.
    TBytes bytes;
    bytes.Int(fileInfo).Text(folder).Text(columns).Int(dropFrame);
    bytes.Int(showCommands).Int(reports).Int(ffmpegCommands).Int(definition);
    return bytes;
}

class NodewickSettingsTest : public vtest::TempDirTest {
protected:
    QString File() const { return TempPath("settings.file"); }
    void Write(const QByteArray& bytes) const { vtest::WriteFile(File(), bytes); }
};

}  // namespace

TEST_F(NodewickSettingsTest, DefaultsWithoutFile)
{
    TNodewickSettings settings;
    // LoadFile takes the folder and adds the file name itself. It returns false for a missing file
    // but still remembers the path, which is what lets Save create the file below.
    EXPECT_FALSE(settings.LoadFile(TempPath()));
    EXPECT_EQ(settings.FilePath(), TempPath() + "/settings.file");
    EXPECT_EQ(settings.FileInfo(), 0);
    EXPECT_EQ(settings.FolderLocation(), "");
    EXPECT_EQ(settings.Columns(), "");
    // Drop frame starts at 0 while the four switches behind it start at 1, so a switch missing
    // from a short file reads as on.
    EXPECT_EQ(settings.EnableDropFrames(), 0);
    EXPECT_TRUE(settings.IsShowCommands());
    EXPECT_TRUE(settings.IsGenerateReports());
    EXPECT_TRUE(settings.IsReportIncludeFFmegCommands());
    EXPECT_TRUE(settings.IsReportIncludeDefinitions());
    // The first save after a missing file creates it.
    ASSERT_TRUE(settings.Save());
    EXPECT_EQ(vtest::ReadFile(File()), WholeFile(0, "", "", 0, 1, 1, 1, 1).Bytes());
}

TEST_F(NodewickSettingsTest, FortyBytesWithSwitchesOffRoundTrip)
{
    const QByteArray bytes = WholeFile(0, "", "", 0, 0, 0, 0, 0).Bytes();
    ASSERT_EQ(bytes.size(), 40);
    Write(bytes);
    TNodewickSettings settings;
    ASSERT_TRUE(settings.LoadFile(TempPath()));
    EXPECT_FALSE(settings.IsShowCommands());
    EXPECT_FALSE(settings.IsGenerateReports());
    EXPECT_FALSE(settings.IsReportIncludeFFmegCommands());
    EXPECT_FALSE(settings.IsReportIncludeDefinitions());
    // Without this, the comparison below would also pass if Save wrote nothing, since the bytes
    // from Write would still be there.
    QFile::remove(File());
    ASSERT_TRUE(settings.Save());
    EXPECT_EQ(vtest::ReadFile(File()), bytes);
}

TEST_F(NodewickSettingsTest, EveryFieldRoundTrips)
{
    // All fields but the ffmpeg switch differ from their defaults, so a field that is not read
    // shows up. The folder has letters outside ASCII, which makes its byte count larger than its
    // character count.
    const QByteArray bytes =
        WholeFile(-7, QString::fromUtf8("/media/Fall 17/Ausgabe Müller 証拠").toUtf8(), "Name,Size", 1, 2, 0, 1, 3)
            .Bytes();
    Write(bytes);
    TNodewickSettings settings;
    ASSERT_TRUE(settings.LoadFile(TempPath()));
    EXPECT_EQ(settings.FileInfo(), -7);
    EXPECT_EQ(settings.FolderLocation(), QString::fromUtf8("/media/Fall 17/Ausgabe Müller 証拠"));
    EXPECT_EQ(settings.FolderPath(), settings.FolderLocation());
    EXPECT_EQ(settings.Columns(), "Name,Size");
    EXPECT_EQ(settings.EnableDropFrames(), 1);
    // Only exactly 1 is on; other values are kept as they are.
    EXPECT_FALSE(settings.IsShowCommands());
    EXPECT_EQ(settings.ShowCommands(), 2);
    EXPECT_FALSE(settings.IsReportIncludeDefinitions());
    EXPECT_FALSE(settings.SaveFile(TempPath("copy")));  // no such folder
    // SaveFile does not create a missing folder; the same call succeeds once this line has made
    // it.
    QDir().mkpath(TempPath("copy"));
    ASSERT_TRUE(settings.SaveFile(TempPath("copy")));
    EXPECT_EQ(vtest::ReadFile(TempPath("copy/settings.file")), bytes);
    // SaveFile writes elsewhere but Save still targets the loaded folder.
    settings.SetGenerateReports(1);
    ASSERT_TRUE(settings.Save());
    // Only the reports switch went from 0 to 1. The 2 and the 3 must come out as they went in, not
    // be turned into 0 or 1.
    EXPECT_EQ(vtest::ReadFile(File()), WholeFile(-7, QString::fromUtf8("/media/Fall 17/Ausgabe Müller 証拠").toUtf8(),
                                                 "Name,Size", 1, 2, 1, 1, 3)
                                           .Bytes());
}

// Files of the earlier layout, and files that end early, keep the switches they do not hold.
TEST_F(NodewickSettingsTest, ShortFiles)
{
    struct TCase {
        const char* name;
        QByteArray bytes;
        QString folder;
        int32_t dropFrame, show, reports, ffmpegCommands, definition;
    };
    // A cut-off integer is still taken, low bytes first: 05 01 give 0x0105, or 261. A cut-off
    // count is not, and its bytes stay for the next field.
    const TCase cases[] = {
        {"ends after field 4", TBytes().Int(3).Text("/a").Text("").Int(1).Bytes(), "/a", 1, 1, 1, 1, 1},
        {"ends after field 6", TBytes().Int(3).Text("/a").Text("").Int(0).Int(0).Int(0).Bytes(), "/a", 0, 0, 0, 1, 1},
        {"last switch 2 bytes", TBytes().Int(3).Text("/a").Text("").Int(0).Int(0).Int(0).Int(0).Raw("\x05\x01").Bytes(),
         "/a", 0, 0, 0, 0, 0x0105},
        {"empty file", QByteArray(), "", 0, 1, 1, 1, 1},
        // Too short for a count: both texts stay empty, the bytes become the low bytes of field 4.
        {"count cut short", TBytes().Int(3).Raw("\x02\x00\x00").Bytes(), "", 2, 1, 1, 1, 1},
    };
    for (const TCase& c : cases) {
        Write(c.bytes);
        TNodewickSettings settings;
        // Even the empty file counts as loaded, so a true result does not mean that the file was
        // complete.
        EXPECT_TRUE(settings.LoadFile(TempPath())) << c.name;
        EXPECT_EQ(settings.FolderLocation(), c.folder) << c.name;
        EXPECT_EQ(settings.EnableDropFrames(), c.dropFrame) << c.name;
        EXPECT_EQ(settings.ShowCommands(), c.show) << c.name;
        EXPECT_EQ(settings.GenerateReports(), c.reports) << c.name;
        EXPECT_EQ(settings.IncludeFFmpegCommands(), c.ffmpegCommands) << c.name;
        EXPECT_EQ(settings.IncludeDefinition(), c.definition) << c.name;
    }
}

// A count of exactly 1 GiB is accepted and reads what the file holds; one more gives an empty
// text, and the next field is read from the bytes right behind the count.
TEST_F(NodewickSettingsTest, TextCountLimit)
{
    // The count claims 1 GiB but five bytes follow. The text takes those five, nothing is left for
    // Columns, and the switches keep their defaults.
    Write(TBytes().Int(1).Count(0x40000000).Raw("abcde").Bytes());
    TNodewickSettings accepted;
    ASSERT_TRUE(accepted.LoadFile(TempPath()));
    EXPECT_EQ(accepted.FolderLocation(), "abcde");
    EXPECT_EQ(accepted.Columns(), "");
    EXPECT_TRUE(accepted.IsGenerateReports());

    // After the refused count, the 4 that belongs to "cols" is read as the count of Columns. Then
    // 9, 0 and 0 fill drop frame and the first two switches, and the file ends before the ffmpeg
    // switch.
    Write(TBytes().Int(1).Count(0x40000001).Text("cols").Int(9).Int(0).Int(0).Bytes());
    TNodewickSettings refused;
    ASSERT_TRUE(refused.LoadFile(TempPath()));
    EXPECT_EQ(refused.FolderLocation(), "");
    EXPECT_EQ(refused.Columns(), "cols");
    EXPECT_EQ(refused.EnableDropFrames(), 9);
    EXPECT_FALSE(refused.IsShowCommands());
    EXPECT_FALSE(refused.IsGenerateReports());
    EXPECT_TRUE(refused.IsReportIncludeFFmegCommands());

    // The limit holds at both ends: a negative count is refused like the largest 32-bit and 64-bit
    // ones.
    for (const int64_t count : {int64_t(-1), int64_t(0x7FFFFFFF), int64_t(0x7FFFFFFFFFFFFFFF)}) {
        Write(TBytes().Int(1).Count(count).Text("cols").Bytes());
        TNodewickSettings settings;
        ASSERT_TRUE(settings.LoadFile(TempPath())) << count;
        EXPECT_EQ(settings.FolderLocation(), "") << count;
        EXPECT_EQ(settings.Columns(), "cols") << count;
    }
}

TEST_F(NodewickSettingsTest, SaveBeforeLoadWritesNothing)
{
    TNodewickSettings settings;
    EXPECT_FALSE(settings.Save());
    EXPECT_TRUE(QDir(TempPath()).isEmpty());
    // A path built from an empty folder name would point into the working directory, so that place
    // is checked too.
    EXPECT_FALSE(QFile::exists("settings.file"));
}

TEST_F(NodewickSettingsTest, UnreadableFileIsNotLoaded)
{
    QDir().mkpath(File());  // a folder where the file should be
    TNodewickSettings settings;
    EXPECT_FALSE(settings.LoadFile(TempPath()));
    EXPECT_TRUE(settings.IsGenerateReports());
    // Here Save fails as well, unlike after a missing file, and the path stands on the first line
    // of LastError.
    EXPECT_FALSE(settings.Save());
    EXPECT_TRUE(settings.LastError().startsWith(File() + "\n")) << settings.LastError().toStdString();
}

// Runs inside the child that FailedSaveKeepsTheOldFile starts: files may grow to 20 bytes only,
// so the 40-byte settings cannot be written.
TEST(NodewickSettingsChildProcess, SaveBeyondTheSizeLimit)
{
    // Without the variable the test returns at once and passes. The limit set below lasts for the
    // life of the process, so in an ordinary run it would hit the tests that follow.
    const QString folder = qEnvironmentVariable("VARNHOLT_SETTINGS_FOLDER");
    if (folder.isEmpty())
        return;
    // Writing past the limit raises SIGXFSZ, which ends the process by default. When it is
    // ignored, the write fails with an error that Save can report.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{20, 20};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    TNodewickSettings settings;
    // The limit applies to writing only, so loading still works.
    ASSERT_TRUE(settings.LoadFile(folder));
    settings.SetGenerateReports(0);
    EXPECT_FALSE(settings.Save());
    EXPECT_TRUE(settings.LastError().startsWith(folder + "/settings.file\n")) << settings.LastError().toStdString();
    // Some text giving the reason must follow the path line.
    EXPECT_GT(settings.LastError().size(), (folder + "/settings.file\n").size());
}

TEST_F(NodewickSettingsTest, FailedSaveKeepsTheOldFile)
{
    // The folder's four bytes make this file 44 bytes long, well over the child's limit of 20.
    const QByteArray old = WholeFile(0, "/old", "", 0, 1, 1, 1, 1).Bytes();
    Write(old);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VARNHOLT_SETTINGS_FOLDER", TempPath());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=NodewickSettingsChildProcess.SaveBeyondTheSizeLimit"});
    ASSERT_TRUE(child.waitForFinished(50000));
    const QByteArray output = child.readAllStandardOutput();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // An exit code of 0 could also come from a filter that matches no test. This text shows that
    // one test ran and passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    EXPECT_EQ(vtest::ReadFile(File()), old);
    // The settings file must be alone in the folder: a partly written helper file, even a hidden
    // one, would show up here.
    EXPECT_EQ(QDir(TempPath()).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.file"});
}
