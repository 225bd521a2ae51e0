/*
 * Builds a diagram panel: a fixed-height header with the caption and buttons, above a list that
 * fills the rest. The constructor lays out both, AddButton then extends the header, and AddNode
 * fills the list with rows that hold bare node pointers. A row must go before its node is freed,
 * as nothing here notices the node's end.
 */
#include "uNodePanel.h"

#include "uAquaGraphite.h"
#include "uDiagramLayout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QColor kHeaderColour(0x0E, 0x9D, 0xE2);
const int kButtonWidth = 27;

// Tahoma 8 at 96 dots per inch.
QFont Tahoma8(bool bold)
{
    QFont font(QStringLiteral("Tahoma"));
    // 8 points at 96 dots per inch are 8 * 96 / 72 = 10.67 pixels, rounded to 11; a size in pixels
    // does not follow the screen's resolution.
    font.setPixelSize(11);
    font.setBold(bold);
    return font;
}

}  // namespace

TNodeList::TNodeList(QWidget* parent) : QListWidget(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setFont(Tahoma8(false));
}

QListWidgetItem* TNodeList::AddNode(const QString& caption, const void* node, const QIcon& icon)
{
    auto* row = new QListWidgetItem(icon, caption, this);
    // Stored as a plain void*, the type Node asks the variant for. Node casts it back unchecked,
    // so its T must be the type the pointer had here.
    row->setData(Qt::UserRole, QVariant::fromValue(const_cast<void*>(node)));
    return row;
}

int TNodeList::FirstSelectedRow() const
{
    for (int row = 0; row < count(); ++row)
        if (item(row)->isSelected())
            return row;
    return -1;
}

int TNodeList::RowsHeight() const
{
    int height = 0;
    for (int row = 0; row < count(); ++row)
        height += visualItemRect(item(row)).height();
    return height;
}

TNodePanel::TNodePanel(const QString& objectName, const QString& caption, const QColor& colour, int width,
                       QWidget* parent)
    : QFrame(parent)
{
    setObjectName(objectName);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    // A plain box frame is as wide as this line, so ListWidth takes off 2: a panel 200 wide has a
    // list 198 wide.
    setLineWidth(1);
    SetOwnBackground(this, colour);
    resize(width, 100);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    pnlHeader = new QFrame(this);
    SetOwnBackground(pnlHeader, kHeaderColour);
    pnlHeader->setFixedHeight(kNodeHeaderHeight);
    auto* header = new QHBoxLayout(pnlHeader);
    header->setContentsMargins(4, 0, 0, 0);
    header->setSpacing(0);
    lblCaption = new QLabel(caption, pnlHeader);
    lblCaption->setFont(Tahoma8(true));
    QPalette captionPalette = lblCaption->palette();
    captionPalette.setColor(QPalette::WindowText, Qt::white);
    lblCaption->setPalette(captionPalette);
    // The stretch gives the caption all spare width, which pushes the buttons to the right edge.
    header->addWidget(lblCaption, 1);
    column->addWidget(pnlHeader);

    List = new TNodeList(this);
    // Swaps a three-letter prefix for "lv": "pnlDemo" would give "lvDemo".
    List->setObjectName(QStringLiteral("lv") + objectName.mid(3));
    QPalette listPalette = List->palette();
    listPalette.setColor(QPalette::Base, colour);
    listPalette.setColor(QPalette::Text, Qt::black);
    List->setPalette(listPalette);
    column->addWidget(List, 1);
}

QPushButton* TNodePanel::AddButton(const QString& objectName, const QString& text)
{
    auto* button = new QPushButton(text, pnlHeader);
    button->setObjectName(objectName);
    button->setFixedSize(kButtonWidth, kNodeHeaderHeight);
    button->setFont(Tahoma8(true));
    // A click on a header button leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    pnlHeader->layout()->addWidget(button);
    return button;
}
