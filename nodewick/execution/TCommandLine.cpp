/*
 * Builds a command piece by piece, each call extending the argument list and the display text
 * together and returning the object for chaining. The display must keep starting with the program,
 * because Append and DisplayArguments cut it off by length.
 */
#include "TCommandLine.h"

#include "uCommandText.h"
#include "uCommonLibs.h"
#include "uNodewickStartup.h"

#include <QFileInfo>

TCommandLine::TCommandLine(const QString& program) : m_Program(program), m_Display(program) {}

TCommandLine TCommandLine::FFmpeg(const QString& programFolder)
{
    return TCommandLine(JoinPath(programFolder, QString::fromLatin1(kFFmpegProgram)));
}

TCommandLine TCommandLine::FFprobe(const QString& programFolder)
{
    return TCommandLine(JoinPath(programFolder, QString::fromLatin1(kFFprobeProgram)));
}

TCommandLine TCommandLine::MacroblockFFmpeg(const QString& programFolder)
{
    return TCommandLine(JoinPath(JoinPath(programFolder, QStringLiteral("mb_ffmpeg")),
                                 QString::fromLatin1(kFFmpegProgram)));
}

TCommandLine& TCommandLine::AddOptions(const QString& text)
{
    m_Arguments << SplitCommandLine(text);
    m_Display += u' ' + text;
    return *this;
}

TCommandLine& TCommandLine::AddPath(const QString& path)
{
    // A relative path is resolved now, against the current folder, so a child started in another
    // folder still finds it: "-a.mp4" in /data becomes "file:/data/-a.mp4".
    m_Arguments << QStringLiteral("file:") + QFileInfo(path).absoluteFilePath();
    m_Display += QStringLiteral(" \"") + path + u'"';
    return *this;
}

TCommandLine& TCommandLine::AddArgument(const QString& argument)
{
    m_Arguments << argument;
    m_Display += u' ' + argument;
    return *this;
}

TCommandLine& TCommandLine::AddQuoted(const QString& argument)
{
    // The quotes belong to the display alone; in the argument they would reach the program as
    // characters.
    m_Arguments << argument;
    m_Display += QStringLiteral(" \"") + argument + u'"';
    return *this;
}

TCommandLine& TCommandLine::Append(const TCommandLine& other)
{
    m_Arguments << other.m_Arguments;
    // The cut leaves the leading blank, so " -i a" joins on directly; a command without pieces
    // adds nothing.
    m_Display += other.m_Display.mid(other.m_Program.size());
    return *this;
}
