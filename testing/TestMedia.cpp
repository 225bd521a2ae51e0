/*
 * Turns a ClipSpec into ffmpeg arguments and keeps the resulting file in a cache folder under a
 * name derived from those arguments. MakeClip only joins the two halves: ClipArguments builds the
 * list, and MakeMedia looks it up or runs ffmpeg. Equal arguments and an equal container therefore
 * give the same path, in other test processes too.
 */
#include "TestMedia.h"

#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdio>

namespace vtest {

QString MediaCacheFolder()
{
    const QString fromEnv = qEnvironmentVariable("VARNHOLT_MEDIA_CACHE");
    return fromEnv.isEmpty() ? QStringLiteral(VARNHOLT_DEFAULT_MEDIA_CACHE) : fromEnv;
}

QStringList ClipArguments(const ClipSpec& clipSpec)
{
    QStringList args;
    const QString duration = QString::number(clipSpec.duration, 'g', 10);
    // ffmpeg applies options to the file that follows them, so both inputs come before any output
    // option.
    if (!clipSpec.videoCodec.isEmpty())
        args << "-f" << "lavfi" << "-i"
             << QString("testsrc2=size=%1x%2:rate=%3:duration=%4")
                    .arg(clipSpec.width).arg(clipSpec.height).arg(clipSpec.frameRate, duration);
    if (!clipSpec.audioCodec.isEmpty())
        args << "-f" << "lavfi" << "-i"
             << QString("sine=frequency=440:sample_rate=%1:duration=%2").arg(clipSpec.sampleRate).arg(duration);
    if (!clipSpec.videoCodec.isEmpty()) {
        args << "-c:v" << clipSpec.videoCodec << "-pix_fmt" << clipSpec.pixelFormat << "-g" << QString::number(clipSpec.gop);
        // Matches libx264 and libx265. Passing -bf in both cases settles the B-frames explicitly
        // instead of leaving them to the encoder's defaults.
        if (clipSpec.videoCodec.startsWith("libx26")) {
            args << "-preset" << "ultrafast";
            if (clipSpec.bFrames)
                args << "-bf" << "2";
            else
                args << "-bf" << "0";
        }
        if (clipSpec.videoCodec == "libx265")
            args << "-x265-params" << "log-level=error";
    }
    if (!clipSpec.audioCodec.isEmpty()) {
        args << "-c:a" << clipSpec.audioCodec << "-ac" << QString::number(clipSpec.channels);
        if (!clipSpec.sampleFormat.isEmpty())
            args << "-sample_fmt" << clipSpec.sampleFormat;
    }
    // Leaves out metadata and encoder version strings, which would make otherwise equal clips
    // differ.
    args << "-map_metadata" << "-1" << "-fflags" << "+bitexact" << "-flags:v" << "+bitexact"
         << "-flags:a" << "+bitexact";
    args << clipSpec.extraArgs;
    return args;
}

QString MakeClip(const ClipSpec& clipSpec)
{
    return MakeMedia(ClipArguments(clipSpec), clipSpec.container);
}

QString MakeMedia(const QStringList& args, const QString& container)
{
    // The separator keeps argument borders in the key: "a b","c" and "a","b c" would be the same
    // text if joined with spaces. Only the arguments are hashed, so after a change of ffmpeg
    // itself the old clips stay in use until the folder is emptied.
    const QByteArray key = QCryptographicHash::hash(args.join('\x1f').toUtf8(), QCryptographicHash::Sha1)
                               .toHex().left(16);
    const QString folder = MediaCacheFolder();
    const QString path = QDir(folder).filePath(QString("clip-%1.%2").arg(QString::fromLatin1(key), container));
    // size() is 0 for a missing file, so this covers missing and empty files alike.
    if (QFileInfo(path).size() > 0)
        return path;

    EXPECT_TRUE(QDir().mkpath(folder)) << folder.toStdString();
    // Tests run in parallel: make the clip under a private name, then move it into place at once.
    const QString partial = path + "." + QUuid::createUuid().toString(QUuid::Id128) + ".part." + container;
    // The private name still ends in the container's extension, from which ffmpeg picks the output
    // format.
    const ProcessResult made = RunFFmpeg(QStringList{"-y"} + args << partial);
    if (made.exitCode != 0) {
        QFile::remove(partial);
        ADD_FAILURE() << "ffmpeg could not make the clip: " << args.join(' ').toStdString() << "\n"
                      << made.standardError.toStdString();
        return {};
    }
    // Unlike QFile::rename, this replaces an existing file in one step, so when two tests make the
    // same clip the later one simply takes its place. Both names lie in one folder and so on one
    // file system.
    if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(partial);
        ADD_FAILURE() << "could not move the clip into the cache: " << path.toStdString();
        return {};
    }
    return path;
}

}  // namespace vtest
