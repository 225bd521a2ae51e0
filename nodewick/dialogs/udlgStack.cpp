/*
 * Lets the user arrange the project's sources as picture layers on a canvas and turns the result
 * into stack and pad texts. The rectangles exist twice, in m_Model and in the view enFrame:
 * dragging changes the view, calculations change the model, and PullLayers and PushLayers carry
 * them across. Each edit therefore pulls, lets the model work and pushes back. SetParams must run
 * first, since it builds the view's layers in the model's order; model layer i is view layer i +
 * 1. GetInternal, GetParam2 and DrawToBitmap then deliver the outcome.
 */
#include "udlgStack.h"

#include "uAudioCorner.h"
#include "uDialogParts.h"
#include "uFilterDialogFrame.h"
#include "uNumberText.h"
#include "uSourceFile.h"

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>

// The dialog keeps a reference to its twin, so a twin must outlive every dialog made from it;
// these two last for the whole program. The header's extern declarations make the const objects
// visible to other source files.
const TStackTwin kHorizontalStackTwin{
    TStackAxis::Horizontal,
    "Horizontal Stack",
    "Stack input videos horizontally.\nAll streams must be of same pixel format and of same height.  Note that this "
    "filter is faster than using overlay and pad filter to create same output.",
    "edtHCanvas",
    "common height",
    "* All sources must be the same height",
    true,
};

const TStackTwin kVerticalStackTwin{
    TStackAxis::Vertical,
    "Vertical Stack",
    nullptr,
    "edtWCanvas",
    "common width",
    "* All sources must be the same width",
    false,
};

namespace {

constexpr int kBorderWidth = 5;

// The validator is a child of the box and goes with it. QLineEdit emits returnPressed only for
// text its validator accepts, so the Enter handlers are not called for half-typed input.
QLineEdit* NumberBox(QWidget* parent, const char* name, bool readOnly)
{
    auto* box = new QLineEdit(parent);
    box->setObjectName(QLatin1String(name));
    box->setValidator(TFilterDialogFrame::WholeNumberValidator(4, false, box));
    box->setReadOnly(readOnly);
    box->setMaximumWidth(70);
    return box;
}

QLabel* NamedLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

}  // namespace

// The model takes its axis from the twin here and the axis stays fixed, so the choice made by
// LayerSizeBox holds for the dialog's lifetime.
TdlgStack::TdlgStack(const TStackTwin& twin, QWidget* owner)
    : QDialog(owner), m_Twin(twin), m_Model(twin.Axis)
{
    setWindowTitle(QLatin1String(twin.Caption));
    resize(1100, 640);
    setMinimumSize(800, 500);
    auto* layout = new QVBoxLayout(this);
    if (twin.Header) {
        Label1 = new QLabel(QString::fromUtf8(twin.Header), this);
        Label1->setObjectName(QStringLiteral("Label1"));
        Label1->setWordWrap(true);
        layout->addWidget(Label1);
    }

    auto* middle = new QHBoxLayout;
    enFrame = new TPictureView(this);
    enFrame->setObjectName(QStringLiteral("enFrame"));
    enFrame->SetBackgroundColor(QColor(64, 64, 64));
    enFrame->SetMouseModes(TPictureView::mmLayers | TPictureView::mmScroll);
    middle->addWidget(enFrame, 1);

    auto* side = new QVBoxLayout;
    auto* gbNew = new QGroupBox(QStringLiteral("New values"), this);
    auto* newGrid = new QGridLayout(gbNew);
    edtX = NumberBox(gbNew, "edtX", true);
    edtY = NumberBox(gbNew, "edtY", true);
    // Only the side across the stack can be typed: the height in a horizontal stack, the width in
    // a vertical one. The writable box must be the one LayerSizeBox returns, because only that one
    // is connected to Enter.
    edtW = NumberBox(gbNew, "edtW", Horizontal());
    edtH = NumberBox(gbNew, "edtH", !Horizontal());
    newGrid->addWidget(new QLabel(QStringLiteral("x"), gbNew), 0, 0);
    newGrid->addWidget(edtX, 0, 1);
    newGrid->addWidget(new QLabel(QStringLiteral("y"), gbNew), 0, 2);
    newGrid->addWidget(edtY, 0, 3);
    newGrid->addWidget(new QLabel(QStringLiteral("w"), gbNew), 1, 0);
    newGrid->addWidget(edtW, 1, 1);
    newGrid->addWidget(new QLabel(QStringLiteral("h"), gbNew), 1, 2);
    newGrid->addWidget(edtH, 1, 3);
    lblRatio = NamedLabel(gbNew, "lblRatio");
    newGrid->addWidget(lblRatio, 2, 1, 1, 3);
    side->addWidget(gbNew);

    auto* form = new QFormLayout;
    lblInputs = NamedLabel(this, "lblInputs");
    form->addRow(QStringLiteral("inputs:"), lblInputs);
    chkShortest = new QCheckBox(QStringLiteral("Terminate"), this);
    chkShortest->setObjectName(QStringLiteral("chkShortest"));
    form->addRow(QStringLiteral("shortest:"), chkShortest);
    side->addLayout(form);

    auto* gbOriginal = new QGroupBox(QStringLiteral("Original values"), this);
    auto* originalLayout = new QVBoxLayout(gbOriginal);
    lblDimension = NamedLabel(gbOriginal, "lblDimension");
    lblAspect = NamedLabel(gbOriginal, "lblAspect");
    lblDuration = NamedLabel(gbOriginal, "lblDuration");
    for (QLabel* label : {lblDimension, lblAspect, lblDuration})
        originalLayout->addWidget(label);
    side->addWidget(gbOriginal);

    auto* gbCanvas = new QGroupBox(QStringLiteral("Canvas values"), this);
    auto* canvasLayout = new QFormLayout(gbCanvas);
    edtCanvas = NumberBox(gbCanvas, twin.CanvasBoxName, false);
    canvasLayout->addRow(QLatin1String(twin.CanvasBoxCaption), edtCanvas);
    auto* note = new QLabel(QLatin1String(twin.CanvasNote), gbCanvas);
    note->setWordWrap(true);
    canvasLayout->addRow(note);
    side->addWidget(gbCanvas);

    pnlPadColor = new QFrame(this);
    pnlPadColor->setObjectName(QStringLiteral("pnlPadColor"));
    pnlPadColor->setAutoFillBackground(true);
    pnlPadColor->hide();
    side->addStretch(1);
    middle->addLayout(side);
    layout->addLayout(middle, 1);

    const TDialogButtons buttons = AddDialogButtons(this, layout);
    Button2 = buttons.OK;
    Button1 = buttons.Close;
    Button2->setObjectName(QStringLiteral("Button2"));
    Button1->setObjectName(QStringLiteral("Button1"));
    // Enter belongs to the size boxes; it never presses a button.
    for (QPushButton* button : {Button2, Button1}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    mnuShortcut = new QMenu(this);
    mnuShortcut->setObjectName(QStringLiteral("mnuShortcut"));
    mnuShortcutOSD = mnuShortcut->addAction(QStringLiteral("Onscreen Info"));
    mnuShortcutOSD->setObjectName(QStringLiteral("mnuShortcutOSD"));
    mnuShortcutOSD->setCheckable(true);
    mnuShortcutOSD->setChecked(true);
    mnuShortcutSnapshot = mnuShortcut->addAction(QStringLiteral("Snapshot"));
    mnuShortcutSnapshot->setObjectName(QStringLiteral("mnuShortcutSnapshot"));
    enFrame->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(enFrame, &QWidget::customContextMenuRequested, this,
            [this](QPoint at) { mnuShortcut->popup(enFrame->mapToGlobal(at)); });
    // triggered does not fire from setChecked, so the check mark set above and the initial
    // m_bShowInfo have to agree by themselves; both start as true.
    connect(mnuShortcutOSD, &QAction::triggered, this, &TdlgStack::mnuShortcutOSDClick);
    connect(mnuShortcutSnapshot, &QAction::triggered, this, &TdlgStack::mnuShortcutSnapshotClick);

    Audio = new TAudioCorner(enFrame);
    enFrame->OnDrawLayer = [this](QPainter& painter, int layer, const QRect& box) {
        enFrameDrawLayer(painter, layer, box);
    };
    connect(enFrame, &TPictureView::layerNotify, this, &TdlgStack::enFrameLayerNotify);
    connect(edtCanvas, &QLineEdit::returnPressed, this, &TdlgStack::CanvasBoxEnter);
    connect(LayerSizeBox(), &QLineEdit::returnPressed, this, &TdlgStack::LayerSizeBoxEnter);
}

// enFrame is a child widget, deleted by the QWidget base destructor after this class's own members
// are gone. Its callback captures this, so it has to be cleared while the dialog is still whole.
TdlgStack::~TdlgStack()
{
    // The view paints no more through this dialog while it goes.
    enFrame->OnDrawLayer = nullptr;
}

void TdlgStack::SetParams(TProject& sources, const QString& text1, const QString& text2)
{
    // The model reads both texts before the view is rebuilt, because the loop below takes sources
    // and rectangles from it. Old layers are cleared first so that the new ones start again at
    // view index 1.
    m_Model.Open(sources, text1, text2);
    enFrame->ClearLayers();
    for (const TStackLayer& layer : m_Model.Layers) {
        // A copy: the source's frame changes with its player.
        const int index = enFrame->AddLayer(layer.Source->CurrentFrame().copy(), layer.Rect);
        TPictureLayer& picture = enFrame->Layer(index);
        // Ties the layer to its source, so that ShowLayerInfo and enFrameDrawLayer can find the
        // source again from the layer index alone.
        SetLayerSource(picture, layer.Source);
        picture.Name = layer.Source->FilePath();
        picture.BorderWidth = kBorderWidth;
        picture.BorderColor = ToQColor(layer.Source->Color());
        picture.LockAspect = true;
    }
    lblInputs->setText(QString::number(sources.SourceCount()));
    chkShortest->setChecked(m_Model.Shortest);
    if (m_Model.CommonSize > 0)
        edtCanvas->setText(QString::number(m_Model.CommonSize));
    PaintCanvas();
    enFrame->DeselectAllLayers();
    // Before the first showing the view does not have its final size, so fitting is left to
    // showEvent.
    if (isVisible())
        enFrame->Fit();
}

QString TdlgStack::GetInternal()
{
    // The rectangles on screen are the current ones, so they are fetched before the text is
    // written.
    PullLayers();
    return m_Model.Internal();
}

QString TdlgStack::GetParam2()
{
    // The check box has no handler of its own; its state reaches the model only here.
    m_Model.Shortest = chkShortest->isChecked();
    return m_Model.Param2();
}

void TdlgStack::DrawToBitmap(QImage& bmp)
{
    bmp = enFrame->MergedPicture();
}

void TdlgStack::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Fits on the first showing only. Show events also come when a minimised window is restored,
    // and those leave the user's view as it is.
    if (!m_bFitted) {
        m_bFitted = true;
        enFrame->Fit();
    }
}

void TdlgStack::PaintCanvas()
{
    const QColor pad = ToQColor(m_Model.PadColor);
    QPalette palette = pnlPadColor->palette();
    palette.setColor(QPalette::Window, pad);
    pnlPadColor->setPalette(palette);
    // An empty canvas size hands the view a null picture. A new QImage holds undefined pixels, so
    // a real one is filled with the pad colour before use.
    QImage canvas;
    if (!m_Model.Canvas.isEmpty()) {
        canvas = QImage(m_Model.Canvas, QImage::Format_RGB32);
        canvas.fill(pad);
    }
    enFrame->SetPicture(canvas);
}

// Pairs layers by index, so a model layer must keep the index it had in SetParams or its rectangle
// would land on another source's picture. The canvas is repainted only when its size differs; a
// change of pad colour alone is not noticed here.
void TdlgStack::PushLayers()
{
    for (size_t i = 0; i < m_Model.Layers.size(); ++i)
        enFrame->Layer(int(i) + 1).Rect = m_Model.Layers[i].Rect;
    if (enFrame->CanvasSize() != m_Model.Canvas)
        PaintCanvas();
    enFrame->Update();
}

// Overwrites the model's rectangles with the view's. Run it before the model calculates, or a drag
// is lost; run PushLayers after the model calculates, or the next pull undoes the result.
void TdlgStack::PullLayers()
{
    for (size_t i = 0; i < m_Model.Layers.size(); ++i)
        m_Model.Layers[i].Rect = enFrame->Layer(int(i) + 1).Rect;
}

void TdlgStack::ShowPosition(int layer)
{
    const QRect& rect = enFrame->Layer(layer).Rect;
    edtX->setText(QString::number(rect.x()));
    edtY->setText(QString::number(rect.y()));
}

void TdlgStack::ShowSize(int layer)
{
    const QRect& rect = enFrame->Layer(layer).Rect;
    edtW->setText(QString::number(rect.width()));
    edtH->setText(QString::number(rect.height()));
}

void TdlgStack::ShowLayerInfo(int layer)
{
    // Index 0 is not a source layer, and a notification may name no layer at all, so both ends of
    // the range are checked before the view is asked.
    if (layer < 1 || layer >= enFrame->LayerCount())
        return;
    const TSourceFile* source = LayerSource(enFrame->Layer(layer));
    if (!source)
        return;
    lblDimension->setText(QString::number(source->Width()) + u'x' + QString::number(source->Height()));
    lblAspect->setText(RatioText(source->Width(), source->Height()));
    lblDuration->setText(source->DurationString());
    ShowPosition(layer);
    ShowSize(layer);
    const QRect& rect = enFrame->Layer(layer).Rect;
    lblRatio->setText(RatioText(rect.width(), rect.height()));
}

void TdlgStack::enFrameLayerNotify(int layer, TLayerEvent event)
{
    switch (event) {
    case leSelected:
        ShowLayerInfo(layer);
        break;
    case leMoving:
        ShowPosition(layer);
        break;
    case leResizing:
        ShowSize(layer);
        break;
    case leMoved:
        // Only a finished drag re-packs: a drag past a neighbour reorders the sources.
        PullLayers();
        // Packing starts from the dropped position just pulled. It can move the dragged layer once
        // more, so the position boxes are filled again after the push.
        m_Model.Repack();
        PushLayers();
        ShowPosition(layer);
        break;
    case leResized:
        // The neighbours close up at the next drag.
        PullLayers();
        break;
    }
}

void TdlgStack::CanvasBoxEnter()
{
    // 0 is also the fallback passed to IntFromText, so a zero result leaves everything as it was.
    const int size = IntFromText(edtCanvas->text(), 0);
    if (size == 0)
        return;
    PullLayers();
    // Copied after the pull, so the comparison below sees only what ApplyCommonSize changed. If
    // the first layer keeps its size and the second does not, only view layer 2 is deselected.
    const std::vector<TStackLayer> before = m_Model.Layers;
    if (!m_Model.ApplyCommonSize(size))
        return;
    // A layer given the common size loses its box until it is selected again.
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i].Rect.size() != m_Model.Layers[i].Rect.size())
            enFrame->SelectLayer(int(i) + 1, false);
    // Shows the size the model settled on, which need not be the text typed.
    edtCanvas->setText(QString::number(m_Model.CommonSize));
    PushLayers();
}

void TdlgStack::LayerSizeBoxEnter()
{
    const int layer = enFrame->CurrentLayer();
    // A current layer may remain when nothing is selected, so both are checked. The model counts
    // from 0: view layer 3 is model layer 2.
    if (enFrame->SelectedLayers().empty() || layer < 1)
        return;
    PullLayers();
    if (!m_Model.ApplyLayerSizeText(layer - 1, LayerSizeBox()->text()))
        return;
    PushLayers();
    ShowLayerInfo(layer);
}

void TdlgStack::enFrameDrawLayer(QPainter& painter, int layer, const QRect& box)
{
    // With the info off, the horizontal twin goes on and draws just the audio icon, while the
    // vertical twin draws nothing.
    if (!m_bShowInfo && !m_Twin.IconsWithoutInfo)
        return;
    const TSourceFile* source = LayerSource(enFrame->Layer(layer));
    if (!source)
        return;
    QFont font = painter.font();
    font.setPointSize(8);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::red);
    painter.setBrush(Qt::white);
    Audio->DrawIcon(painter, layer, box);
    if (!m_bShowInfo)
        return;

    // box is where the layer is painted and places the texts; rect is the layer's rectangle on the
    // canvas and supplies the numbers shown.
    const QRect& rect = enFrame->Layer(layer).Rect;
    // Each text on a white ground with its top-left corner at the point.
    const auto text = [&painter](QPoint at, const QString& value) {
        const QRect ground(at, QSize(painter.fontMetrics().horizontalAdvance(value) + 2, painter.fontMetrics().height()));
        painter.fillRect(ground, Qt::white);
        painter.drawText(ground, Qt::AlignLeft | Qt::AlignTop, value);
    };
    const QString width = QString::number(rect.width());
    // Centred along the bottom edge: in a box 200 wide, a text 30 wide starts 85 pixels in.
    text(QPoint(box.x() + (box.width() - painter.fontMetrics().horizontalAdvance(width)) / 2,
                box.y() + box.height() - 20),
         width);

    painter.setPen(Qt::black);
    const QString height = QString::number(rect.height());
    painter.save();
    // Turned to run downwards, 20 pixels right of the left edge, centred vertically.
    painter.translate(box.x() + 20, box.y() + (box.height() - painter.fontMetrics().horizontalAdvance(height)) / 2);
    // After the turn, x runs down the screen and y runs to the left. Starting the text one font
    // height above the origin therefore puts it to the right: with a font height of 13 it covers
    // 20 to 33 pixels from the box's left edge. The save and restore around it keep the later
    // texts upright.
    painter.rotate(90);
    text(QPoint(0, -painter.fontMetrics().height()), height);
    painter.restore();

    font.setBold(false);
    painter.setFont(font);
    text(QPoint(box.x() + 5, box.y() + 5), QString::number(rect.x()) + QStringLiteral(", ") + QString::number(rect.y()));
    text(QPoint(box.x() + 5, box.y() + 25), source->DurationString());
}

void TdlgStack::mnuShortcutOSDClick()
{
    m_bShowInfo = mnuShortcutOSD->isChecked();
    enFrame->update();
}

void TdlgStack::mnuShortcutSnapshotClick()
{
    // Copies the same merged picture that DrawToBitmap gives.
    QGuiApplication::clipboard()->setImage(enFrame->MergedPicture());
}
