/*
 * Lets the user pick a deinterlacing method and field order and shows what they do to one frame.
 * SetParams stores the frame and selects the lists from the node's text, showEvent fills in the
 * rates, and UpdatePreview renders the fields into the right-hand view. After that a change in
 * either list runs UpdatePreview again, while GetParams reads just the two list positions. The
 * frame and the rate must therefore be set before the dialog is shown.
 */
#include "udlgDeinterlace.h"

#include "uDialogParts.h"

#include "uNumberText.h"
#include "uPictureView.h"
#include "uRenderFields.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

// Index of the method that merges both fields into one picture. It must stay the position of the
// blend entry in the list, because UpdatePreview picks the frame count, the output rate and the
// picture by it.
constexpr int kBlend = 5;
constexpr int kDesignMethod = 2;  // "Line Double (Nearest Neighbor)"
constexpr int kDesignOrder = 0;   // "Auto"

// Indexed by the method list's row, so the order must match DeinterlaceMethodName. One text too
// many fails to compile, but one too few leaves a null pointer at the end.
const char* const kDescriptions[kDeinterlaceMethodCount] = {
    "Uses motion-aware interpolation to make a progressive frame from each field. Keeps motion smooth and "
    "reduces combing.",
    "Uses a simpler motion-aware interpolation method for faster processing.",
    "Duplicates existing lines to create a full-height image. No interpolation is performed.",
    "Estimates missing lines using adjacent lines. Produces smoother images than Nearest Neighbor.",
    "Estimates missing lines using multiple surrounding lines. Produces smoother images with slightly sharper detail "
    "than Bilinear.",
    "Blends both fields together to reduce combing. Motion may look slightly blurred.",
};

// A picture view painted on a vertical gradient where the picture does not cover it.
class TGradientPictureView : public TPictureView {
public:
    explicit TGradientPictureView(QWidget* parent) : TPictureView(parent)
    {
        // The base class must not fill the widget with a colour of its own, or it would cover the
        // gradient painted before it.
        SetBackgroundColor(Qt::transparent);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            // Qt allows one active painter per widget at a time, so the inner block ends this one
            // before the base class paints.
            QPainter painter(this);
            QLinearGradient gradient(0, 0, 0, height());
            gradient.setColorAt(0, QColor(0x5A, 0x5A, 0x5A));
            gradient.setColorAt(1, QColor(0x1E, 0x1E, 0x1E));
            painter.fillRect(rect(), gradient);
        }
        TPictureView::paintEvent(event);
    }
};

// A view under its bold centred heading.
QWidget* Headed(const QString& heading, TPictureView* view, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(heading, box);
    label->setAlignment(Qt::AlignCenter);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    layout->addWidget(label);
    // The view was created as a child of the dialog; from here the box owns it. Its stretch of 1
    // gives it the spare height, so the heading keeps its own.
    view->setParent(box);
    layout->addWidget(view, 1);
    return box;
}

// A rate as the shortest decimal of at most `decimals` places, in the user's number format.
QString RateText(double fps, int decimals)
{
    // DecimalText writes a point, which is swapped for the locale's sign: 29.97 reads "29,97"
    // where a comma is used.
    QString text = DecimalText(fps, decimals);
    return text.replace(QLatin1Char('.'), QLocale().decimalPoint());
}

// A field's frame drawn at the top, its name black on a white box at its top left corner.
void DrawField(QPainter& painter, const QImage& field, int top, const QString& name)
{
    painter.drawImage(0, top, field);
    const QFontMetrics metrics = painter.fontMetrics();
    const QRect box(0, top, metrics.horizontalAdvance(name) + 4, metrics.height() + 2);
    painter.fillRect(box, Qt::white);
    painter.setPen(Qt::black);
    painter.drawText(box, Qt::AlignCenter, name);
}

}  // namespace

TdlgDeinterlace::TdlgDeinterlace(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Deinterlace"));
    resize(1099, 607);
    auto* layout = new QVBoxLayout(this);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    enFrame = new TGradientPictureView(this);
    ImageEnView1 = new TGradientPictureView(this);
    for (TPictureView* view : {enFrame, ImageEnView1})
        view->setMinimumSize(200, 150);
    splitter->addWidget(Headed(QStringLiteral("Interlaced Frame"), enFrame, splitter));
    splitter->addWidget(Headed(QStringLiteral("Deinterlaced Frame"), ImageEnView1, splitter));
    layout->addWidget(splitter, 1);

    auto* bottom = new QGridLayout;
    bottom->addWidget(new QLabel(QStringLiteral("Deinterlace Method"), this), 0, 0);
    cmbAlgorithm = new QComboBox(this);
    for (int method = 0; method < kDeinterlaceMethodCount; ++method)
        cmbAlgorithm->addItem(DeinterlaceMethodName(method));
    // Chosen before the signals are connected below, so building the dialog does not start a
    // preview without a frame.
    cmbAlgorithm->setCurrentIndex(kDesignMethod);
    bottom->addWidget(cmbAlgorithm, 0, 1);
    lblInfo = new QLabel(this);
    lblInfo->setWordWrap(true);
    bottom->addWidget(lblInfo, 1, 0, 1, 4);
    bottom->addWidget(new QLabel(QStringLiteral("Field Order"), this), 2, 0);
    cmbFieldOrder = new QComboBox(this);
    cmbFieldOrder->addItems({QStringLiteral("Auto"), QStringLiteral("Even First"), QStringLiteral("Odd First")});
    cmbFieldOrder->setCurrentIndex(kDesignOrder);
    bottom->addWidget(cmbFieldOrder, 2, 1);
    bottom->addWidget(
        new QLabel(QStringLiteral("When fields splits into frames, this determine which frame should play first."), this),
        2, 2, 1, 2);

    const auto underlined = [this](const QString& text) {
        auto* label = new QLabel(text, this);
        QFont font = label->font();
        font.setUnderline(true);
        label->setFont(font);
        return label;
    };
    auto* rates = new QGridLayout;
    rates->addWidget(underlined(QStringLiteral("Input")), 0, 0);
    rates->addWidget(new QLabel(QStringLiteral("Frames: "), this), 0, 1);
    rates->addWidget(new QLabel(QStringLiteral("1"), this), 0, 2);
    rates->addWidget(new QLabel(QStringLiteral("Rate: "), this), 0, 3);
    lblInFPS = new QLabel(this);
    rates->addWidget(lblInFPS, 0, 4);
    rates->addWidget(underlined(QStringLiteral("Output")), 1, 0);
    rates->addWidget(new QLabel(QStringLiteral("Frames: "), this), 1, 1);
    lblOutFrameCount = new QLabel(this);
    rates->addWidget(lblOutFrameCount, 1, 2);
    rates->addWidget(new QLabel(QStringLiteral("Rate: "), this), 1, 3);
    lblOutFPS = new QLabel(this);
    rates->addWidget(lblOutFPS, 1, 4);
    rates->setColumnStretch(5, 1);
    bottom->addLayout(rates, 3, 0, 1, 4);
    bottom->setColumnStretch(3, 1);
    layout->addLayout(bottom);

    const TDialogButtons buttons = AddDialogButtons(this, layout, true, false);
    Button2 = buttons.OK;
    Button1 = buttons.Close;

    // The list was set before its signal was connected, so the first description has to be asked
    // for.
    ShowDescription();
    connect(cmbAlgorithm, &QComboBox::currentIndexChanged, this, [this] {
        ShowDescription();
        UpdatePreview();
    });
    connect(cmbFieldOrder, &QComboBox::currentIndexChanged, this, &TdlgDeinterlace::UpdatePreview);
}

void TdlgDeinterlace::SetParams(QImage& frame, const QString& params)
{
    enFrame->SetPicture(frame);
    enFrame->update();
    // Kept in the 32-bit format the preview reads, so a list change converts nothing.
    m_bmpFrame = frame.convertToFormat(QImage::Format_ARGB32);
    enFrame->Fit();
    // Reopening a configured node shows what it holds; the preview runs when the dialog shows.
    int method = kDesignMethod, order = kDesignOrder;
    ParseDeinterlaceText(params, &method, &order);
    // Both lists can change here, and each change would run UpdatePreview. The blockers last until
    // the method returns, which is why the description is refreshed by hand afterwards.
    const QSignalBlocker blockMethod(cmbAlgorithm);
    const QSignalBlocker blockOrder(cmbFieldOrder);
    cmbAlgorithm->setCurrentIndex(method);
    cmbFieldOrder->setCurrentIndex(order);
    ShowDescription();
}

QString TdlgDeinterlace::GetParams()
{
    return QLatin1Char('"') + DeinterlaceText(cmbAlgorithm->currentIndex(), cmbFieldOrder->currentIndex()) +
           QLatin1Char('"');
}

void TdlgDeinterlace::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The views have their sizes now.
    enFrame->Fit();
    // SetFPS only stores the rate; the labels pick it up here, so it has to be called before the
    // dialog is shown.
    lblInFPS->setText(RateText(m_FPS, 2));
    lblOutFPS->setText(RateText(2 * m_FPS, 2));
    UpdatePreview();
}

void TdlgDeinterlace::ShowDescription()
{
    // currentIndex is -1 when nothing is selected; the range check keeps that from indexing the
    // table and clears the label instead.
    const int method = cmbAlgorithm->currentIndex();
    lblInfo->setText(method >= 0 && method < kDeinterlaceMethodCount ? QString::fromUtf8(kDescriptions[method])
                                                                      : QString());
}

void TdlgDeinterlace::UpdatePreview()
{
    const int method = cmbAlgorithm->currentIndex();
    const bool blend = method == kBlend;
    // At 29.97 frames per second, blending keeps one frame and 29.97, while the other methods make
    // a frame of each field and reach 59.94. Both labels are set before rendering, so they match
    // the selection even when that fails.
    lblOutFrameCount->setText(blend ? QStringLiteral("1") : QStringLiteral("2"));
    lblOutFPS->setText(RateText(blend ? m_FPS : 2 * m_FPS, 4));

    // The even-line frame is always computed first; the order only decides which is drawn on top.
    if (!RenderFields(m_bmpFrame, DeinterlaceMethodWord(method), QStringLiteral("tff"), &m_bmpField0, &m_bmpField1))
        return;
    if (blend) {
        ImageEnView1->SetPicture(m_bmpField0);
    } else {
        QImage composite(m_bmpField0.width(), 2 * m_bmpField1.height(), QImage::Format_BGR888);
        composite.fill(Qt::black);
        QPainter painter(&composite);
        painter.setFont(font());
        // The odd frame goes on top only for "bff"; any other order word leaves the even frame
        // there. The same flag swaps the pictures and their names.
        const bool oddFirst = DeinterlaceOrderWord(cmbFieldOrder->currentIndex()) == QStringLiteral("bff");
        const QImage& top = oddFirst ? m_bmpField1 : m_bmpField0;
        const QImage& below = oddFirst ? m_bmpField0 : m_bmpField1;
        DrawField(painter, top, 0, oddFirst ? QStringLiteral("Odd Fields") : QStringLiteral("Even Fields"));
        DrawField(painter, below, top.height(), oddFirst ? QStringLiteral("Even Fields") : QStringLiteral("Odd Fields"));
        // Painting has to finish before the image is handed to the view.
        painter.end();
        ImageEnView1->SetPicture(composite);
    }
    ImageEnView1->update();
    // The stacked picture is about twice as tall as the blended one, so switching methods needs a
    // new fit.
    ImageEnView1->Fit();
}
