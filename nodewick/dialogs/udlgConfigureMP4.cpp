/*
 * Lets the user choose between a CPU encoder with quality and bit rate sliders and a list of GPU
 * encoders. Two panels share one place in the window, and checking Lossy or Lossless swaps them.
 * The GPU choices start disabled; SetHardwareSupport enables those that the reported device types
 * and card names allow. Callers read the outcome from the radio buttons and sliders.
 */
#include "udlgConfigureMP4.h"

#include "uAudioBitRateGroup.h"
#include "uCommonLibs.h"
#include "uNodeDialogRules.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

namespace {

// The panel spans 8 + 383 = 391 pixels, which leaves the same 8 pixel margin on the right of the
// 399 pixel wide window.
constexpr int kPanelLeft = 8;
// Where the GPU panel waits while the CPU choice is shown: beyond the client area's right edge.
constexpr int kGpuPanelParkedLeft = 450;
constexpr int kPanelTop = 36;
constexpr int kPanelWidth = 383;
constexpr int kPanelHeight = 196;

}  // namespace

TdlgConfigureMP4::TdlgConfigureMP4(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("dlgConfigureMP4"));
    SetFixedDialogFrame(this, QStringLiteral("Configure MP4"), 399, 301);

    m_opLossy = new QRadioButton(QStringLiteral("Lossy (CPU)"), this);
    m_opLossy->setObjectName(QStringLiteral("opLossy"));
    m_opLossy->setGeometry(12, 8, 120, 22);
    m_opLossy->setChecked(true);
    m_opLossless = new QRadioButton(QStringLiteral("Lossless (GPU)"), this);
    m_opLossless->setObjectName(QStringLiteral("opLossless"));
    m_opLossless->setGeometry(150, 8, 140, 22);
    // Stays disabled until SetHardwareSupport finds an encoder, so by default the user cannot
    // click away from the CPU panel.
    m_opLossless->setEnabled(false);

    m_pnlCPU = new QWidget(this);
    m_pnlCPU->setObjectName(QStringLiteral("pnlCPU"));
    m_pnlCPU->setGeometry(kPanelLeft, kPanelTop, kPanelWidth, kPanelHeight);
    auto* cpu = new QVBoxLayout(m_pnlCPU);
    cpu->setContentsMargins(0, 0, 0, 0);
    const TTrackBarGroup quality = MakeTrackBarGroup(m_pnlCPU, QStringLiteral("Image (-q:v)"), QStringLiteral("tkQV"),
                                                     QStringLiteral("edtQV"), 0, 31, 10, 2, QStringLiteral("10"));
    m_tkQV = quality.Bar;
    m_edtQV = quality.Box;
    cpu->addWidget(quality.Group);
    m_rate = new TAudioBitRateGroup(m_pnlCPU);
    cpu->addWidget(m_rate->Group());

    m_pnlGPU = new QWidget(this);
    m_pnlGPU->setObjectName(QStringLiteral("pnlGPU"));
    m_pnlGPU->setGeometry(kGpuPanelParkedLeft, kPanelTop, kPanelWidth, kPanelHeight);
    m_pnlGPU->hide();
    auto* gpu = new QGridLayout(m_pnlGPU);
    gpu->setContentsMargins(0, 0, 0, 0);
    const auto bold = [&](const char* text) {
        auto* label = new QLabel(QLatin1String(text), m_pnlGPU);
        label->setStyleSheet(QStringLiteral("font-weight: bold;"));
        return label;
    };
    gpu->addWidget(bold("Command:"), 0, 1);
    int row = 1;
    const auto heading = [&](const char* text) { gpu->addWidget(bold(text), row++, 0, 1, 2); };
    // Adds one encoder row and moves `row` on. The buttons' parent is the GPU panel, not the
    // dialog, so they exclude each other without clearing opLossy or opLossless. The option text
    // is for display here, as tool tip and label.
    const auto choice = [&](const char* name, const char* caption, const char* options) {
        auto* button = new QRadioButton(QLatin1String(caption), m_pnlGPU);
        button->setObjectName(QLatin1String(name));
        button->setToolTip(QLatin1String(options));
        button->setEnabled(false);
        gpu->addWidget(button, row, 0);
        gpu->addWidget(new QLabel(QLatin1String(options), m_pnlGPU), row, 1);
        ++row;
        return button;
    };
    heading("Leveraging nVidia hardware");
    m_opnVidiaH264 = choice("opnVidiaH264", "h264_nvenc (h264)", "-c:v h264_nvenc -preset losslesshp");
    m_opnVidiaH265 = choice("opnVidiaH265", "hevc_nvenc (h265)", "-c:v hevc_nvenc -preset losslesshp");
    heading("Leveraging Intel hardware");
    m_opQSV = choice("opQSV", "Near lossless", "-c:v h264_qsv -qp 1");
    heading("Leveraging AMD hardware");
    m_opAMD = choice("opAMD", "Near lossless", "-c:v h264_amf -qp 1");
    // `row` is now 8: three headings took rows 1, 4 and 6, the four choices rows 2, 3, 5 and 7.
    // The empty row takes the spare height, which keeps the list together at the top.
    gpu->setRowStretch(row, 1);
    m_opnVidiaH264->setChecked(true);

    m_lblGPU = new QLabel(QStringLiteral("Using GPU frees your CPU to handle other tasks making your system more "
                                         "responsive while your file is encoding."),
                          this);
    m_lblGPU->setObjectName(QStringLiteral("lblGPU"));
    m_lblGPU->setWordWrap(true);
    m_lblGPU->setGeometry(kPanelLeft, kPanelTop + kPanelHeight + 2, kPanelWidth, 30);
    m_lblGPU->hide();

    // The dialog has no layout of its own, so the buttons get a strip placed by hand: 262 + 39 =
    // 301, the window's height.
    auto* bottom = new QWidget(this);
    bottom->setGeometry(0, 262, 399, 39);
    auto* buttons = new QVBoxLayout(bottom);
    buttons->setContentsMargins(8, 4, 8, 6);
    AddDialogButtons(this, buttons);

    connect(m_tkQV, &QSlider::valueChanged, this, &TdlgConfigureMP4::tkQVChange);
    // Checking a choice in code shows its panel as a click does.
    connect(m_opLossless, &QRadioButton::toggled, this, [this](bool on) {
        // A switch makes both buttons emit toggled; the one being cleared is ignored, or the two
        // panel swaps would both run.
        if (on)
            opLosslessClick();
    });
    connect(m_opLossy, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            opLossyClick();
    });
}

void TdlgConfigureMP4::SetHardwareSupport(const QStringList& hardware)
{
    SetHardwareSupport(hardware, GetVideoControllerNames());
}

// Enables choices and disables none, so support found by an earlier call stays when a later call
// reports less. An Nvidia match opens both NVENC choices at once.
void TdlgConfigureMP4::SetHardwareSupport(const QStringList& hardware, const QString& cardNames)
{
    const TMp4GpuSupport support = Mp4GpuSupport(hardware, cardNames);
    if (support.Intel)
        m_opQSV->setEnabled(true);
    if (support.Nvidia) {
        m_opnVidiaH264->setEnabled(true);
        m_opnVidiaH265->setEnabled(true);
    }
    if (support.AMD)
        m_opAMD->setEnabled(true);
    if (support.Any())
        m_opLossless->setEnabled(true);
}

QLineEdit* TdlgConfigureMP4::edtQA()
{
    return m_rate->edtQA();
}

QSlider* TdlgConfigureMP4::tkQA() const
{
    return m_rate->tkQA();
}

void TdlgConfigureMP4::SetPosition(const QString& rate)
{
    m_rate->SetPosition(rate);
}

void TdlgConfigureMP4::opLosslessClick()
{
    // The GPU panel takes the CPU panel's place.
    m_pnlGPU->move(m_pnlCPU->x(), m_pnlGPU->y());
    m_pnlCPU->hide();
    m_pnlGPU->show();
    m_lblGPU->show();
}

// Undoes opLosslessClick and sends the GPU panel back beyond the right edge. The CPU panel is
// merely hidden and shown, so its x stays valid as the target of the next swap.
void TdlgConfigureMP4::opLossyClick()
{
    m_pnlGPU->move(kGpuPanelParkedLeft, m_pnlGPU->y());
    m_pnlGPU->hide();
    m_lblGPU->hide();
    m_pnlCPU->show();
}

void TdlgConfigureMP4::tkQVChange()
{
    m_edtQV->setText(QString::number(m_tkQV->value()));
}
