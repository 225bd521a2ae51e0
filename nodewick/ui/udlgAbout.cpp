/*
 * Builds a dialog of fixed size whose controls are placed by absolute coordinates, without a
 * layout, so a change to the size or to one control means adjusting the others by hand. The
 * constructor does all the work, and the notice's text comes from the static NoticeHtml, which can
 * be read without creating a dialog.
 */
#include "udlgAbout.h"

#include "uAquaGraphite.h"
#include "uNodewickStartup.h"
#include "uProjectPicture.h"

#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>

// Customised hints with only the title leave out the title bar's close button, so the dialog is
// left through its own button or Escape.
TdlgAbout::TdlgAbout(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName("dlgAbout");
    setWindowTitle("About");
    setFixedSize(478, 504);

    imgLogo = new QLabel(this);
    imgLogo->setGeometry(16, 16, 40, 40);
    imgLogo->setPixmap(QPixmap::fromImage(ProjectPicture(40)));

    lblCompany = new QLabel("Merrowdale, LLC", this);
    lblCompany->setGeometry(68, 14, 250, 18);
    lblTitle = new QLabel(QString::fromLatin1(kNodewickTitle), this);
    lblTitle->setGeometry(68, 34, 300, 24);
    // Changes a copy of the label's font, so the family stays that of the dialog.
    QFont titleFont = lblTitle->font();
    titleFont.setPixelSize(18);
    titleFont.setBold(true);
    lblTitle->setFont(titleFont);
    lblVersion = new QLabel(QString::fromLatin1(kNodewickVersion), this);
    lblVersion->setGeometry(362, 38, 100, 18);
    // The label ends at 362 + 100 = 462, in line with the notice (16 + 446) and the button (382 +
    // 80).
    lblVersion->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblTagLine = new QLabel("Every step of the evidence, documented.", this);
    lblTagLine->setGeometry(16, 66, 446, 18);

    htNotice = new QTextBrowser(this);
    htNotice->setGeometry(16, 94, 446, 356);
    // Links open in the desktop's browser; otherwise the panel would try to load them as its own
    // page.
    htNotice->setOpenExternalLinks(true);
    QPalette white = htNotice->palette();
    white.setColor(QPalette::Base, Qt::white);
    white.setColor(QPalette::Text, Qt::black);
    white.setColor(QPalette::Link, QColor(0x00, 0x55, 0xAA));
    htNotice->setPalette(white);
    // A default style sheet affects only HTML set afterwards, so this must come before setHtml.
    htNotice->document()->setDefaultStyleSheet("a { color: #0055AA; }");
    htNotice->setHtml(NoticeHtml());

    btnClose = new QPushButton("Close", this);
    btnClose->setGeometry(382, 464, 80, 26);
    btnClose->setDefault(true);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

QString TdlgAbout::NoticeHtml()
{
    return QStringLiteral(
        "<p><b>Nodewick for FFmpeg</b><br>Copyright &copy; Merrowdale, LLC. All rights reserved.</p>"
        "<p>Nodewick runs the FFmpeg programs and libraries. FFmpeg is free software: you can "
        "redistribute it and/or modify it under the terms of the GNU General Public License as "
        "published by the Free Software Foundation, either version 3 of the License, or (at your "
        "option) any later version.</p>"
        "<p>The licence texts: <a href=\"https://www.gnu.org/licenses/\">https://www.gnu.org/licenses/</a></p>"
        "<p>FFmpeg's source code: <a href=\"https://ffmpeg.org/download.html\">"
        "https://ffmpeg.org/download.html</a></p>");
}
