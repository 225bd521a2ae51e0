/*
 * Places a still of every project source on a canvas and turns the arrangement into the overlay
 * layout text. The model owns the canvas, the limits and the rectangles that are saved, while the
 * view owns the rectangles the mouse changes. So a handler that computes pulls the view's
 * rectangles into the model first, lets the model work, and pushes the result back. Model layer i
 * is view layer i + 1, and the list shows the view's layers in reverse, so list row and view layer
 * always add up to LayerCount() - 1. SetParams has to run before the layers mean anything.
 */
#include "udlgConfigureOverlay.h"

#include "uAudioCorner.h"
#include "uDialogParts.h"
#include "uNodewickStartup.h"
#include "uSourceFile.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>

namespace {

// The longest side of a list picture in pixels, used both for the icon size and for scaling the
// frames, so the two stay equal.
constexpr int kThumbnailSide = 40;

QLabel* NamedLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

QPushButton* NamedButton(QWidget* parent, const QString& caption, const char* name)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    // Enter belongs to the size boxes; it never presses a button.
    button->setAutoDefault(false);
    return button;
}

QLineEdit* NamedBox(QWidget* parent, const QString& text, const char* name)
{
    auto* box = new QLineEdit(text, parent);
    box->setObjectName(QLatin1String(name));
    return box;
}

// The form the size boxes hold, such as 1920x1080, so its result can go into edtCanvasWH and be
// read back by ApplyCanvasText.
QString SizeText(const QSize& size)
{
    return QString::number(size.width()) + u'x' + QString::number(size.height());
}

// "W" "x" "H", ", " and the width-to-height ratio.
QString DimensionText(const QSize& size)
{
    return SizeText(size) + QStringLiteral(", ") + RatioText(size.width(), size.height());
}

}  // namespace

// The view takes all the width the 300-pixel side column leaves. The signals are connected last,
// after the controls have their first values. Interpolation and frame rate have no change handler;
// they are read when the layout text is asked for.
TdlgConfigureOverlay::TdlgConfigureOverlay(QWidget* owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Configure Overlay"));
    resize(1180, 700);
    setMinimumSize(900, 560);
    auto* layout = new QHBoxLayout(this);

    enFrame = new TPictureView(this);
    enFrame->setObjectName(QStringLiteral("enFrame"));
    enFrame->SetBackgroundColor(QColor(64, 64, 64));
    enFrame->SetMouseModes(TPictureView::mmLayers | TPictureView::mmScroll);
    layout->addWidget(enFrame, 1);

    auto* side = new QVBoxLayout;
    enLayers = new QListWidget(this);
    enLayers->setObjectName(QStringLiteral("enLayers"));
    enLayers->setIconSize(QSize(kThumbnailSide, kThumbnailSide));
    // Several rows can be selected together, matching a selection of several layers in the view.
    enLayers->setSelectionMode(QAbstractItemView::ExtendedSelection);
    enLayers->setMinimumHeight(180);
    side->addWidget(enLayers, 1);

    auto* info = new QFormLayout;
    lblOrgDimension = NamedLabel(this, "lblOrgDimension");
    lblPos = NamedLabel(this, "lblPos");
    lblNewDimension = NamedLabel(this, "lblNewDimension");
    info->addRow(QStringLiteral("File:"), lblOrgDimension);
    info->addRow(QStringLiteral("Display:"), lblPos);
    info->addRow(QString(), lblNewDimension);
    side->addLayout(info);

    auto* gbCanvas = new QGroupBox(QStringLiteral("Canvas"), this);
    auto* canvasGrid = new QGridLayout(gbCanvas);
    edtCanvasWH = NamedBox(gbCanvas, QStringLiteral("1920x1080"), "edtCanvasWH");
    btnSetCanvas = NamedButton(gbCanvas, QStringLiteral("Set"), "btnSetCanvas");
    btnDetect = NamedButton(gbCanvas, QStringLiteral("Detect"), "btnDetect");
    bkClr = new TColorButton(QStringLiteral("Background Color"), gbCanvas);
    bkClr->setObjectName(QStringLiteral("bkClr"));
    canvasGrid->addWidget(edtCanvasWH, 0, 0);
    canvasGrid->addWidget(btnSetCanvas, 0, 1);
    canvasGrid->addWidget(btnDetect, 0, 2);
    canvasGrid->addWidget(bkClr, 1, 0, Qt::AlignLeft);
    canvasGrid->addWidget(new QLabel(QStringLiteral("Background Color"), gbCanvas), 1, 1, 1, 2);
    side->addWidget(gbCanvas);

    auto* gbResolution = new QGroupBox(QStringLiteral("Resolution"), this);
    auto* resolutionGrid = new QGridLayout(gbResolution);
    edtResolution = NamedBox(gbResolution, QStringLiteral("320x240"), "edtResolution");
    btnSetResolution = NamedButton(gbResolution, QStringLiteral("Set"), "btnSetResolution");
    cmbInterpolation = new QComboBox(gbResolution);
    cmbInterpolation->setObjectName(QStringLiteral("cmbInterpolation"));
    cmbInterpolation->addItems(TOverlayLayoutModel::InterpolationCaptions());
    cmbInterpolation->setCurrentIndex(0);
    resolutionGrid->addWidget(edtResolution, 0, 0);
    resolutionGrid->addWidget(btnSetResolution, 0, 1);
    resolutionGrid->addWidget(cmbInterpolation, 1, 0, 1, 2);
    side->addWidget(gbResolution);

    auto* gbFrameRate = new QGroupBox(QStringLiteral("Frame Rate"), this);
    auto* rateLayout = new QHBoxLayout(gbFrameRate);
    edtFrameRate = NamedBox(gbFrameRate, QStringLiteral("25"), "edtFrameRate");
    rateLayout->addWidget(edtFrameRate);
    side->addWidget(gbFrameRate);

    const TDialogButtons buttons = AddDialogButtons(this, side, false);
    btnOK = buttons.OK;
    btnClose = buttons.Close;
    // A dialog presses its default button on Enter, so with one set, Enter in a size box would
    // apply the size and also close the dialog.
    for (QPushButton* button : {btnOK, btnClose}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    auto* sideWidget = new QWidget(this);
    sideWidget->setLayout(side);
    sideWidget->setFixedWidth(300);
    layout->addWidget(sideWidget);

    Audio = new TAudioCorner(enFrame);
    // The callback holds this dialog's pointer, which is why the destructor clears it.
    enFrame->OnDrawLayer = [this](QPainter& painter, int layer, const QRect& box) {
        enFrameDrawLayer(painter, layer, box);
    };
    connect(enFrame, &TPictureView::layerNotify, this, &TdlgConfigureOverlay::enFrameLayerNotify);
    connect(enLayers, &QListWidget::itemSelectionChanged, this, &TdlgConfigureOverlay::enLayersSelectionChanged);
    connect(btnSetCanvas, &QPushButton::clicked, this, &TdlgConfigureOverlay::btnSetCanvasClick);
    connect(edtCanvasWH, &QLineEdit::returnPressed, this, &TdlgConfigureOverlay::btnSetCanvasClick);
    connect(btnDetect, &QPushButton::clicked, this, &TdlgConfigureOverlay::btnDetectClick);
    connect(btnSetResolution, &QPushButton::clicked, this, &TdlgConfigureOverlay::btnSetResolutionClick);
    connect(edtResolution, &QLineEdit::returnPressed, this, &TdlgConfigureOverlay::btnSetResolutionClick);
    connect(bkClr, &TColorButton::colorChanged, this, &TdlgConfigureOverlay::bkClrChange);
    connect(btnOK, &QPushButton::clicked, this, &TdlgConfigureOverlay::btnOKClick);
}

// The view is a child widget, deleted by the QWidget base destructor after this class's own
// members are gone, so a paint in between must not reach them.
TdlgConfigureOverlay::~TdlgConfigureOverlay()
{
    // The view paints no more through this dialog while it goes.
    enFrame->OnDrawLayer = nullptr;
}

// The model is opened first because everything after reads it. The view's layers are then added in
// model order, which is what makes view layer i + 1 stand for model layer i in all other methods.
void TdlgConfigureOverlay::SetParams(TProject& sources, const QString& /*text1*/, const QString& text2)
{
    const bool stored = !text2.isEmpty();
    m_Model.Open(sources, text2);
    enFrame->ClearLayers();
    for (const TOverlayLayer& layer : m_Model.Layers) {
        // A copy: the source's frame changes with its player.
        const int index = enFrame->AddLayer(layer.Source->CurrentFrame().copy(), layer.Rect);
        TPictureLayer& picture = enFrame->Layer(index);
        SetLayerSource(picture, layer.Source);
        // The full path serves as the row's tool tip, and ShowLayerRow cuts it down to the file
        // name.
        picture.Name = layer.Source->FilePath();
        picture.LockAspect = true;
        picture.KeepInsideCanvas = true;
    }
    // A stored colour fills the canvas below, not through the colour button's handler.
    m_bBusy = stored;
    bkClr->SetColor(m_Model.BkClr);
    m_bBusy = false;
    // Called whether or not the colour button's handler has painted, so the canvas is filled from
    // the model in both cases.
    PaintCanvas();
    cmbInterpolation->setCurrentIndex(m_Model.Interpolation);
    edtCanvasWH->setText(SizeText(m_Model.Canvas));
    edtResolution->setText(QString::number(m_Model.m_MaxWidth) + u'x' + QString::number(m_Model.m_MaxHeight));
    edtFrameRate->setText(TOverlayLayoutModel::RateText(m_Model.FrameRate));
    enFrame->DeselectAllLayers();
    // The rows are counted from the view's layers, so the list is filled only after all of them
    // have been added.
    FillLayerList();
    FitView();
}

// Sizes typed into the canvas or resolution box but never applied with Set or Enter are not part
// of the result. A frame rate that cannot be read falls back to the model's own rate; after OK
// this does not arise, since btnOKClick has refused such a text.
QString TdlgConfigureOverlay::GetInternal()
{
    PullLayers();
    m_Model.Interpolation = cmbInterpolation->currentIndex();
    m_Model.BkClr = bkClr->Color();
    return m_Model.Internal(TOverlayLayoutModel::ReadRate(edtFrameRate->text()).value_or(m_Model.FrameRate));
}

void TdlgConfigureOverlay::DrawToBitmap(QImage& bmp)
{
    bmp = enFrame->MergedPicture();
}

void TdlgConfigureOverlay::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // FitView does nothing while the dialog is hidden, so the fit for what SetParams loaded
    // happens here, on the first show only; showing the dialog again does not refit it.
    if (!m_bFitted) {
        m_bFitted = true;
        enFrame->Fit();
    }
}

void TdlgConfigureOverlay::FitView()
{
    if (isVisible())
        enFrame->Fit();
}

// Builds the backdrop from the model's size and colour, so both must be set before the call. An
// empty canvas size gives the view a null picture.
void TdlgConfigureOverlay::PaintCanvas()
{
    QImage canvas;
    if (!m_Model.Canvas.isEmpty()) {
        canvas = QImage(m_Model.Canvas, QImage::Format_RGB32);
        canvas.fill(ToQColor(m_Model.BkClr));
    }
    enFrame->SetPicture(canvas);
}

// The rectangles are written straight into the view's layers, so one Update at the end repaints
// them all. The view must hold a layer for each model layer, shifted by one.
void TdlgConfigureOverlay::PushLayers()
{
    for (size_t i = 0; i < m_Model.Layers.size(); ++i) {
        enFrame->Layer(int(i) + 1).Rect = m_Model.Layers[i].Rect;
        ShowLayerRow(int(i) + 1);
    }
    enFrame->Update();
}

// Must come before any model calculation followed by PushLayers; otherwise the push would put back
// the old rectangles and undo what the user did with the mouse.
void TdlgConfigureOverlay::PullLayers()
{
    for (size_t i = 0; i < m_Model.Layers.size(); ++i)
        m_Model.Layers[i].Rect = enFrame->Layer(int(i) + 1).Rect;
}

void TdlgConfigureOverlay::FillLayerList()
{
    // Clearing and refilling must not run enLayersSelectionChanged, which would change the view's
    // selection while the rows are incomplete.
    const QSignalBlocker blocker(enLayers);
    enLayers->clear();
    // The top layer first; each row keeps its layer's index.
    for (int layer = enFrame->LayerCount() - 1; layer >= 1; --layer) {
        auto* item = new QListWidgetItem(enLayers);
        // With three sources, layers 3, 2 and 1 land in rows 0, 1 and 2.
        item->setData(Qt::UserRole, layer);
        item->setToolTip(enFrame->Layer(layer).Name);
        // The picture framed, so that a white or black picture still shows on the list.
        QImage thumbnail = enFrame->Layer(layer).Bitmap.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio,
                                                               Qt::SmoothTransformation)
                               .convertToFormat(QImage::Format_RGB32);
        // A source without a frame gives a null picture, on which a painter cannot be opened.
        if (!thumbnail.isNull()) {
            QPainter painter(&thumbnail);
            painter.setPen(Qt::gray);
            // A one-pixel pen draws one pixel beyond the rectangle's width and height, so a 40x30
            // picture needs a 39x29 rectangle to keep the right and bottom lines inside.
            painter.drawRect(thumbnail.rect().adjusted(0, 0, -1, -1));
        }
        item->setIcon(QIcon(QPixmap::fromImage(thumbnail)));
        ShowLayerRow(layer);
    }
}

// Finds the row by counting from the end: of four view layers, layer 3 is row 0 and layer 1 is row
// 2. A row the list does not have gives null and is skipped. The text reads like "clip.mp4" above
// "640x360 at 100,50".
void TdlgConfigureOverlay::ShowLayerRow(int layer)
{
    QListWidgetItem* item = enLayers->item(enFrame->LayerCount() - 1 - layer);
    if (!item)
        return;
    const TPictureLayer& picture = enFrame->Layer(layer);
    item->setText(QFileInfo(picture.Name).fileName() + u'\n' + SizeText(picture.Rect.size()) + QStringLiteral(" at ") +
                  QString::number(picture.Rect.x()) + u',' + QString::number(picture.Rect.y()));
}

void TdlgConfigureOverlay::ShowPosition(int layer)
{
    const QRect& rect = enFrame->Layer(layer).Rect;
    lblPos->setText(QString::number(rect.x()) + u',' + QString::number(rect.y()));
}

void TdlgConfigureOverlay::ShowSize(int layer)
{
    lblNewDimension->setText(DimensionText(enFrame->Layer(layer).Rect.size()));
}

// Index 0 and anything outside the view's layers is ignored, as it stands for no source. While the
// mouse is still dragging, only labels and rows follow; the model is updated when the move or
// resize ends.
void TdlgConfigureOverlay::enFrameLayerNotify(int layer, TLayerEvent event)
{
    if (layer < 1 || layer >= enFrame->LayerCount())
        return;
    switch (event) {
    case leSelected: {
        lblOrgDimension->setText(DimensionText(enFrame->Layer(layer).Bitmap.size()));
        ShowPosition(layer);
        ShowSize(layer);
        // Selecting rows here makes the list report a change, and the flag makes
        // enLayersSelectionChanged ignore it. When the list started the change the flag is already
        // set, so its rows are left alone.
        if (!m_bSyncing) {
            m_bSyncing = true;
            enLayers->clearSelection();
            for (const int selected : enFrame->SelectedLayers())
                if (QListWidgetItem* item = enLayers->item(enFrame->LayerCount() - 1 - selected))
                    item->setSelected(true);
            // NoUpdate moves the current row without touching the selection, which would otherwise
            // shrink to this one row.
            enLayers->setCurrentRow(enFrame->LayerCount() - 1 - layer, QItemSelectionModel::NoUpdate);
            m_bSyncing = false;
        }
        break;
    }
    case leMoving:
        ShowPosition(layer);
        ShowLayerRow(layer);
        break;
    case leMoved:
        PullLayers();
        ShowPosition(layer);
        ShowLayerRow(layer);
        break;
    // Only the size label follows the drag; position and row wait for leResized, because the model
    // may still correct the rectangle.
    case leResizing:
        ShowSize(layer);
        break;
    case leResized:
        PullLayers();
        // The model counts from 0, so view layer 2 is model layer 1. It needs the pulled
        // rectangles, and the push afterwards shows whatever it corrected.
        m_Model.FixResizedLayer(layer - 1);
        PushLayers();
        ShowPosition(layer);
        ShowSize(layer);
        break;
    }
}

// Rebuilds the view's selection from the list's. With no row selected, last stays -1, so the view
// ends with nothing selected and the labels keep their old text.
void TdlgConfigureOverlay::enLayersSelectionChanged()
{
    if (m_bSyncing)
        return;
    m_bSyncing = true;
    enFrame->DeselectAllLayers();
    int last = -1;
    for (QListWidgetItem* item : enLayers->selectedItems()) {
        last = item->data(Qt::UserRole).toInt();
        enFrame->SelectLayer(last);
    }
    // The current row wins when it is selected. If it has just been deselected, the last of the
    // selected rows is used instead.
    if (QListWidgetItem* current = enLayers->currentItem(); current && current->isSelected())
        last = current->data(Qt::UserRole).toInt();
    if (last >= 1) {
        enFrame->SelectLayer(last);
        // Called directly to fill the labels; m_bSyncing is still set, so the list's selection is
        // not written back.
        enFrameLayerNotify(last, leSelected);
    }
    m_bSyncing = false;
}

void TdlgConfigureOverlay::enFrameDrawLayer(QPainter& painter, int layer, const QRect& box)
{
    // The audio icons are the only thing drawn on the layers.
    Audio->DrawIcon(painter, layer, box);
}

// A refused size comes back as a message, and the view is then left as it was. Otherwise the
// layers are pushed too, since a new canvas can change their rectangles in the model.
void TdlgConfigureOverlay::btnSetCanvasClick()
{
    PullLayers();
    const QString refused = m_Model.ApplyCanvasText(edtCanvasWH->text());
    if (!refused.isEmpty()) {
        ShowNodewickMessage(this, refused);
        return;
    }
    // The new canvas shows the background colour at once.
    PaintCanvas();
    PushLayers();
    FitView();
}

// The detected size goes through the box and then takes the same path as a typed one, with the
// same check and repaint.
void TdlgConfigureOverlay::btnDetectClick()
{
    PullLayers();
    edtCanvasWH->setText(SizeText(m_Model.DetectCanvas()));
    btnSetCanvasClick();
}

void TdlgConfigureOverlay::btnSetResolutionClick()
{
    PullLayers();
    // As with the canvas, a non-empty answer is the reason for refusal, and nothing is pushed to
    // the view.
    const QString refused = m_Model.ApplyResolutionText(edtResolution->text());
    if (!refused.isEmpty()) {
        ShowNodewickMessage(this, refused);
        return;
    }
    PushLayers();
    FitView();
}

// The model takes the colour even while m_bBusy is set; only the repaint is left out.
void TdlgConfigureOverlay::bkClrChange(uint32_t color)
{
    m_Model.BkClr = color;
    if (m_bBusy)
        return;
    PaintCanvas();
}

// The dialog stays open when the frame rate cannot be read or the question about size is answered
// with anything but Yes.
void TdlgConfigureOverlay::btnOKClick()
{
    if (!TOverlayLayoutModel::ReadRate(edtFrameRate->text())) {
        ShowNodewickMessage(this, QStringLiteral("The frame rate entered is invalid"));
        return;
    }
    const QSize canvas = enFrame->CanvasSize();
    // Each side has its own limit: 1920x1080 passes without a question, while an upright 1080x1920
    // is asked about because of its height.
    if (canvas.width() > 1920 || canvas.height() > 1080) {
        QMessageBox box(QMessageBox::Question, QString::fromLatin1(kNodewickTitle),
                        QStringLiteral("Output larger than 1920x1080 is often difficult for most players!\n"
                                       "Are you sure you want to output such a large resolution?"),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setTextFormat(Qt::PlainText);
        if (box.exec() != QMessageBox::Yes)
            return;
    }
    accept();
}
