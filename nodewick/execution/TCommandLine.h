#pragma once
// A command for one of the FFmpeg programs: the program, its argument list, and the text that
// shows it to the examiner (a node's ActualCmd, the workflow report). The text is built beside
// the arguments and never parsed back, so a path cannot change what runs.

#include <QString>
#include <QStringList>

class TCommandLine {
public:
    explicit TCommandLine(const QString& program);

    // The programs of the program folder: "ffmpeg", "ffprobe", and the ffmpeg of "mb_ffmpeg" that
    // draws macroblock views.
    static TCommandLine FFmpeg(const QString& programFolder);
    static TCommandLine FFprobe(const QString& programFolder);
    static TCommandLine MacroblockFFmpeg(const QString& programFolder);

    // An options text as stored in a node, split by the command-line rules it was written for;
    // shown verbatim.
    TCommandLine& AddOptions(const QString& text);
    // An input or output file: one argument "file:" + the absolute path, so a name beginning with
    // "-" or holding ":" is neither an option nor a protocol; shown as the plain path between
    // double quotes.
    TCommandLine& AddPath(const QString& path);
    // One argument, shown as it is.
    TCommandLine& AddArgument(const QString& argument);
    // One argument (a filter graph, a stream label), shown between double quotes.
    TCommandLine& AddQuoted(const QString& argument);
    // The other command's arguments and pieces, without its program.
    TCommandLine& Append(const TCommandLine& other);

    const QString& Program() const { return m_Program; }
    const QStringList& Arguments() const { return m_Arguments; }
    // The program and every piece, each after one blank.
    QString Display() const { return m_Display; }
    // The pieces alone: the display without the program and the blank after it.
    QString DisplayArguments() const { return m_Display.mid(m_Program.size() + 1); }

private:
    QString m_Program;
    QStringList m_Arguments;
    QString m_Display;
};
