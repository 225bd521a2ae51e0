#pragma once
// The HTML help of the filter and output catalogues: each option or parameter named in bold with a
// line that explains it.

#include <QString>
#include <QStringList>

#include <vector>

struct THelpLine {
    QString Name;  // as it stands in the FFmpeg text
    QString Text;
};
using THelpLines = std::vector<THelpLine>;

// "<b>name</b>: text" per line, the lines joined by "<br>"; empty for no lines.
inline QString HelpText(const THelpLines& lines)
{
    QStringList html;
    for (const THelpLine& line : lines)
        html.append(QStringLiteral("<b>") + line.Name + QStringLiteral("</b>: ") + line.Text);
    return html.join(QStringLiteral("<br>"));
}
