/*
 * Builds the window the filter dialogs derive from and runs their filter text on a kept copy of
 * the frame. A mouse release on a slider, or Enter in a box registered for it, leads to
 * UpdatePreview, which asks the derived dialog's GetParams for the text, filters m_bmp and shows
 * the result in enFrame. m_Busy is both the guard against a refresh inside a refresh and the hold
 * set while controls are filled from a text. TdlgApplyFilter makes the same run without a visible
 * window: ApplyFilter comes first, then exec.
 */
#include "uFilterDialogFrame.h"

#include "uDialogParts.h"

#include "SysUtils.h"
#include "uCommonLibs.h"
#include "uNodeDialogRules.h"
#include "uPictureView.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

// ---- TTrackBar

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    // The hint follows the mouse without a button held.
    setMouseTracking(true);
}

void TTrackBar::mouseMoveEvent(QMouseEvent* event)
{
    emit mouseMoved();
    QSlider::mouseMoveEvent(event);
}

void TTrackBar::mousePressEvent(QMouseEvent* event)
{
    QSlider::mousePressEvent(event);
    emit mousePressed();
}

void TTrackBar::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class settles the slider's value first, so the refresh tied to mouseReleased reads
    // the final position.
    QSlider::mouseReleaseEvent(event);
    emit mouseReleased();
}

// ---- TFilterDialogFrame

TFilterDialogFrame::TFilterDialogFrame(QWidget* parent) : QDialog(parent)
{
    auto* layout = new QVBoxLayout(this);
    lblHeader = new QLabel(this);
    lblHeader->setWordWrap(true);
    layout->addWidget(lblHeader);

    auto* middle = new QHBoxLayout;
    enFrame = new TPictureView(this);
    enFrame->setMinimumSize(200, 150);
    // The wheel zooms in steps of 10 around the mouse.
    enFrame->SetWheelStepPoints(10);
    middle->addWidget(enFrame, 1);
    m_controls = new QVBoxLayout;
    middle->addLayout(m_controls);
    layout->addLayout(middle, 1);

    lblInfo = new QLabel(this);
    lblInfo->setWordWrap(true);
    // Keeps room for about two lines of the dialog's font, so a hint that wraps once hardly moves
    // the view above it.
    lblInfo->setMinimumHeight(2 * fontMetrics().height());
    lblInfo->setStyleSheet(QStringLiteral("QLabel { color: #ffff00; background: #404040; font-weight: bold; }"));
    layout->addWidget(lblInfo);

    // Enter in a value box refreshes the preview; it never presses a button.
    const TDialogButtons buttons = AddDialogButtons(this, layout, true, false);
    Button2 = buttons.OK;
    Button1 = buttons.Close;
}

uint32_t TFilterDialogFrame::ColorFromFilterText(const QString& value)
{
    QString digits = value;
    digits.remove(QStringLiteral("0x"));
    digits = digits.left(6);
    if (digits.size() < 6)
        throw EConvertError(QStringLiteral("'%1' is not a valid colour").arg(value));
    return HexToColor(digits);
}

QValidator* TFilterDialogFrame::WholeNumberValidator(int digits, bool negative, QObject* parent)
{
    // With 3 digits and `negative` the pattern is "-?\d{0,3}": "-120" passes and "1234" is
    // refused. Empty text and a lone "-" pass too, so whoever reads the box must cope with them.
    const QString pattern = QStringLiteral("%1\\d{0,%2}").arg(negative ? QStringLiteral("-?") : QString()).arg(digits);
    return new QRegularExpressionValidator(QRegularExpression(pattern), parent);
}

QValidator* TFilterDialogFrame::DecimalValidator(QObject* parent)
{
    // Every part is optional, so "", "-", "." and "1." are accepted as well as "-0.5"; an accepted
    // text need not be a number.
    return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?\\d*(\\.\\d*)?")), parent);
}

void TFilterDialogFrame::LoadFrame(const QImage& bmp)
{
    // A deep copy: later changes to the caller's picture do not reach the preview.
    m_bmp = bmp.copy();
    m_bFrameLoaded = !m_bmp.isNull() && m_bmp.width() >= 1 && m_bmp.height() >= 1;
}

void TFilterDialogFrame::UpdatePreview()
{
    if (!m_bFrameLoaded || m_Busy)
        return;
    // Set before GetParams, so a refresh triggered from there or from the filter run returns at
    // once.
    m_Busy = true;
    const QString text = GetParams();
    if (!text.isEmpty()) {
        // Counted before the result is known, so a run that gives no picture counts too; an empty
        // text does not.
        ++m_PreviewRuns;
        QImage filtered;
        if (PreviewFilterText(m_bmp, text, filtered)) {
            m_bmp2 = filtered;
            // Compared before SetPicture replaces the canvas. The view is fitted again only for a
            // new size, so a refresh at the same size does not undo the user's zoom by a fit.
            const bool sizeChanged = enFrame->CanvasSize() != m_bmp2.size();
            enFrame->SetPicture(m_bmp2);
            if (sizeChanged)
                enFrame->Fit();
            enFrame->update();
        }
    }
    m_Busy = false;
}

void TFilterDialogFrame::FitFrame()
{
    enFrame->Fit();
}

void TFilterDialogFrame::SetHint(QWidget* control, const QString& hint)
{
    // The tool tip is also the store of the hint: eventFilter and the slider's mouseMoved slot
    // read it from there.
    control->setToolTip(hint);
    // Mouse moves over the control reach the hint line without a button held.
    control->setMouseTracking(true);
    control->installEventFilter(this);
}

void TFilterDialogFrame::AddSlider(TTrackBar* slider, QLineEdit* box, std::function<QString(int)> boxText)
{
    box->setText(boxText(slider->value()));
    // A change of value writes only the box; the filter run waits for the release. The box is the
    // connection's context, so the connection ends with it.
    connect(slider, &QSlider::valueChanged, box, [box, boxText](int value) { box->setText(boxText(value)); });
    connect(slider, &TTrackBar::mouseMoved, this, [this, slider] { lblInfo->setText(slider->toolTip()); });
    connect(slider, &TTrackBar::mouseReleased, this, &TFilterDialogFrame::UpdatePreview);
}

void TFilterDialogFrame::RefreshOnEnter(QLineEdit* box)
{
    // The property marks the box for eventFilter. A box that also went through SetHint still has
    // one filter, since Qt does not install the same one twice.
    box->setProperty("refreshOnEnter", true);
    box->installEventFilter(this);
}

bool TFilterDialogFrame::eventFilter(QObject* watched, QEvent* event)
{
    auto* control = qobject_cast<QWidget*>(watched);
    if (control) {
        const bool combo = qobject_cast<QComboBox*>(control) != nullptr;
        const QEvent::Type type = event->type();
        if ((type == QEvent::Enter || type == QEvent::MouseMove || (combo && type == QEvent::FocusIn)) &&
            !control->toolTip().isEmpty())
            lblInfo->setText(control->toolTip());
        // Acts on the release and skips auto-repeat, so holding Enter down gives one refresh. The
        // event is not consumed here and goes on to the base class.
        if (type == QEvent::KeyRelease && control->property("refreshOnEnter").toBool()) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !static_cast<QKeyEvent*>(event)->isAutoRepeat())
                UpdatePreview();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFilterDialogFrame::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (m_FitOnResize)
        enFrame->Fit();
}

// ---- TdlgApplyFilter

TdlgApplyFilter::TdlgApplyFilter(QWidget* parent) : QDialog(parent, Qt::FramelessWindowHint)
{
    resize(58, 63);
    move(-5000, -5000);
    // Shown modally only to end at once: never on the screen.
    setAttribute(Qt::WA_DontShowOnScreen);
}

bool TdlgApplyFilter::ApplyFilter(const QString& sVF, const QImage& bmp)
{
    QImage filtered;
    if (!PreviewFilterText(bmp, sVF, filtered))
        return false;
    m_bmp = filtered;
    return true;
}

int TdlgApplyFilter::exec()
{
    // Without a picture there is nothing to wait for: no modal state that nothing would end.
    if (m_bmp.isNull()) {
        setResult(QDialog::Rejected);
        return QDialog::Rejected;
    }
    // Queued before exec blocks; it fires once the modal loop runs and ends that loop with
    // Accepted.
    QTimer::singleShot(0, this, &QDialog::accept);
    return QDialog::exec();
}
