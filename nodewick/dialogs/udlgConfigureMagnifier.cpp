/*
 * Lets the user arrange a magnified part of a frame on a canvas and turns the arrangement into a
 * settings text. SetParams comes first: it reads the stored text into m_Magnify and builds layers
 * for the magnified view, thumbnail, region marker, counter and texts. The region lives in m_rect,
 * in thumbnail pixels; mouse, boxes and thumbnail resizing change it, and RenderMagnified derives
 * the frame-pixel region m_full from it. Control handlers store their setting and redraw.
 * GetInternal finally gathers texts and layer positions.
 */
#include "udlgConfigureMagnifier.h"

#include "SysUtils.h"
#include "uCommonLibs.h"
#include "uDialogParts.h"
#include "uMagnifyPixels.h"
#include "uNumberText.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>

#include <algorithm>
#include <climits>

namespace {

// Names under which LayerIndex finds the fixed layers. Free texts are added without a name, which
// is how they are told apart from the frame counter.
const QString kFrame = QStringLiteral("Frame");
const QString kThumbnail = QStringLiteral("Thumbnail");
const QString kRegion = QStringLiteral("Region");
const QString kFrameCounter = QStringLiteral("FrameCounter");
// In button order. Each value also serves as its button's id in the group, so rbDarkenClick
// receives the darkness itself and not an index.
constexpr int kDarkness[5] = {10, 20, 40, 60, 80};
// Grips: three corners on the thumbnail; the corners and three sides (not the bottom) elsewhere.
constexpr TLayerHandles kThumbnailGrips = TLayerHandles(lhTopLeft | lhTopRight | lhBottomRight);
constexpr TLayerHandles kLayerGrips = TLayerHandles(lhCorners | lhLeft | lhRight | lhTop);

// A tie goes to the even whole number: 2.5 gives 2 and 3.5 gives 4.
int Round(double value)
{
    return int(RoundHalfEven(value));
}

QString SizeText(int width, int height)
{
    return QString::number(width) + u'x' + QString::number(height);
}

// A whole number, or `otherwise`.
int WholeOr(const QString& text, int otherwise)
{
    bool ok = false;
    // toInt also fails on an empty text, on "12.5" and on a number too large for int. The size and
    // position callers pass 0 or -1 as `otherwise`, which their range checks then refuse.
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : otherwise;
}

QPushButton* NamedButton(QWidget* parent, const QString& caption, const char* name)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    // Enter belongs to the value boxes; it never presses a button.
    button->setAutoDefault(false);
    return button;
}

QLineEdit* NamedBox(QWidget* parent, const char* name, int maxLength)
{
    auto* box = new QLineEdit(parent);
    box->setObjectName(QLatin1String(name));
    // 0 leaves Qt's own limit in place, whereas setMaxLength(0) would accept no text. The 9 used
    // for the canvas box fits its largest size, "5000x5000".
    if (maxLength > 0)
        box->setMaxLength(maxLength);
    box->setFixedWidth(64);
    return box;
}

QSlider* NamedSlider(QWidget* parent, const char* name, int minimum, int maximum, int position)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QLatin1String(name));
    // The range goes first because setValue clamps to the range in force.
    slider->setRange(minimum, maximum);
    slider->setValue(position);
    slider->setFixedWidth(64);
    return slider;
}

TColorButton* NamedColor(QWidget* parent, const QString& title, const char* name, uint32_t color)
{
    auto* button = new TColorButton(title, parent);
    button->setObjectName(QLatin1String(name));
    button->SetColor(color);
    button->setAutoDefault(false);
    button->setFixedSize(28, 20);
    return button;
}

// A label that resets its slider when clicked shows a hand.
QLabel* ClickLabel(QWidget* parent, const QString& text, const char* name)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setCursor(Qt::PointingHandCursor);
    return label;
}

// An outline along the picture's edges with a pen of that width centred on them, so half the pen
// lies inside the picture.
void DrawOutline(QImage& picture, uint32_t color, int penWidth)
{
    // A QPainter cannot be started on a null image.
    if (picture.isNull())
        return;
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(ToQColor(color), penWidth);
    // Mitred joins keep the outline's corners square; the pen's default join would cut them off.
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // With a 10 pixel pen, 5 pixels fall inside each edge and the other 5 are clipped by the
    // picture.
    painter.drawRect(QRectF(0, 0, picture.width(), picture.height()));
}

}  // namespace

TdlgConfigureMagnifier::TdlgConfigureMagnifier(QWidget* owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Configure Magnify"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // 1140 x 577 unless the panel's captions need more width in the user's font.
    resize(1140, 577);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    enFrame = new TPictureView(this);
    enFrame->setObjectName(QStringLiteral("enFrame"));
    enFrame->SetBackgroundColor(QColor(128, 128, 128));
    enFrame->SetMouseModes(TPictureView::mmLayers | TPictureView::mmScroll);
    // The view has the stretch and the panel below a fixed height, so extra window height goes to
    // the picture.
    layout->addWidget(enFrame, 1);

    auto* panel = new QWidget(this);
    panel->setFixedHeight(95);
    // Five groups side by side: the panel's texts are set small, as in a tool window.
    QFont small = panel->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    panel->setFont(small);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(4);
    layout->addWidget(panel);

    auto* gbCanvas = new QGroupBox(QStringLiteral("Canvas"), panel);
    auto* canvas = new QGridLayout(gbCanvas);
    canvas->setContentsMargins(4, 2, 4, 2);
    canvas->setVerticalSpacing(2);
    edtCanvasWH = NamedBox(gbCanvas, "edtCanvasWH", 9);
    btnSetCanvas = NamedButton(gbCanvas, QStringLiteral("Set"), "btnSetCanvas");
    btnDetect = NamedButton(gbCanvas, QStringLiteral("Detect"), "btnDetect");
    clrCanvas = NamedColor(gbCanvas, QStringLiteral("Color"), "clrCanvas", 0);
    chkCounter = new QCheckBox(QStringLiteral("Counter"), gbCanvas);
    chkCounter->setObjectName(QStringLiteral("chkCounter"));
    edtCounter = NamedBox(gbCanvas, "edtCounter", 0);
    // Typing is limited to digits, so no sign or separator reaches edtCounterChange. The pattern
    // also accepts an empty box, which that handler skips.
    edtCounter->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edtCounter));
    edtCounter->setText(QStringLiteral("0"));
    edtCounter->setFixedWidth(48);
    canvas->addWidget(new QLabel(QStringLiteral("Dimension"), gbCanvas), 0, 0);
    canvas->addWidget(edtCanvasWH, 0, 1);
    canvas->addWidget(btnSetCanvas, 0, 2);
    canvas->addWidget(btnDetect, 0, 3);
    canvas->addWidget(new QLabel(QStringLiteral("Color"), gbCanvas), 1, 0);
    canvas->addWidget(clrCanvas, 1, 1);
    canvas->addWidget(chkCounter, 1, 2);
    canvas->addWidget(edtCounter, 1, 3);
    row->addWidget(gbCanvas);

    auto* gbRegion = new QGroupBox(QStringLiteral("Region"), panel);
    auto* region = new QGridLayout(gbRegion);
    region->setContentsMargins(4, 2, 4, 2);
    region->setVerticalSpacing(2);
    clrRegion = NamedColor(gbRegion, QStringLiteral("Region Color"), "clrRegion", 255);
    lblThickness = new QLabel(QStringLiteral("Thickness (4)"), gbRegion);
    lblThickness->setObjectName(QStringLiteral("lblThickness"));
    tkThickness = NamedSlider(gbRegion, "tkThickness", 0, 10, 4);
    edtRegionXY = NamedBox(gbRegion, "edtRegionXY", 9);
    edtRegionWH = NamedBox(gbRegion, "edtRegionWH", 9);
    region->addWidget(new QLabel(QStringLiteral("Region Color"), gbRegion), 0, 0);
    region->addWidget(clrRegion, 0, 1);
    region->addWidget(lblThickness, 0, 2);
    region->addWidget(tkThickness, 0, 3);
    region->addWidget(new QLabel(QStringLiteral("Position"), gbRegion), 1, 0);
    region->addWidget(edtRegionXY, 1, 1);
    region->addWidget(new QLabel(QStringLiteral("Dimension"), gbRegion), 1, 2);
    region->addWidget(edtRegionWH, 1, 3);
    row->addWidget(gbRegion);

    auto* gbThumbnail = new QGroupBox(QStringLiteral("Thumbnail"), panel);
    auto* thumbnail = new QGridLayout(gbThumbnail);
    thumbnail->setContentsMargins(4, 2, 4, 2);
    thumbnail->setVerticalSpacing(2);
    auto* darkenRow = new QHBoxLayout;
    darkenRow->addWidget(new QLabel(QStringLiteral("Darken"), gbThumbnail));
    // The group makes the five buttons exclusive and reports clicks by id. It reacts to idClicked,
    // so checking a button in code does not run rbDarkenClick.
    auto* darkenGroup = new QButtonGroup(gbThumbnail);
    for (int i = 0; i < 5; ++i) {
        rbDarken[i] = new QRadioButton(QString::number(kDarkness[i]), gbThumbnail);
        rbDarken[i]->setObjectName(QStringLiteral("rbDarken%1").arg(kDarkness[i]));
        darkenGroup->addButton(rbDarken[i], kDarkness[i]);
        darkenRow->addWidget(rbDarken[i]);
    }
    rbDarken[2]->setChecked(true);
    clrThumbnail = NamedColor(gbThumbnail, QStringLiteral("Border"), "clrThumbnail", 12632256);
    chkVisible = new QCheckBox(QStringLiteral("Visible"), gbThumbnail);
    chkVisible->setObjectName(QStringLiteral("chkVisible"));
    chkVisible->setChecked(true);
    thumbnail->addLayout(darkenRow, 0, 0, 1, 3);
    thumbnail->addWidget(new QLabel(QStringLiteral("Border"), gbThumbnail), 1, 0);
    thumbnail->addWidget(clrThumbnail, 1, 1);
    thumbnail->addWidget(chkVisible, 1, 2);
    row->addWidget(gbThumbnail);

    auto* gbMagnified = new QGroupBox(QStringLiteral("Magnified"), panel);
    auto* magnified = new QGridLayout(gbMagnified);
    magnified->setContentsMargins(4, 2, 4, 2);
    magnified->setVerticalSpacing(2);
    lblZoom = new QLabel(QStringLiteral("Zoom (100)"), gbMagnified);
    lblZoom->setObjectName(QStringLiteral("lblZoom"));
    edtMagnifyWH = NamedBox(gbMagnified, "edtMagnifyWH", 0);
    cmbInterpolation = new QComboBox(gbMagnified);
    cmbInterpolation->setObjectName(QStringLiteral("cmbInterpolation"));
    cmbInterpolation->addItems({QStringLiteral("Nearest Neighbor"), QStringLiteral("Bi-Linear"),
                                QStringLiteral("Bi-Cubic")});
    lblBrightness = ClickLabel(gbMagnified, QStringLiteral("Brightness (0)"), "lblBrightness");
    tkBrightness = NamedSlider(gbMagnified, "tkBrightness", -255, 255, 0);
    lblContrast = ClickLabel(gbMagnified, QStringLiteral("Contrast (0)"), "lblContrast");
    tkContrast = NamedSlider(gbMagnified, "tkContrast", 0, 100, 0);
    magnified->addWidget(lblZoom, 0, 0);
    magnified->addWidget(edtMagnifyWH, 0, 1);
    magnified->addWidget(cmbInterpolation, 0, 2, 1, 2);
    magnified->addWidget(lblBrightness, 1, 0);
    magnified->addWidget(tkBrightness, 1, 1);
    magnified->addWidget(lblContrast, 1, 2);
    magnified->addWidget(tkContrast, 1, 3);
    row->addWidget(gbMagnified);

    auto* gbText = new QGroupBox(QStringLiteral("Text"), panel);
    auto* text = new QGridLayout(gbText);
    text->setContentsMargins(4, 2, 4, 2);
    text->setVerticalSpacing(2);
    btnAddText = NamedButton(gbText, QStringLiteral("Add"), "btnAddText");
    btnDeleteText = NamedButton(gbText, QStringLiteral("Delete"), "btnDeleteText");
    lblSize = ClickLabel(gbText, QStringLiteral("Size (20)"), "lblSize");
    tkSize = NamedSlider(gbText, "tkSize", 6, 100, 20);
    clrText = NamedColor(gbText, QStringLiteral("Text Color"), "clrText", 255);
    text->addWidget(btnAddText, 0, 0);
    text->addWidget(btnDeleteText, 0, 1);
    text->addWidget(clrText, 0, 2);
    text->addWidget(lblSize, 1, 0);
    text->addWidget(tkSize, 1, 1, 1, 2);
    row->addWidget(gbText);

    auto* buttons = new QVBoxLayout;
    const TDialogButtons okClose = AddDialogButtons(this, buttons, false, false);
    btnOK = okClose.OK;
    btnClose = okClose.Close;
    for (QPushButton* button : {btnOK, btnClose})
        button->setFixedWidth(60);
    row->addStretch(1);
    row->addLayout(buttons);

    // QLabel has no clicked signal; eventFilter watches these three for the mouse release that
    // resets their sliders.
    for (QLabel* label : {lblBrightness, lblContrast, lblSize})
        label->installEventFilter(this);
    // Every caption whole; the labels whose numbers change keep room for the longest.
    for (QLabel* label : panel->findChildren<QLabel*>())
        label->setMinimumWidth(label->sizeHint().width());
    const std::pair<QLabel*, const char*> longest[] = {{lblThickness, "Thickness (10)"},
                                                       {lblBrightness, "Brightness (-255)"},
                                                       {lblContrast, "Contrast (100)"},
                                                       {lblSize, "Size (100)"},
                                                       {lblZoom, "Zoom: 1000%"}};
    // Runs after the general pass and replaces its minimums, which were measured on the short
    // starting texts. "Thickness (4)" would otherwise be cramped when it becomes "Thickness (10)".
    for (const auto& [label, text] : longest)
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QLatin1String(text)));
    for (QPushButton* button : {btnSetCanvas, btnDetect, btnAddText, btnDeleteText})
        button->setFixedWidth(button->fontMetrics().horizontalAdvance(button->text()) + 16);
    cmbInterpolation->setFixedWidth(cmbInterpolation->sizeHint().width());
    // Fixed group widths leave the spare width to the stretch in front of the OK and Close
    // buttons.
    for (QGroupBox* group : panel->findChildren<QGroupBox*>())
        group->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    enFrame->OnDrawHandle = [this](QPainter& painter, int layer, TLayerHandle, const QRect& grip) {
        // Yellow ellipses one pixel larger than the grip, outlined black on the thumbnail.
        painter.setPen(enFrame->Layer(layer).Name == kThumbnail ? Qt::black : Qt::green);
        painter.setBrush(Qt::yellow);
        painter.drawEllipse(grip.adjusted(-1, -1, 1, 1));
    };
    // The connections come after the controls have their starting values, so setting those runs no
    // handler while there are still no layers.
    connect(enFrame, &TPictureView::layerNotify, this, &TdlgConfigureMagnifier::enFrameLayerNotify);
    connect(btnSetCanvas, &QPushButton::clicked, this, &TdlgConfigureMagnifier::btnSetCanvasClick);
    connect(edtCanvasWH, &QLineEdit::returnPressed, this, &TdlgConfigureMagnifier::btnSetCanvasClick);
    connect(btnDetect, &QPushButton::clicked, this, &TdlgConfigureMagnifier::btnDetectClick);
    connect(clrCanvas, &TColorButton::colorChanged, this, &TdlgConfigureMagnifier::clrCanvasChange);
    connect(chkCounter, &QCheckBox::toggled, this, &TdlgConfigureMagnifier::chkCounterClick);
    connect(edtCounter, &QLineEdit::textChanged, this, &TdlgConfigureMagnifier::edtCounterChange);
    connect(clrRegion, &TColorButton::colorChanged, this, &TdlgConfigureMagnifier::clrRegionChange);
    connect(tkThickness, &QSlider::valueChanged, this, &TdlgConfigureMagnifier::tkThicknessChange);
    // The lambdas drop the bool result, which matters to btnOKClick alone: there a refusal keeps
    // the dialog open.
    connect(edtRegionXY, &QLineEdit::returnPressed, this, [this] { ApplyPosition(); });
    connect(edtRegionWH, &QLineEdit::returnPressed, this, [this] { ApplyDimension(); });
    connect(darkenGroup, &QButtonGroup::idClicked, this, &TdlgConfigureMagnifier::rbDarkenClick);
    connect(clrThumbnail, &TColorButton::colorChanged, this, &TdlgConfigureMagnifier::clrThumbnailChange);
    connect(chkVisible, &QCheckBox::toggled, this, &TdlgConfigureMagnifier::chkVisibleClick);
    connect(cmbInterpolation, &QComboBox::currentIndexChanged, this,
            &TdlgConfigureMagnifier::cmbInterpolationChange);
    connect(tkBrightness, &QSlider::valueChanged, this, &TdlgConfigureMagnifier::tkBrightnessChange);
    connect(tkContrast, &QSlider::valueChanged, this, &TdlgConfigureMagnifier::tkContrastChange);
    connect(btnAddText, &QPushButton::clicked, this, &TdlgConfigureMagnifier::btnAddTextClick);
    connect(btnDeleteText, &QPushButton::clicked, this, &TdlgConfigureMagnifier::btnDeleteTextClick);
    connect(tkSize, &QSlider::valueChanged, this, &TdlgConfigureMagnifier::tkSizeChange);
    connect(clrText, &TColorButton::colorChanged, this, &TdlgConfigureMagnifier::clrTextChange);
    connect(btnOK, &QPushButton::clicked, this, &TdlgConfigureMagnifier::btnOKClick);
}

TdlgConfigureMagnifier::~TdlgConfigureMagnifier()
{
    // The view paints no more through this dialog while it goes.
    enFrame->OnDrawHandle = nullptr;
}

// ---- Opening

void TdlgConfigureMagnifier::SetParams(QImage& frame, const QString& /*params*/, const QString& internal)
{
    // The frame is kept at full size. The magnified view is cut from it and not from the
    // thumbnail, so enlarging does not start from already reduced detail.
    m_bmp = frame.convertToFormat(QImage::Format_BGR888);
    bool read = false;
    try {
        read = m_Magnify.String2Class(internal);
    } catch (const Exception& error) {
        // A text the dialog cannot read gives the defaults rather than a half-read setting.
        ShowNodewickMessage(this, error.Message);
        read = false;
    }
    // Without a thumbnail size there would be nothing to scale to and RenderMagnified would have
    // no divisor, so such settings count as unread.
    if (read && (m_Magnify.ThumbnailWidth <= 0 || m_Magnify.ThumbnailHeight <= 0))
        read = false;
    if (read) {
        m_bmpThumbnail =
            ResamplePicture(m_bmp, m_Magnify.ThumbnailWidth, m_Magnify.ThumbnailHeight, QStringLiteral("Bi-Cubic"));
    } else {
        m_bmpThumbnail = ResamplePicture(m_bmp, 300, 300, QStringLiteral("Bi-Cubic"));
        m_Magnify.Init(m_bmp.width(), m_bmp.height(), 300, 300);
    }
    const TMagnifyParam& m = m_Magnify;

    // While the flag is set, the setting handlers return at once. Filling the controls therefore
    // neither writes values back into m_Magnify nor renders before the layers exist.
    m_bBusy = true;
    clrCanvas->SetColor(uint32_t(m.CanvasColor));
    clrRegion->SetColor(uint32_t(m.RegionColor));
    clrThumbnail->SetColor(uint32_t(m.ThumbnailColor));
    tkThickness->setValue(m.RegionThickness);
    // The handler that normally writes this label is silenced, so it is done here from the bar's
    // value. A stored thickness of 15 shows as 10, the bar's maximum, while m_Magnify keeps 15
    // until the bar is moved.
    lblThickness->setText(QStringLiteral("Thickness (%1)").arg(tkThickness->value()));
    // Another stored darkness checks "80"; the stored value stays until a choice is clicked.
    int checked = 4;
    for (int i = 0; i < 4; ++i)
        if (m.ThumbnailDarkness == kDarkness[i])
            checked = i;
    rbDarken[checked]->setChecked(true);
    chkCounter->setChecked(m.ThumbnailIncludeFrameCounter == 1);
    chkVisible->setChecked(m.ThumbnailVisible == 1);
    // An unknown name shows the first entry. The stored name itself stays in m_Magnify until
    // another entry is chosen.
    if (m.MagnifyInterpolation == QLatin1String("Bi-Linear"))
        cmbInterpolation->setCurrentIndex(1);
    else if (m.MagnifyInterpolation == QLatin1String("Bi-Cubic"))
        cmbInterpolation->setCurrentIndex(2);
    else
        cmbInterpolation->setCurrentIndex(0);
    tkBrightness->setValue(m.MagnifyBrightness);
    lblBrightness->setText(QStringLiteral("Brightness (%1)").arg(tkBrightness->value()));
    tkContrast->setValue(m.MagnifyContrast);
    lblContrast->setText(QStringLiteral("Contrast (%1)").arg(tkContrast->value()));
    edtCanvasWH->setText(SizeText(m.CanvasWidth, m.CanvasHeight));
    // These are thumbnail pixels for the moment. RenderMagnified, at the end of this method,
    // rewrites both region boxes in frame pixels.
    edtRegionXY->setText(QString::number(m.RegionX) + u',' + QString::number(m.RegionY));
    edtRegionWH->setText(SizeText(m.RegionWidth, m.RegionHeight));
    edtCounter->setText(QString::number(m.ThumbnailFrameCounterStart));
    edtMagnifyWH->setText(SizeText(m.MagnifyWidth, m.MagnifyHeight));
    m_bBusy = false;

    enFrame->ClearLayers();
    PaintCanvas();
    // Layer 0 is the canvas picture. It must not be selected or dragged, and the loops over layers
    // start at 1 to pass it by.
    enFrame->Layer(0).Selectable = false;

    // Added without a picture: RenderMagnified supplies the bitmap and sets the layer's size and
    // place along with it.
    const int frameLayer = enFrame->AddLayer(QImage(), QRect(m.MagnifyX, m.MagnifyY, m.MagnifyWidth, m.MagnifyHeight));
    TPictureLayer& frameLyr = enFrame->Layer(frameLayer);
    frameLyr.Name = kFrame;
    // The magnified view is placed by the mouse; its size follows the region.
    frameLyr.Resizable = false;
    frameLyr.KeepInsideCanvas = true;
    frameLyr.Handles = kLayerGrips;

    const QRect thumbnailRect(m.ThumbnailX, m.ThumbnailY, m.ThumbnailWidth, m.ThumbnailHeight);
    const int thumbnailLayer = enFrame->AddLayer(m_bmpThumbnail, thumbnailRect);
    TPictureLayer& thumbnailLyr = enFrame->Layer(thumbnailLayer);
    thumbnailLyr.Name = kThumbnail;
    // A locked aspect ratio is what allows ScaledRegion to scale both sides of the region by one
    // factor.
    thumbnailLyr.LockAspect = true;
    thumbnailLyr.KeepInsideCanvas = true;
    thumbnailLyr.Handles = kThumbnailGrips;

    // The region marker: its border only, over the thumbnail.
    const int regionLayer = enFrame->AddShapeLayer(
        QRect(m.ThumbnailX + m.RegionX, m.ThumbnailY + m.RegionY, m.RegionWidth, m.RegionHeight),
        ToQColor(clrRegion->Color()), tkThickness->value());
    TPictureLayer& regionLyr = enFrame->Layer(regionLayer);
    regionLyr.Name = kRegion;
    regionLyr.KeepInsideCanvas = true;
    regionLyr.Handles = kLayerGrips;
    // The marker layer is placed in canvas pixels, m_rect is relative to the thumbnail. With the
    // thumbnail at (20, 30), a region at (5, 5) has its layer at (25, 35).
    m_rect = QRect(m.RegionX, m.RegionY, m.RegionWidth, m.RegionHeight);
    // The thumbnail size to which m_rect currently belongs; the next resize is measured against
    // it.
    m_rectBeforeResize = thumbnailRect;

    const int counterLayer =
        AddText(m.FrameCounter.Text, QPoint(m.FrameCounter.PosX, m.FrameCounter.PosY), m.FrameCounter.FontSize,
                uint32_t(m.FrameCounter.FontColor), kFrameCounter);
    TPictureLayer& counterLyr = enFrame->Layer(counterLayer);
    counterLyr.FillColor = ToQColor(uint32_t(m.FrameCounter.BkColor));
    counterLyr.TextAlignment = Qt::AlignRight;
    counterLyr.ReadOnly = true;
    // The counter layer exists even while it is switched off, so chkCounterClick has just its
    // visibility to change.
    counterLyr.Visible = m.ThumbnailIncludeFrameCounter == 1;

    // The free texts' stored background is not applied.
    for (int i = 0; i < m.TextCount(); ++i) {
        const TMagnifyText& stored = *m.GetText(i);
        AddText(stored.Text, QPoint(stored.PosX, stored.PosY), stored.FontSize, uint32_t(stored.FontColor), QString());
    }
    enFrame->DeselectAllLayers();

    // The thumbnail needs m_rect for its bright part. RenderMagnified also sets m_full and the two
    // ratios, and ApplyPosition and ApplyDimension divide by those, so it has to run before the
    // user can type into the region boxes.
    RenderThumbnail();
    RenderMagnified();
    FitView();
}

void TdlgConfigureMagnifier::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Fits the picture on the first show; later shows leave the view's zoom as it is.
    if (!m_bFitted) {
        m_bFitted = true;
        enFrame->Fit();
    }
}

void TdlgConfigureMagnifier::FitView()
{
    enFrame->Update();
    // While the dialog is hidden the fit is left to showEvent.
    if (isVisible())
        enFrame->Fit();
}

void TdlgConfigureMagnifier::PaintCanvas()
{
    // A negative size becomes 0. QImage is then null and fill does nothing, so no allocation is
    // tried with a bad size.
    QImage canvas(qMax(0, m_Magnify.CanvasWidth), qMax(0, m_Magnify.CanvasHeight), QImage::Format_BGR888);
    canvas.fill(ToQColor(clrCanvas->Color()));
    enFrame->SetPicture(canvas);
}

// ---- Layers

int TdlgConfigureMagnifier::LayerIndex(const QString& name) const
{
    // The index is looked up at each use because removing a text shifts the layers behind it. The
    // result is -1 as long as the layer has not been added.
    for (int i = 1; i < enFrame->LayerCount(); ++i)
        if (enFrame->Layer(i).Name == name)
            return i;
    return -1;
}

bool TdlgConfigureMagnifier::IsTextLayer(int layer) const
{
    // The frame counter is a text layer too, so code that means free texts alone must also compare
    // the name with kFrameCounter.
    return layer >= 1 && layer < enFrame->LayerCount() && enFrame->Layer(layer).Kind == lkText;
}

QString TdlgConfigureMagnifier::LayerText(int layer) const
{
    return enFrame->Layer(layer).Text;
}

int TdlgConfigureMagnifier::LayerFontSize(int layer) const
{
    return enFrame->Layer(layer).FontSize;
}

uint32_t TdlgConfigureMagnifier::LayerFontColor(int layer) const
{
    return FromQColor(enFrame->Layer(layer).FontColor);
}

uint32_t TdlgConfigureMagnifier::LayerFillColor(int layer) const
{
    const QColor& fill = enFrame->Layer(layer).FillColor;
    // A text layer without a fill has an invalid QColor, which is reported as 0.
    return fill.isValid() ? FromQColor(fill) : 0;
}

// Returns the new layer's index. The position is in canvas pixels, and the 1 x 1 size is just a
// start.
int TdlgConfigureMagnifier::AddText(const QString& text, QPoint at, int fontSize, uint32_t fontColor,
                                    const QString& name)
{
    const int layer = enFrame->AddTextLayer(text, QRect(at, QSize(1, 1)), fontSize, ToQColor(fontColor));
    TPictureLayer& lyr = enFrame->Layer(layer);
    lyr.Name = name;
    lyr.KeepInsideCanvas = true;
    lyr.Handles = kLayerGrips;
    return layer;
}

QRect TdlgConfigureMagnifier::ThumbnailRect() const
{
    const int layer = LayerIndex(kThumbnail);
    // The empty rectangle for a missing layer lets callers cover "no thumbnail" and "thumbnail
    // without area" with one isEmpty test.
    return layer < 0 ? QRect() : enFrame->Layer(layer).Rect;
}

int TdlgConfigureMagnifier::CheckedDarkness() const
{
    for (int i = 0; i < 5; ++i)
        if (rbDarken[i]->isChecked())
            return kDarkness[i];
    // Matches SetParams, which checks 80 for a darkness that is not among the choices.
    return 80;
}

// ---- Rendering

void TdlgConfigureMagnifier::RenderMagnified()
{
    const int frameLayer = LayerIndex(kFrame);
    const QRect thumbnail = ThumbnailRect();
    if (frameLayer < 0 || thumbnail.isEmpty() || m_bmp.isNull())
        return;
    // Frame pixels per thumbnail pixel, one ratio per axis since the shapes may differ. A frame
    // 1920 wide on a thumbnail 300 wide gives 6.4, so a region at 50 that is 100 wide becomes x =
    // 320 and w = 640.
    m_xFull2ThumbRatio = double(m_bmp.width()) / thumbnail.width();
    m_yFull2ThumbRatio = double(m_bmp.height()) / thumbnail.height();
    const int x = Round(m_rect.left() * m_xFull2ThumbRatio);
    const int y = Round(m_rect.top() * m_yFull2ThumbRatio);
    const int w = Round(m_rect.width() * m_xFull2ThumbRatio);
    const int h = Round(m_rect.height() * m_yFull2ThumbRatio);
    // Kept as shown in the boxes: btnOKClick compares their text with it to notice unconfirmed
    // typing. It is set before the empty check, so the boxes and m_full agree even for a region
    // without area.
    m_full = QRect(x, y, w, h);
    edtRegionXY->setText(QString::number(x) + u',' + QString::number(y));
    edtRegionWH->setText(SizeText(w, h));
    if (w <= 0 || h <= 0)
        return;

    // Any part of the region outside the frame is white.
    QImage crop(w, h, QImage::Format_BGR888);
    crop.fill(Qt::white);
    // Shifting the frame by minus the region's corner puts that corner at (0, 0) of the crop: for
    // x = 320 the frame is pasted at -320.
    PastePicture(crop, m_bmp, QPoint(-x, -y));

    const QSize canvas = enFrame->CanvasSize();
    const QSize target = FitInside(QSize(w, h), canvas);
    QImage magnified = ResamplePicture(crop, target.width(), target.height(), cmbInterpolation->currentText());
    if (magnified.isNull())
        return;
    // The outline is as wide whatever the region's thickness: only whether there is one follows it.
    if (tkThickness->value() > 0)
        DrawOutline(magnified, clrRegion->Color(), 10);
    // Done after the outline, so the outline takes on the brightness and contrast as well.
    AdjustBrightnessContrast(magnified, tkBrightness->value(), tkContrast->value());

    TPictureLayer& lyr = enFrame->Layer(frameLayer);
    lyr.Bitmap = magnified;
    // Each render sets the view against the canvas's top right corner: on a canvas 1920 wide, a
    // view 1440 wide starts at 480.
    lyr.Rect = QRect(canvas.width() - target.width(), 0, target.width(), target.height());
    // The percentage is growth in area, not in width. From 640 x 360 to 1920 x 1080 the area is
    // nine times as large, which reads 800%; an unchanged size reads 0%. Working in double keeps
    // the products from overflowing int.
    lblZoom->setText(QStringLiteral("Zoom: %1%")
                         .arg(Round((double(target.width()) * target.height() - double(w) * h) / (double(w) * h) *
                                    100)));
    edtMagnifyWH->setText(SizeText(target.width(), target.height()));
    enFrame->Update();
}

void TdlgConfigureMagnifier::RenderThumbnail()
{
    const int layer = LayerIndex(kThumbnail);
    if (m_bmpThumbnail.isNull() || m_bThumbnailing || layer < 0)
        return;
    // Held to the end, so a call made while the thumbnail is being built returns at the test
    // above.
    m_bThumbnailing = true;
    // Each pass starts from the undarkened m_bmpThumbnail; darkening the layer's own bitmap again
    // would add up from render to render.
    QImage thumbnail = m_bmpThumbnail.convertToFormat(QImage::Format_BGR888);
    DarkenPicture(thumbnail, CheckedDarkness());
    // The region stays as bright as the frame.
    const QRect bright = m_rect.intersected(m_bmpThumbnail.rect());
    if (!bright.isEmpty())
        PastePicture(thumbnail, m_bmpThumbnail.copy(bright), bright.topLeft());
    DrawOutline(thumbnail, clrThumbnail->Color(), 6);
    enFrame->Layer(layer).Bitmap = thumbnail;
    enFrame->Update();
    m_bThumbnailing = false;
}

void TdlgConfigureMagnifier::ResampleThumbnailSource()
{
    const QRect thumbnail = ThumbnailRect();
    if (thumbnail.isEmpty())
        return;
    // Scaled from the full frame and not from the previous thumbnail, so a thumbnail made small
    // and then large again regains its detail.
    m_bmpThumbnail = ResamplePicture(m_bmp, thumbnail.width(), thumbnail.height(), QStringLiteral("Bi-Cubic"));
}

// Brings the layers back inside a canvas whose size has changed. PaintCanvas must have run before,
// since the limits come from CanvasSize().
void TdlgConfigureMagnifier::FitLayers()
{
    const QSize canvas = enFrame->CanvasSize();
    bool thumbnailChanged = false;
    for (int i = 1; i < enFrame->LayerCount(); ++i) {
        TPictureLayer& lyr = enFrame->Layer(i);
        // The marker belongs to the thumbnail; RefitRegion places it once the thumbnail is final.
        if (lyr.Name == kRegion)
            continue;
        const QRect before = lyr.Rect;
        QRect& r = lyr.Rect;
        if (r.width() > canvas.width() || r.height() > canvas.height())
            r.setSize(FitInside(r.size(), canvas));
        // A layer that overhangs either side goes to 0, not just back to the edge: at 1500 with
        // width 600 on a canvas of 1920 it ends at 2100 and so moves to 0. It fits there, as its
        // size was limited first.
        if (r.left() < 0 || r.left() + r.width() > canvas.width())
            r.moveLeft(0);
        if (r.top() < 0 || r.top() + r.height() > canvas.height())
            r.moveTop(0);
        if (lyr.Name == kThumbnail && r != before)
            thumbnailChanged = true;
    }
    if (thumbnailChanged)
        RefitRegion();
}

// The region scaled with the thumbnail from its size before the resize (both sides by the width
// factor: the thumbnail keeps its aspect ratio).
QRect TdlgConfigureMagnifier::ScaledRegion(double sx) const
{
    const QRect thumbnail = ThumbnailRect();
    // Both factors are old size over new size, hence the divisions. From 300 to 150 wide, sx is 2,
    // and a region at 60 that is 100 wide goes to 30 and 50 wide. The thumbnail's corner is added
    // because the result is in canvas pixels.
    const double sy = double(m_rectBeforeResize.height()) / thumbnail.height();
    return QRect(thumbnail.left() + Round(m_rect.left() / sx), thumbnail.top() + Round(m_rect.top() / sy),
                 Round(m_rect.width() / sx), Round(m_rect.height() / sx));
}

void TdlgConfigureMagnifier::RefitRegion()
{
    const int region = LayerIndex(kRegion);
    const QRect thumbnail = ThumbnailRect();
    if (region < 0 || thumbnail.isEmpty())
        return;
    // After a mere move the factor is 1, and the marker just follows the thumbnail's corner.
    // Without an earlier width there is nothing to scale from, and only the new size is recorded
    // below.
    if (m_rectBeforeResize.width() > 0) {
        const double sx = double(m_rectBeforeResize.width()) / thumbnail.width();
        enFrame->Layer(region).Rect = ScaledRegion(sx);
        m_rect = enFrame->Layer(region).Rect.translated(-thumbnail.topLeft());
    }
    // Recording the new size keeps the same change from being applied to the region a second time.
    m_rectBeforeResize = thumbnail;
}

// Callers have checked that the rectangle fits the thumbnail. The region layer must exist, so
// SetParams has to come first. Layer and m_rect are set together before rendering, which reads
// m_rect.
void TdlgConfigureMagnifier::PlaceRegion(const QRect& thumbnailRelative)
{
    const int region = LayerIndex(kRegion);
    enFrame->Layer(region).Rect = thumbnailRelative.translated(ThumbnailRect().topLeft());
    m_rect = thumbnailRelative;
    RenderThumbnail();
    RenderMagnified();
}

// ---- Layer events

void TdlgConfigureMagnifier::enFrameLayerNotify(int layer, TLayerEvent event)
{
    // Index 0 is the canvas, which has no layer behaviour to follow up.
    if (layer < 1 || layer >= enFrame->LayerCount())
        return;
    const QString name = enFrame->Layer(layer).Name;
    const QRect thumbnail = ThumbnailRect();
    const int regionLayer = LayerIndex(kRegion);
    if (name == kRegion) {
        QRect& r = enFrame->Layer(layer).Rect;
        // One past the last pixel. QRect::right() would be left + width - 1 and does not match the
        // comparisons below.
        const int right = thumbnail.left() + thumbnail.width();
        const int bottom = thumbnail.top() + thumbnail.height();
        if (event == leMoving || event == leMoved) {
            // Moving keeps the size: the rectangle is shifted back inside the thumbnail.
            r.moveLeft(std::max(r.left(), thumbnail.left()));
            r.moveTop(std::max(r.top(), thumbnail.top()));
            // For a thumbnail from 20 to 320, a region 100 wide dropped at 260 would end at 360,
            // so it goes to 220. The max keeps a region wider than the thumbnail at the left edge.
            if (r.left() + r.width() > right)
                r.moveLeft(std::max(thumbnail.left(), right - r.width()));
            if (r.top() + r.height() > bottom)
                r.moveTop(std::max(thumbnail.top(), bottom - r.height()));
        } else if (event == leResizing || event == leResized) {
            // Unlike moveLeft, setLeft leaves the opposite edge where it is, so a side dragged out
            // of the thumbnail is cut back and the region does not slide.
            r.setLeft(std::max(r.left(), thumbnail.left()));
            r.setTop(std::max(r.top(), thumbnail.top()));
            if (r.left() + r.width() > right)
                r.setWidth(right - r.left());
            if (r.top() + r.height() > bottom)
                r.setHeight(bottom - r.top());
        } else {
            // Other events leave the rectangle as it was, so nothing needs rendering.
            return;
        }
        // From here on m_rect is what counts: the first render moves the bright part, the second
        // cuts and enlarges the new region.
        m_rect = r.translated(-thumbnail.topLeft());
        RenderThumbnail();
        RenderMagnified();
        return;
    }
    // Moving the magnified view or a text has no effect on the region.
    if (name != kThumbnail || regionLayer < 0)
        return;
    TPictureLayer& region = enFrame->Layer(regionLayer);
    switch (event) {
    case leMoving:
    case leMoved:
        // The region keeps its place within the thumbnail, so the marker is carried along and
        // neither picture has to be rendered again.
        region.Rect = m_rect.translated(thumbnail.topLeft());
        enFrame->Update();
        break;
    case leResizing:
        // During the drag just the marker follows; resampling waits for the release. m_rect and
        // m_rectBeforeResize stay untouched, so each step scales from the same start and rounding
        // does not build up.
        if (m_rectBeforeResize.isEmpty())
            region.Visible = false;
        else
            region.Rect = ScaledRegion(double(m_rectBeforeResize.width()) / thumbnail.width());
        enFrame->Update();
        break;
    case leResized:
        if (!m_rectBeforeResize.isEmpty())
            region.Rect = ScaledRegion(double(m_rectBeforeResize.width()) / thumbnail.width());
        // The order matters: the marker is scaled while m_rect and m_rectBeforeResize still hold
        // the old values, then m_rect is taken from it, and the thumbnail is resampled before it
        // is rendered with the new m_rect.
        m_rect = region.Rect.translated(-thumbnail.topLeft());
        ResampleThumbnailSource();
        RenderThumbnail();
        region.Visible = true;
        // The finished size becomes the starting point of the next resize.
        m_rectBeforeResize = thumbnail;
        // The frame-to-thumbnail ratios and the region boxes follow the new size.
        RenderMagnified();
        break;
    default:
        break;
    }
}

// ---- Controls

bool TdlgConfigureMagnifier::eventFilter(QObject* watched, QEvent* event)
{
    // Acts on the release of the left button. setValue emits valueChanged when the value differs,
    // so the normal handler updates label, setting and picture.
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == lblBrightness)
            tkBrightness->setValue(0);
        else if (watched == lblContrast)
            tkContrast->setValue(0);
        else if (watched == lblSize)
            tkSize->setValue(20);
    }
    // The event is passed on, so the label still handles it itself.
    return QDialog::eventFilter(watched, event);
}

void TdlgConfigureMagnifier::btnSetCanvasClick()
{
    const QString text = edtCanvasWH->text().trimmed().toLower();
    if (text.isEmpty()) {
        ShowNodewickMessage(this, QStringLiteral("Please enter a valid dimension (WxH)!"));
        return;
    }
    const qsizetype at = text.indexOf(u'x');
    if (at < 0) {
        ShowNodewickMessage(this, QStringLiteral("Please use the format WxH"));
        return;
    }
    // WholeOr trims the parts, so "1920 x 1080" is read as well. In "1920x1080x2" the second part
    // is "1080x2", which is no number, becomes 0 and is refused.
    const int width = WholeOr(text.left(at), 0);
    const int height = WholeOr(text.mid(at + 1), 0);
    if (width <= 0 || height <= 0) {
        ShowNodewickMessage(this, QStringLiteral("Please enter a valid dimension (WxH) that greater than zero!"));
        return;
    }
    if (width > 5000 || height > 5000) {
        ShowNodewickMessage(this, QStringLiteral("Dimension larger than 5,000 isn't allowed because most players "
                                                 "would not be able to support it!"));
        return;
    }
    // Video with 4:2:0 colour, a common output format, halves both sides for its colour planes and
    // so needs even sizes.
    if (width % 2 != 0 || height % 2 != 0) {
        ShowNodewickMessage(this, QStringLiteral("Width and Height must be an even number"));
        return;
    }
    m_Magnify.CanvasWidth = width;
    m_Magnify.CanvasHeight = height;
    // The canvas is replaced before FitLayers measures against it, and the view is fitted when the
    // layers are in place.
    PaintCanvas();
    FitLayers();
    FitView();
}

void TdlgConfigureMagnifier::btnDetectClick()
{
    // Starting values for a bounding box: the minimums begin well above the 5000 pixel canvas
    // limit, the maximums at 0, so the layers' own edges replace them.
    int left = 10000, top = 10000, right = 0, bottom = 0;
    for (int i = 1; i < enFrame->LayerCount(); ++i) {
        const TPictureLayer& lyr = enFrame->Layer(i);
        // The region is kept inside the thumbnail, whose rectangle is already counted.
        if (lyr.Name == kRegion)
            continue;
        left = std::min(left, lyr.Rect.left());
        top = std::min(top, lyr.Rect.top());
        right = std::max(right, lyr.Rect.left() + lyr.Rect.width());
        bottom = std::max(bottom, lyr.Rect.top() + lyr.Rect.height());
    }
    // Layers reaching from 100 to 1700 give a canvas 1600 wide. A layer that filled that whole
    // span now ends beyond the new edge, and FitLayers moves it to 0.
    m_Magnify.CanvasWidth = right - left;
    m_Magnify.CanvasHeight = bottom - top;
    edtCanvasWH->setText(SizeText(m_Magnify.CanvasWidth, m_Magnify.CanvasHeight));
    PaintCanvas();
    FitLayers();
    FitView();
}

void TdlgConfigureMagnifier::clrCanvasChange(uint32_t color)
{
    if (m_bBusy)
        return;
    m_Magnify.CanvasColor = int32_t(color);
    PaintCanvas();
}

void TdlgConfigureMagnifier::chkCounterClick(bool checked)
{
    if (m_bBusy)
        return;
    m_Magnify.ThumbnailIncludeFrameCounter = checked ? 1 : 0;
    const int counter = LayerIndex(kFrameCounter);
    if (counter < 0)
        return;
    // The counter becomes the single selected layer when it is switched on, so the size slider and
    // the text colour act on it straight away.
    enFrame->DeselectAllLayers();
    enFrame->Layer(counter).Visible = checked;
    if (checked)
        enFrame->SelectLayer(counter);
    enFrame->Update();
}

void TdlgConfigureMagnifier::edtCounterChange(const QString& text)
{
    // An emptied box is taken as typing in progress; the last start number stays.
    if (m_bBusy || text.isEmpty())
        return;
    m_Magnify.ThumbnailFrameCounterStart = WholeOr(text, 0);
    m_Magnify.Counter = m_Magnify.ThumbnailFrameCounterStart;
    // The layer shows the text as typed, so "007" keeps its zeros while the stored start is 7.
    ShowCounterText(text);
}

void TdlgConfigureMagnifier::ShowCounterText(const QString& text)
{
    const int counter = LayerIndex(kFrameCounter);
    if (counter < 0)
        return;
    enFrame->Layer(counter).Text = text;
    // Updated before the rectangle is read, so that the test below works on the layer with its new
    // text; the second update shows the shift.
    enFrame->Update();
    QRect& r = enFrame->Layer(counter).Rect;
    const int canvasWidth = enFrame->CanvasSize().width();
    // A longer number may run over the right edge. On a canvas of 1920, a counter at 1880 that is
    // 60 wide would end at 1940 and moves to 1860.
    if (r.left() + r.width() > canvasWidth)
        r.moveLeft(canvasWidth - r.width());
    enFrame->Update();
}

void TdlgConfigureMagnifier::clrRegionChange(uint32_t color)
{
    if (m_bBusy)
        return;
    m_Magnify.RegionColor = int32_t(color);
    const int region = LayerIndex(kRegion);
    if (region >= 0)
        enFrame->Layer(region).BorderColor = ToQColor(color);
    // The outline around the magnified view has the region's colour, so that picture is made again
    // too.
    RenderMagnified();
}

void TdlgConfigureMagnifier::tkThicknessChange(int value)
{
    if (m_bBusy)
        return;
    lblThickness->setText(QStringLiteral("Thickness (%1)").arg(value));
    // Read before the new thickness overwrites it. Going from 4 to 6 changes the marker's border
    // alone; going from 4 to 0, or from 0 to 3, removes or adds the magnified view's outline and
    // needs a render.
    const bool outlined = m_Magnify.RegionThickness > 0;
    m_Magnify.RegionThickness = value;
    const int region = LayerIndex(kRegion);
    if (region >= 0)
        enFrame->Layer(region).BorderWidth = value;
    if (outlined != (value > 0))
        RenderMagnified();
    enFrame->Update();
}

bool TdlgConfigureMagnifier::ApplyPosition()
{
    const QString text = edtRegionXY->text().trimmed();
    const qsizetype comma = text.indexOf(u',');
    if (comma < 0) {
        ShowNodewickMessage(this, QStringLiteral("Please enter a coordinate of X,Y format!"));
        return false;
    }
    // -1 stands for a part that is no whole number, so it fails the same test as a negative
    // coordinate.
    const int x = WholeOr(text.left(comma), -1);
    const int y = WholeOr(text.mid(comma + 1), -1);
    if (x < 0 || y < 0) {
        ShowNodewickMessage(this, QStringLiteral("Please enter a valid coordinate of X,Y format greater than or equal 0"));
        return false;
    }
    const QRect thumbnail = ThumbnailRect();
    // Back from frame to thumbnail pixels with the region's size kept. At a ratio of 6.4, a typed
    // 323 becomes 50, and RenderMagnified then shows 320: the box snaps to what a whole thumbnail
    // pixel can express.
    const QRect moved(Round(x / m_xFull2ThumbRatio), Round(y / m_yFull2ThumbRatio), m_rect.width(), m_rect.height());
    // Both sides are in thumbnail pixels relative to its corner, so its width and height are the
    // limits.
    if (moved.left() + moved.width() > thumbnail.width() || moved.top() + moved.height() > thumbnail.height()) {
        ShowNodewickMessage(this, QStringLiteral("Please enter a valid coordinate of X,Y format that would fit within "
                                                 "the canvas dimension"));
        return false;
    }
    PlaceRegion(moved);
    return true;
}

bool TdlgConfigureMagnifier::ApplyDimension()
{
    const QString text = edtRegionWH->text().trimmed().toLower();
    const qsizetype at = text.indexOf(u'x');
    if (at < 0) {
        ShowNodewickMessage(this, QStringLiteral("Please enter a dimension of WxH format!"));
        return false;
    }
    const int w = WholeOr(text.left(at), -1);
    const int h = WholeOr(text.mid(at + 1), -1);
    // The limit is in frame pixels: 11 is the smallest side accepted.
    if (w <= 10 || h <= 10) {
        ShowNodewickMessage(this, QStringLiteral("Please enter a valid dimension of WxH format greater than 10"));
        return false;
    }
    const QRect thumbnail = ThumbnailRect();
    // The top left corner stays and the size alone changes, so a region near the right or bottom
    // edge can be refused although its size would fit elsewhere.
    const QRect sized(m_rect.topLeft(), QSize(Round(w / m_xFull2ThumbRatio), Round(h / m_yFull2ThumbRatio)));
    if (sized.left() + sized.width() > thumbnail.width() || sized.top() + sized.height() > thumbnail.height()) {
        ShowNodewickMessage(this, QStringLiteral("Please enter a valid coordinate of WxH format that would fit within "
                                                 "the canvas dimension"));
        return false;
    }
    PlaceRegion(sized);
    return true;
}

void TdlgConfigureMagnifier::rbDarkenClick(int darkness)
{
    if (m_bBusy)
        return;
    m_Magnify.ThumbnailDarkness = darkness;
    // The darkness shows in the thumbnail alone; the magnified view is cut from the full frame.
    RenderThumbnail();
}

void TdlgConfigureMagnifier::clrThumbnailChange(uint32_t color)
{
    if (m_bBusy)
        return;
    m_Magnify.ThumbnailColor = int32_t(color);
    RenderThumbnail();
}

void TdlgConfigureMagnifier::chkVisibleClick(bool checked)
{
    if (m_bBusy)
        return;
    // The dialog's thumbnail stays shown: the choice is the render's.
    m_Magnify.ThumbnailVisible = checked ? 1 : 0;
}

void TdlgConfigureMagnifier::cmbInterpolationChange(int /*index*/)
{
    if (m_bBusy)
        return;
    // The entry's text is the stored value and is also handed to ResamplePicture. A changed
    // caption would have to be changed in SetParams's comparisons as well.
    m_Magnify.MagnifyInterpolation = cmbInterpolation->currentText();
    RenderMagnified();
}

void TdlgConfigureMagnifier::tkBrightnessChange(int value)
{
    if (m_bBusy)
        return;
    lblBrightness->setText(QStringLiteral("Brightness (%1)").arg(value));
    m_Magnify.MagnifyBrightness = value;
    RenderMagnified();
}

void TdlgConfigureMagnifier::tkContrastChange(int value)
{
    if (m_bBusy)
        return;
    lblContrast->setText(QStringLiteral("Contrast (%1)").arg(value));
    m_Magnify.MagnifyContrast = value;
    RenderMagnified();
}

void TdlgConfigureMagnifier::btnAddTextClick()
{
    // Without a name it counts as a free text, which can be deleted and is written by GetInternal.
    AddText(QStringLiteral("Some Text"), QPoint(0, 0), 20, clrText->Color(), QString());
    enFrame->Update();
}

void TdlgConfigureMagnifier::btnDeleteTextClick()
{
    std::vector<int> doomed;
    // The indices are collected before anything is removed, as removal changes the layers being
    // walked. The counter is left out; its check box hides it instead.
    for (const int layer : enFrame->SelectedLayers())
        if (IsTextLayer(layer) && enFrame->Layer(layer).Name != kFrameCounter)
            doomed.push_back(layer);
    if (doomed.empty()) {
        ShowNodewickMessage(this, QStringLiteral("Please select a text to delete"));
        return;
    }
    // Sorted from high to low, so a removal does not shift the indices still to come: with 5 and 7
    // selected, removing 5 first would turn 7 into 6.
    std::sort(doomed.rbegin(), doomed.rend());
    for (const int layer : doomed)
        enFrame->RemoveLayer(layer);
    enFrame->Update();
}

void TdlgConfigureMagnifier::tkSizeChange(int value)
{
    // The label follows the slider even while the controls are being filled.
    lblSize->setText(QStringLiteral("Size (%1)").arg(value));
    if (m_bBusy)
        return;
    // The counter, if selected, changes its size like any free text.
    for (const int layer : enFrame->SelectedLayers())
        if (IsTextLayer(layer))
            enFrame->Layer(layer).FontSize = value;
    enFrame->Update();
}

void TdlgConfigureMagnifier::clrTextChange(uint32_t color)
{
    for (const int layer : enFrame->SelectedLayers())
        if (IsTextLayer(layer)) {
            TPictureLayer& lyr = enFrame->Layer(layer);
            lyr.FontColor = ToQColor(color);
            // The counter has a filled background, which takes the inverted colour so that its
            // digits stand out.
            if (lyr.Name == kFrameCounter)
                lyr.FillColor = ToQColor(InvertColor(color));
        }
    enFrame->Update();
}

// ---- Closing

void TdlgConfigureMagnifier::btnOKClick()
{
    // A value typed into a region box without Enter is applied now, as Enter would apply it, so
    // that the region written is the one previewed; a refusal keeps the dialog open.
    const QString shownXY = QString::number(m_full.x()) + u',' + QString::number(m_full.y());
    const QString shownWH = SizeText(m_full.width(), m_full.height());
    // Applying the position shows the region's dimension again: the typed one is kept aside.
    const QString typedWH = edtRegionWH->text();
    // An untouched box is skipped, so its value does not go through the rounding again. If
    // ApplyPosition refuses, it has shown the reason and the dialog stays open.
    if (edtRegionXY->text() != shownXY && !ApplyPosition())
        return;
    if (typedWH != shownWH) {
        // Puts back what the user typed, since ApplyPosition has rewritten the box with the old
        // size. If the dimension is then refused, the new position stays applied.
        edtRegionWH->setText(typedWH);
        if (!ApplyDimension())
            return;
    }
    accept();
}

// Most settings were stored by the handlers as they changed. What is gathered here is what the
// layers hold: the texts, the positions and sizes, and the counter's look.
QString TdlgConfigureMagnifier::GetInternal()
{
    TMagnifyParam& m = m_Magnify;
    // The list is rebuilt from the layers, so deleted texts disappear and a second call does not
    // double the rest.
    m.ClearTexts();
    for (int i = 1; i < enFrame->LayerCount(); ++i) {
        if (!IsTextLayer(i) || enFrame->Layer(i).Name == kFrameCounter)
            continue;
        TMagnifyText record;
        const QRect& r = enFrame->Layer(i).Rect;
        record.PosX = r.x();
        record.PosY = r.y();
        record.Width = r.width();
        record.Height = r.height();
        record.FontSize = LayerFontSize(i);
        record.FontColor = int32_t(LayerFontColor(i));
        record.BkColor = int32_t(LayerFillColor(i));
        record.Text = LayerText(i);
        // The record is handed over in its text form, so its fields must be complete before this
        // call.
        m.AddText(record.Class2String());
    }
    // The region is written twice: here in thumbnail pixels, which SetParams reads back, and below
    // as FullX to FullH in frame pixels.
    m.RegionX = m_rect.x();
    m.RegionY = m_rect.y();
    m.RegionWidth = m_rect.width();
    m.RegionHeight = m_rect.height();
    const QRect thumbnail = ThumbnailRect();
    m.ThumbnailX = thumbnail.x();
    m.ThumbnailY = thumbnail.y();
    m.ThumbnailWidth = thumbnail.width();
    m.ThumbnailHeight = thumbnail.height();
    if (const int frame = LayerIndex(kFrame); frame >= 0) {
        const QRect& r = enFrame->Layer(frame).Rect;
        m.MagnifyX = r.x();
        m.MagnifyY = r.y();
        m.MagnifyWidth = r.width();
        m.MagnifyHeight = r.height();
    }
    if (const int counter = LayerIndex(kFrameCounter); counter >= 0) {
        const QRect& r = enFrame->Layer(counter).Rect;
        m.FrameCounter.PosX = r.x();
        m.FrameCounter.PosY = r.y();
        m.FrameCounter.Width = r.width();
        m.FrameCounter.Height = r.height();
        m.FrameCounter.FontSize = LayerFontSize(counter);
        m.FrameCounter.FontColor = int32_t(LayerFontColor(counter));
        m.FrameCounter.BkColor = int32_t(LayerFillColor(counter));
    }
    m.FrameCounter.Text = edtCounter->text();
    // The region in frame pixels as the boxes show it; OK has applied them.
    m.FullX = m_full.x();
    m.FullY = m_full.y();
    m.FullW = m_full.width();
    m.FullH = m_full.height();
    return m.Class2String();
}

void TdlgConfigureMagnifier::DrawToBitmap(QImage& bmp)
{
    // The caller's picture is replaced by the view's layers merged into one. chkVisible does not
    // change the thumbnail layer's visibility, so it makes no difference to this picture.
    bmp = enFrame->MergedPicture();
}
