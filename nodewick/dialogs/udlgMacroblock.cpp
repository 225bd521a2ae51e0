/*
 * Lets the user tick which macroblock views to show, each explained by a drawn example and a help
 * text. The constructor builds two groups through ExampleGroup, one for the types and one for the
 * motion vectors. The example of the types and its help both take their colours from the
 * macroblock legend, so the two agree. The ticks themselves are the result: GetSelectedMV turns
 * the vector boxes into text, and btnOKClick uses it to keep the dialog open while nothing is
 * ticked.
 */
#include "udlgMacroblock.h"

#include "uAquaGraphite.h"
#include "uDialogParts.h"
#include "uMacroblockLegend.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <cmath>

namespace {

// A multiple of both block sizes used below, so 10 blocks of 20 or 8 blocks of 25 fill the picture
// without a cut cell.
constexpr int kExampleSize = 200;

// A table cell filled with the colour, given as red, green and blue from high byte to low. Leading
// zeros must be put back: 0x00FF00 prints as "ff00" and becomes "00FF00". The top byte has to be
// 0, or the number would get more than six digits.
QString Patch(uint32_t colour)
{
    return QStringLiteral("<td width=\"18\" bgcolor=\"#%1\">&nbsp;</td>")
        .arg(QString::number(colour, 16).rightJustified(6, QLatin1Char('0')).toUpper());
}

// A white group: the example picture on the left, the bold title, the check boxes and the help
// on the right.
QGroupBox* ExampleGroup(QWidget* parent, const QString& title, const QImage& example,
                        std::initializer_list<QCheckBox*> boxes, QTextBrowser* help)
{
    // The group becomes the parent of the boxes and the help, which arrive without one, and so
    // deletes them.
    auto* group = new QGroupBox(parent);
    SetOwnBackground(group, Qt::white);
    QPalette palette = group->palette();
    // The three roles cover the heading, the help text and the captions of the check boxes.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, Qt::black);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Button, QColor(0xE8, 0xEC, 0xEF));
    group->setPalette(palette);
    auto* row = new QHBoxLayout(group);
    auto* picture = new QLabel(group);
    picture->setFixedSize(kExampleSize, kExampleSize);
    picture->setPixmap(QPixmap::fromImage(example));
    row->addWidget(picture, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    auto* heading = new QLabel(title, group);
    heading->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 14px;"));
    column->addWidget(heading);
    auto* checks = new QHBoxLayout;
    for (QCheckBox* box : boxes) {
        box->setParent(group);
        checks->addWidget(box);
    }
    checks->addStretch(1);
    column->addLayout(checks);
    help->setParent(group);
    help->setFrameShape(QFrame::NoFrame);
    // The stretch gives the help all the height that the heading and the boxes leave.
    column->addWidget(help, 1);
    row->addLayout(column, 1);
    // The suite's dark palette reaches each widget on its own: black on white for all of them.
    for (QWidget* child : group->findChildren<QWidget*>())
        child->setPalette(palette);
    return group;
}

// Returns a box without a parent; ExampleGroup adopts it.
QCheckBox* Check(const char* name, const char* caption)
{
    auto* box = new QCheckBox(QLatin1String(caption));
    box->setObjectName(QLatin1String(name));
    return box;
}

// An arrow from `from` to `to` with a small head.
void Arrow(QPainter& painter, QPointF from, QPointF to)
{
    painter.drawLine(from, to);
    // Both strokes of the head start at the tip and run 4 pixels back, turned half a radian, about
    // 29 degrees, to either side. For an arrow pointing right they end 3.5 pixels behind the tip
    // and 1.9 below or above it.
    const double angle = std::atan2(to.y() - from.y(), to.x() - from.x());
    constexpr double head = 4.0, spread = 0.5;
    const QPointF left(to.x() - head * std::cos(angle - spread), to.y() - head * std::sin(angle - spread));
    const QPointF right(to.x() - head * std::cos(angle + spread), to.y() - head * std::sin(angle + spread));
    painter.drawLine(to, left);
    painter.drawLine(to, right);
}

}  // namespace

TdlgMacroblock::TdlgMacroblock(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("dlgMacroblock"));
    SetFixedDialogFrame(this, QStringLiteral("Macroblock Options"), 836, 536);
    auto* layout = new QVBoxLayout(this);

    // The boxes must exist before ExampleGroup is called, as it places them at once.
    m_chkMacroblock = Check("chkMacroblock", "Show types");
    m_typesHelp = new QTextBrowser;
    m_typesHelp->setObjectName(QStringLiteral("TypesHelp"));
    m_typesHelp->setHtml(TypesHelpHtml());
    layout->addWidget(
        ExampleGroup(this, QStringLiteral("Macroblocks"), TypesExample(), {m_chkMacroblock}, m_typesHelp), 1);

    m_chkPF = Check("chkPF", "Show P (forward motion)");
    m_chkBF = Check("chkBF", "Show B (forward motion)");
    m_chkBB = Check("chkBB", "Show B (backward motion)");
    m_vectorsHelp = new QTextBrowser;
    m_vectorsHelp->setObjectName(QStringLiteral("VectorsHelp"));
    m_vectorsHelp->setHtml(VectorsHelpHtml());
    layout->addWidget(ExampleGroup(this, QStringLiteral("Motion Vectors"), VectorsExample(),
                                   {m_chkPF, m_chkBF, m_chkBB}, m_vectorsHelp),
                      1);

    const TDialogButtons buttons = AddDialogButtons(this, layout, false);
    // OK goes to btnOKClick, which decides whether the dialog may close.
    connect(buttons.OK, &QPushButton::clicked, this, &TdlgMacroblock::btnOKClick);
}

QString TdlgMacroblock::GetSelectedMV()
{
    QStringList kinds;
    // One spelled-out pair gives the list its element type, which could not be deduced from the
    // braced entries alone. Ticking the first and last box gives "pf+bb".
    for (auto [box, kind] : {std::pair{m_chkPF, "pf"}, {m_chkBF, "bf"}, {m_chkBB, "bb"}})
        if (box->isChecked())
            kinds << QLatin1String(kind);
    return kinds.join(QLatin1Char('+'));
}

void TdlgMacroblock::btnOKClick()
{
    // Types alone are enough, and so is a single kind of vector.
    if (m_chkMacroblock->isChecked() || !GetSelectedMV().isEmpty()) {
        accept();
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, windowTitle(), QStringLiteral("You must select at least one option"),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QImage TdlgMacroblock::TypesExample()
{
    // The new image holds undefined pixels; the blocks painted below cover every one of them.
    QImage image(kExampleSize, kExampleSize, QImage::Format_RGB32);
    QPainter painter(&image);
    constexpr int block = 20, count = kExampleSize / block;
    // A fixed scatter of the nine types and the grey of none, denser in the middle as a moving
    // subject would be.
    for (int y = 0; y < count; ++y) {
        for (int x = 0; x < count; ++x) {
            // A fixed formula instead of random numbers, so the picture is the same each time. The
            // column 3, row 1 gives 21 + 3 + 3 = 27, and 27 % 11 = 5, the sixth legend row. A pick
            // past the last row takes the grey.
            const int pick = (x * 7 + y * 3 + x * y) % 11;
            const uint32_t colour = pick < int(kMacroblockLegend.size()) ? kMacroblockLegend[size_t(pick)].Colour
                                                                          : kMacroblockLegendNone;
            painter.fillRect(x * block, y * block, block, block, QColor::fromRgb(colour));
        }
    }
    painter.setPen(QColor(40, 40, 40));
    // Drawn after the blocks, which would cover the lines. The last step, 200, lies outside the
    // pixels 0 to 199 and is clipped away.
    for (int at = 0; at <= kExampleSize; at += block) {
        painter.drawLine(at, 0, at, kExampleSize);
        painter.drawLine(0, at, kExampleSize, at);
    }
    return image;
}

QImage TdlgMacroblock::VectorsExample()
{
    QImage image(kExampleSize, kExampleSize, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient shade(0, 0, kExampleSize, kExampleSize);
    shade.setColorAt(0, QColor(90, 100, 110));
    shade.setColorAt(1, QColor(170, 175, 180));
    painter.fillRect(image.rect(), shade);
    painter.setRenderHint(QPainter::Antialiasing);
    constexpr int block = 25;
    // Forward vectors of P pictures, forward and backward vectors of B pictures, in three colours.
    const QColor kinds[] = {QColor(0, 200, 0), QColor(0, 120, 255), QColor(255, 80, 40)};
    for (int y = 0; y < kExampleSize / block; ++y) {
        for (int x = 0; x < kExampleSize / block; ++x) {
            // Divided by 2.0, because the middle of a 25 pixel block is at 12.5.
            const QPointF centre(x * block + block / 2.0, y * block + block / 2.0);
            // A swirl around the middle: vectors grow towards the edges.
            const double dx = centre.x() - kExampleSize / 2.0, dy = centre.y() - kExampleSize / 2.0;
            // The offset from the middle turned by a right angle and scaled, which makes the
            // arrows run clockwise on the screen. The centre (187.5, 112.5) has the offset (87.5,
            // 12.5) and gets the motion (-1.5, 10.5). The longest, at the corners, measure about
            // 15 pixels and stay inside the picture.
            const QPointF motion(-dy * 0.12, dx * 0.12);
            // The colours change along rows and columns, so neighbouring arrows differ.
            painter.setPen(QPen(kinds[(x + y) % 3], 1.5));
            Arrow(painter, centre, centre + motion);
        }
    }
    return image;
}

QString TdlgMacroblock::TypesHelpHtml()
{
    QString html = QStringLiteral(
        "<p>Each macroblock of a decoded picture is coloured by its type, the way the decoder "
        "predicted it. The first condition that matches gives the colour:</p>"
        "<table cellspacing=\"2\" cellpadding=\"1\" style=\"font-size: 10px;\">");
    // The rows keep the legend's order, which matters because the text above says that the first
    // matching condition wins.
    for (const TMacroblockLegendRow& row : kMacroblockLegend) {
        // The legend's texts are escaped so that a less-than sign or an ampersand in a condition
        // shows as itself.
        html += QStringLiteral("<tr>") + Patch(row.Colour) + QStringLiteral("<td><tt>") +
                QString::fromLatin1(row.Condition).toHtmlEscaped() + QStringLiteral("</tt></td><td>") +
                QString::fromLatin1(row.Explanation).toHtmlEscaped() + QStringLiteral("</td></tr>");
    }
    // The closing row is for blocks that no condition matches; its text spans the condition and
    // explanation columns.
    html += QStringLiteral("<tr>") + Patch(kMacroblockLegendNone) + QStringLiteral("<td colspan=\"2\">") +
            QString::fromLatin1(kMacroblockLegendNoneText).toHtmlEscaped() + QStringLiteral("</td></tr></table>");
    html += QStringLiteral(
        "<p>The types are those of MPEG decoding (MPEG-1, MPEG-2, MPEG-4 Part 2, H.263 and H.264); "
        "other codecs show no types.</p>");
    return html;
}

// The three short names are those GetSelectedMV returns, so a change there has to be made here
// too.
QString TdlgMacroblock::VectorsHelpHtml()
{
    return QStringLiteral(
        "<p>Motion vectors are drawn as small arrows, one per macroblock (or per partition), pointing "
        "where the block's picture content moved from its reference picture.</p>"
        "<table cellspacing=\"2\" cellpadding=\"1\" style=\"font-size: 10px;\">"
        "<tr><td><b>pf</b></td><td>forward predicted vectors of P pictures</td></tr>"
        "<tr><td><b>bf</b></td><td>forward predicted vectors of B pictures (from a past picture)</td></tr>"
        "<tr><td><b>bb</b></td><td>backward predicted vectors of B pictures (from a future picture)</td></tr>"
        "</table>"
        "<p>Long arrows mark fast motion; a still background has none.</p>");
}
