#include "ShowInFolder.h"

#include "FileNameBytes.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class ShowInFolderTest : public vtest::TempDirTest {
protected:
    // The record file's lines once it has some, waiting for a detached program.
    QStringList WaitForRecord(const QString& path)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000) {
            const QByteArray text = vtest::ReadFile(path);
            // Text without a final newline may be half written, so the wait goes on. After 20
            // seconds the list is empty, which fails the comparison in the caller.
            if (text.endsWith('\n'))
                return QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts);
            QThread::msleep(50);
        }
        return {};
    }
};

// Runs inside the private session bus that ShowInFolderTest.AsksTheFileManagerOverDBus starts.
TEST(ShowInFolderChildProcess, Reveal)
{
    const QString file = qEnvironmentVariable("VARNHOLT_REVEAL_FILE");
    if (file.isEmpty())
        return;  // only meaningful inside the child the parent test starts
    qputenv("PATH", "/nonexistent");  // no xdg-open: only the bus can make this true
    EXPECT_TRUE(platform::ShowInFolder(file));
}

TEST_F(ShowInFolderTest, AsksTheFileManagerOverDBus)
{
    const QString file = TempPath("case 7 clip#1.mp4");
    vtest::WriteFile(file, "v");
    const QString record = TempPath("record.txt");
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VARNHOLT_REVEAL_FILE", file);
    run.setProcessEnvironment(env);
    // The stub takes the file manager's bus name, runs this same test program and passes on its
    // exit code, which dbus-run-session returns in turn.
    run.start("dbus-run-session", {"--", VARNHOLT_STUB_FILEMANAGER, record,
                                   QCoreApplication::applicationFilePath(), "--gtest_filter=ShowInFolderChildProcess.Reveal"});
    ASSERT_TRUE(run.waitForFinished(50000));
    const QByteArray output = run.readAllStandardOutput() + run.readAllStandardError();
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    // The exit code can also be zero when the filter matches no test, so the output must show that
    // one ran.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    EXPECT_EQ(WaitForRecord(record), QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)});
    // An unescaped # would begin a URL fragment and cut the path off after clip.
    EXPECT_TRUE(WaitForRecord(record).value(0).endsWith("/case%207%20clip%231.mp4"));
}

TEST_F(ShowInFolderTest, OpensTheFolderWhenNoFileManagerAnswers)
{
    // Nothing listens at this path, so no session bus can be reached through it.
    qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName("unix:path=" + TempPath("no-bus")));
    const QString bin = TempPath("bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString record = TempPath("opened.txt");
    vtest::WriteFile(bin + "/xdg-open", ("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record + "'\n").toUtf8());
    QFile(bin + "/xdg-open").setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString file = TempPath("evidence.mp4");
    vtest::WriteFile(file, "v");

    const QByteArray path = qgetenv("PATH");
    // Placed first, so the script is found before an installed xdg-open.
    qputenv("PATH", QFile::encodeName(bin) + ":" + path);
    EXPECT_TRUE(platform::ShowInFolder(file));
    // The folder is recorded, not the file, as xdg-open has no way to select an entry.
    EXPECT_EQ(WaitForRecord(record), QStringList{TempPath()});
    EXPECT_FALSE(platform::ShowInFolder(TempPath("missing.mp4")));
    EXPECT_FALSE(platform::ShowInFolder(""));

    // A folder whose name is not UTF-8 goes as its address, from its own bytes.
    const QByteArray foreign = QFile::encodeName(TempPath()) + "/case\xe9\xff";
    ASSERT_EQ(::mkdir(foreign.constData(), 0700), 0);
    const QByteArray foreignFile = foreign + "/clip.mp4";
    ::close(::open(foreignFile.constData(), O_WRONLY | O_CREAT, 0600));
    // With the old record still there, the next wait would return at once with the earlier line.
    QFile::remove(record);
    EXPECT_TRUE(platform::ShowInFolder(FileNameFromBytes(foreignFile)));
    EXPECT_EQ(WaitForRecord(record), QStringList{"file://" + QUrl::toPercentEncoding(foreign, "/")});
    ::unlink(foreignFile.constData());
    ::rmdir(foreign.constData());

    qputenv("PATH", QFile::encodeName(TempPath("empty")));  // neither a bus nor xdg-open
    EXPECT_FALSE(platform::ShowInFolder(file));
    qputenv("PATH", path);
}

}  // namespace
