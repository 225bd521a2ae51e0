/*
 * Lets the user set an average blur on a frame and turns the controls into an FFmpeg filter text
 * and back. SetParams loads the frame and reads a stored text into the sliders and boxes;
 * GetParams builds the text from the line edits, so a typed number counts as much as a dragged
 * slider. With the crop box ticked the text becomes a small graph that splits the frame, blurs one
 * branch and lays a cropped piece back over the other. The rectangle drawn on the frame reaches
 * that text by way of the four region boxes, which SelectionToBoxes fills.
 */
#include "udlgAvgBlur.h"

#include "uCommonLibs.h"
#include "uFilterGraph.h"
#include "uNumberText.h"
#include "uPictureView.h"
#include "udlgCrop.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

TdlgAvgBlur::TdlgAvgBlur(QWidget* parent) : TFilterDialogFrame(parent)
{
    setWindowTitle(QStringLiteral("Average Blur"));
    lblHeader->setText(QStringLiteral("Apply average blur filter\nCombine blur, crop, and overlay filters to enable "
                                      "blurring a specific region of the image."));
    resize(680, 635);
    SetFitOnResize(true);

    gbBlur = new QGroupBox(QStringLiteral("Average blur values"), this);
    auto* sliders = new QGridLayout(gbBlur);
    // Builds one row of caption, slider and number box. The box comes back through the reference,
    // so the member is set by the same call that returns the slider.
    const auto slider = [&](const QString& caption, int minimum, int maximum, const QString& hint, QLineEdit*& box) {
        auto* bar = new TTrackBar(gbBlur);
        bar->setRange(minimum, maximum);
        // Wide enough that the mouse reaches every step of the shorter ranges.
        bar->setMinimumWidth(220);
        SetHint(bar, hint);
        box = new QLineEdit(gbBlur);
        // Two digits typed; a slider's three- and four-digit values are never cut.
        box->setValidator(WholeNumberValidator(2, false, box));
        box->setMaximumWidth(60);
        RefreshOnEnter(box);
        AddSlider(bar, box, [](int position) { return QString::number(position); });
        // The row is read once, before anything is added: asking again for each widget would put
        // every one on a new row. An empty QGridLayout already counts one row, so the three
        // sliders take rows 1, 2 and 3.
        const int row = sliders->rowCount();
        sliders->addWidget(new QLabel(caption, gbBlur), row, 0);
        sliders->addWidget(bar, row, 1);
        sliders->addWidget(box, row, 2);
        return bar;
    };
    tkSizeX = slider(QStringLiteral("sizeX"), 1, 1024, QStringLiteral("Set horizontal radius size."), edtSizeX);
    tkSizeY = slider(QStringLiteral("sizeY"), 1, 1024,
                     QStringLiteral("Set vertical radius size, if zero it will be same as sizeX. Default is 0."),
                     edtSizeY);
    tkPlane = slider(QStringLiteral("planes"), 0, 15,
                     QStringLiteral("Set which planes to filter. By default all planes are filtered."), edtPlane);
    ControlsLayout()->addWidget(gbBlur);

    chkCropOverlay = new QCheckBox(QStringLiteral("Combine with Crop and Overlay Filters"), this);
    ControlsLayout()->addWidget(chkCropOverlay);

    gbRegion = new QGroupBox(QStringLiteral("Crop/Overlay values"), this);
    auto* form = new QFormLayout(gbRegion);
    const auto box = [&](const QString& label, const QString& text, int digits, TCropBox hint) {
        auto* edit = new QLineEdit(text, gbRegion);
        edit->setValidator(WholeNumberValidator(digits, false, edit));
        SetHint(edit, CropBoxHint(hint));
        form->addRow(label, edit);
        return edit;
    };
    edtX = box(QStringLiteral("Left"), QStringLiteral("0"), 3, TCropBox::Left);
    edtY = box(QStringLiteral("Top"), QStringLiteral("1"), 4, TCropBox::Top);
    edtW = box(QStringLiteral("Width"), QStringLiteral("0"), 4, TCropBox::Width);
    edtH = box(QStringLiteral("Height"), QStringLiteral("0"), 4, TCropBox::Height);
    chkInvert = new QCheckBox(QStringLiteral("Invert blur"), gbRegion);
    SetHint(chkInvert, QStringLiteral("Set the blur to region or outside the region of interest"));
    form->addRow(chkInvert);
    ControlsLayout()->addWidget(gbRegion);
    ControlsLayout()->addStretch(1);

    enFrame->SetSelectionEnabled(true);
    // The boxes follow the rectangle while it is drawn; the preview follows once it is done.
    connect(enFrame, &TPictureView::selectionChanging, this, &TdlgAvgBlur::SelectionToBoxes);
    // Until the crop box is ticked the region boxes do not enter the text from GetParams, so a
    // finished rectangle needs no new preview then.
    connect(enFrame, &TPictureView::selectionChanged, this, [this](QRect selection) {
        SelectionToBoxes(selection);
        if (chkCropOverlay->isChecked())
            UpdatePreview();
    });
    // The toggled signal also fires when code calls setChecked, which is why SetParams puts its
    // own changes between HoldRefreshes and ReleaseRefreshes.
    for (QCheckBox* tick : {chkCropOverlay, chkInvert})
        connect(tick, &QCheckBox::toggled, this, &TdlgAvgBlur::UpdatePreview);
}

void TdlgAvgBlur::SetParams(QImage& frame, const QString& params)
{
    // LoadFrame goes first: the next line shows m_bmp, and GetParams later compares the rectangle
    // with its size.
    LoadFrame(frame);
    enFrame->SetPicture(m_bmp);
    // Reads the number between a key and its delimiter; the fallback stands in where no number can
    // be read.
    const auto whole = [&](const char* key, const QString& delimiter, int fallback) {
        return IntFromText(ExtractParamValue(params, QLatin1String(key), delimiter), fallback);
    };
    // The planes run to the end of the text: a region text, where more follows, reopens with 15.
    tkSizeX->setValue(whole("sizeX=", QStringLiteral(":"), 15));
    tkSizeY->setValue(whole("sizeY=", QStringLiteral(":"), 15));
    tkPlane->setValue(whole("planes=", QString(), 15));
    // GetParams writes this word just for the region texts, so it tells them from a plain blur.
    if (params.contains(QLatin1String("split"))) {
        // The keys are case-sensitive, so "x=" is not found inside "sizeX=": these are the crop's.
        const int x = whole("x=", QStringLiteral(":"), 0);
        // In the stored text y is the crop's last value and a link label follows it, as in
        // "crop=w=100:h=50:x=10:y=20[blurred]", so it ends at the bracket and not at a colon.
        const int y = whole("y=", QStringLiteral("["), 0);
        const int w = whole("w=", QStringLiteral(":"), 0);
        const int h = whole("h=", QStringLiteral(":"), 0);
        edtX->setText(QString::number(x));
        edtY->setText(QString::number(y));
        edtW->setText(QString::number(w));
        edtH->setText(QString::number(h));
        // Both ticks are connected to UpdatePreview. They change while refreshes are held, and one
        // explicit call after the release shows the final state.
        HoldRefreshes();
        chkCropOverlay->setChecked(true);
        // The order of the split labels stores the choice: an inverted text starts with
        // "split[blur][noblur]", the other with "split[noblur][blur]".
        chkInvert->setChecked(params.contains(QLatin1String("split[blur]")));
        ReleaseRefreshes();
        UpdatePreview();
        enFrame->SetSelection(QRect(x, y, w, h));
    } else {
        HoldRefreshes();
        chkCropOverlay->setChecked(false);
        chkInvert->setChecked(false);
        ReleaseRefreshes();
        UpdatePreview();
    }
    FitFrame();
}

// With 15 in all three blur boxes the plain text is "avgblur=sizeX=15:sizeY=15:planes=15". A
// rectangle at 10,20 of 100 by 50 without inversion puts "split[noblur][blur];[blur]" before it
// and ",crop=w=100:h=50:x=10:y=20[blurred];[noblur][blurred]overlay=10:20" after it. SetParams
// looks for these same keys and labels, so a change here needs one there.
QString TdlgAvgBlur::GetParams()
{
    const QString blur = QStringLiteral("avgblur=sizeX=") + EscapeFilterValue(edtSizeX->text()) +
                         QStringLiteral(":sizeY=") + EscapeFilterValue(edtSizeY->text()) + QStringLiteral(":planes=") +
                         EscapeFilterValue(edtPlane->text());
    // A rectangle with no width or height, or as wide or as high as the frame, blurs the whole
    // frame.
    const QString w = edtW->text();
    const QString h = edtH->text();
    const bool region = chkCropOverlay->isChecked() && w != QLatin1String("0") && h != QLatin1String("0") &&
                        w != QString::number(m_bmp.width()) && h != QString::number(m_bmp.height());
    if (!region)
        return blur;
    const QString x = EscapeFilterValue(edtX->text());
    const QString y = EscapeFilterValue(edtY->text());
    const QString crop = QStringLiteral("crop=w=") + EscapeFilterValue(w) + QStringLiteral(":h=") +
                         EscapeFilterValue(h) + QStringLiteral(":x=") + x + QStringLiteral(":y=") + y;
    // The overlay uses the crop's own x and y, so the piece lands exactly where it was cut out.
    const QString overlay = QStringLiteral("overlay=") + x + QStringLiteral(":") + y;
    if (chkInvert->isChecked()) {
        // The whole frame blurred, the untouched rectangle laid over it.
        return QStringLiteral("split[blur][noblur];[blur]") + blur + QStringLiteral("[blurred];[noblur]") + crop +
               QStringLiteral("[noblurred];[blurred][noblurred]") + overlay;
    }
    // The blurred rectangle laid over the untouched frame.
    return QStringLiteral("split[noblur][blur];[blur]") + blur + QStringLiteral(",") + crop +
           QStringLiteral("[blurred];[noblur][blurred]") + overlay;
}

// A null rectangle leaves the boxes as they are, so the last region stays in them. The validators
// restrict typing but not setText, so a coordinate with more digits than a user could type still
// arrives whole.
void TdlgAvgBlur::SelectionToBoxes(const QRect& selection)
{
    if (selection.isNull())
        return;
    edtX->setText(QString::number(selection.x()));
    edtY->setText(QString::number(selection.y()));
    edtW->setText(QString::number(selection.width()));
    edtH->setText(QString::number(selection.height()));
}
