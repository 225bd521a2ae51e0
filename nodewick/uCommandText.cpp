/*
 * Splits a command text into arguments in one pass over its characters, keeping two flags: whether
 * an argument has begun and whether a quote is open. The filter check builds on that split and
 * accepts a text only when it yields one non-empty argument.
 */
#include "uCommandText.h"

QStringList SplitCommandLine(const QString& text)
{
    QStringList args;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    const int n = int(text.size());
    for (int i = 0; i < n;) {
        const QChar c = text[i];
        if (!quoted && (c == ' ' || c == '\t')) {
            if (inArgument) {
                args << current;
                current.clear();
                inArgument = false;
            }
            ++i;
            continue;
        }
        // Set before the character is examined, so a bare pair of quotes still yields an empty
        // argument.
        inArgument = true;
        if (c == '\\') {
            int count = 0;
            while (i < n && text[i] == '\\') {
                ++count;
                ++i;
            }
            // Three backslashes before a quote give one backslash and a literal quote.
            if (i < n && text[i] == '"') {
                current += QString(count / 2, '\\');
                if (count % 2) {
                    current += '"';
                    ++i;
                }
                // an even run leaves the quote to act below
            } else {
                current += QString(count, '\\');
            }
            continue;
        }
        if (c == '"') {
            if (quoted && i + 1 < n && text[i + 1] == '"') {
                current += '"';
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    if (inArgument)
        args << current;
    return args;
}

bool VideoFiltersToGraph(const QString& text, QString& graph)
{
    const QStringList args = SplitCommandLine(text);
    // On failure graph keeps its old value.
    if (args.size() != 1 || args[0].isEmpty())
        return false;
    graph = args[0];
    return true;
}
