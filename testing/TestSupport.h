#pragma once
// Small helpers for tests: a private temporary folder, child processes with an argument list,
// and writing or reading whole files.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace vtest {

struct ProcessResult {
    int exitCode = -1;        // -1 when the program could not start or was killed
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs a program with an argument list (never through a shell) and waits for it.
ProcessResult RunProcess(const QString& program, const QStringList& arguments,
                         int timeoutMs = 60000, const QByteArray& input = {});

// ffmpeg / ffprobe from PATH, quiet, with the arguments given; fails the test when it cannot start.
ProcessResult RunFFmpeg(const QStringList& arguments);
ProcessResult RunFFprobe(const QStringList& arguments);

void WriteFile(const QString& path, const QByteArray& data);
QByteArray ReadFile(const QString& path);

// Lower-case hex MD5 / SHA-256 of a byte array, for expectations.
QString Md5Hex(const QByteArray& data);

// $XDG_RUNTIME_DIR pointed at a folder of the test's own (made with mode 0700) while this lives,
// so the local-message receivers of one test never meet another's; the old value comes back.
class ScopedRuntimeFolder {
public:
    explicit ScopedRuntimeFolder(const QString& folder);
    ~ScopedRuntimeFolder();
    ScopedRuntimeFolder(const ScopedRuntimeFolder&) = delete;
    ScopedRuntimeFolder& operator=(const ScopedRuntimeFolder&) = delete;
    bool IsValid() const { return m_valid; }

private:
    QByteArray m_saved;
    bool m_hadValue = false;
    bool m_valid = false;
};

// A test with a private temporary folder, removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString TempPath(const QString& name = {}) const
    {
        return name.isEmpty() ? m_dir.path() : m_dir.filePath(name);
    }

private:
    QTemporaryDir m_dir;
};

}  // namespace vtest
