#pragma once
// Nodewick's command-line texts: its FFmpeg command lines are built by joining texts, so their
// arguments follow the command-line quoting rules. These split them into arguments and turn a
// video filter chain into the description libavfilter reads.

#include <QString>
#include <QStringList>

// Splits by the Windows argument rules: blanks and tabs outside quotes separate arguments; '"'
// toggles quoting and is removed, '""' inside quotes gives one '"'; 2n backslashes before a '"'
// give n backslashes (and the quote acts), 2n+1 give n and a literal '"'; other backslashes stay.
QStringList SplitCommandLine(const QString& text);

// True, with the single argument in graph, when the text is exactly one argument (a filter
// description); false for option lists, several arguments or nothing.
bool VideoFiltersToGraph(const QString& text, QString& graph);
