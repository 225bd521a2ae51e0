/*
 * Turns channel, colour, gain and size controls into an FFmpeg showwavespic text and reads such a
 * text back into them. SetParams loads the layout, fills the controls from the node's text and
 * then shows the stored picture or makes one. GetParams and ReadFilterText must agree on the
 * text's markers, since values are found by them. For a two-channel picture SplitHalves keeps a
 * copy of each half, which lets a colour change repaint one channel's pixels without running
 * FFmpeg again.
 */
#include "udlgWaveform.h"

#include "uCommonLibs.h"
#include "uDialogParts.h"
#include "uFilterDialogFrame.h"
#include "uFilterGraph.h"
#include "uNumberText.h"
#include "uSourceFile.h"

#include <QCheckBox>
#include <QCursor>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include <cstring>

namespace {

// The colour both channels start with, also spelled out in the text SetParams builds; its outer
// bytes are equal, so either byte order gives the same colour.
constexpr uint32_t kLime = 0x15FF15;

// Every pixel of exactly `from` becomes `to`; the rest stays, so a wave drawn in one colour is
// recoloured without touching the zero line or the background.
void ReplaceColor(QImage& picture, uint32_t from, uint32_t to)
{
    // The highest of the three bytes comes first in the pixel: 0x112233 is matched as 11, 22, 33
    // in memory.
    const uchar fromBgr[3] = {uchar((from >> 16) & 0xFF), uchar((from >> 8) & 0xFF), uchar(from & 0xFF)};
    const uchar toBgr[3] = {uchar((to >> 16) & 0xFF), uchar((to >> 8) & 0xFF), uchar(to & 0xFF)};
    for (int y = 0; y < picture.height(); ++y) {
        // The picture must hold three bytes per pixel. Each row is fetched anew because rows can
        // be padded, and scanLine detaches shared pixel data, so other copies of the picture stay
        // unchanged.
        uchar* row = picture.scanLine(y);
        for (int x = 0; x < picture.width(); ++x) {
            uchar* pixel = row + 3 * x;
            if (pixel[0] == fromBgr[0] && pixel[1] == fromBgr[1] && pixel[2] == fromBgr[2])
                std::copy(toBgr, toBgr + 3, pixel);
        }
    }
}

}  // namespace

TdlgWaveform::TdlgWaveform(QWidget* parent) : TAudioLayoutDialog(parent)
{
    setWindowTitle(QStringLiteral("Waveform"));
    // The size boxes come from the base class; adding them to the grid below moves them into this
    // group.
    edtW->setFixedWidth(44);
    edtH->setFixedWidth(44);
    lblHeader->setText(QStringLiteral("Nodewick will combine the waveform, pad, overlay, and scale filter to achieve a "
                                      "video output that can display video and waveform at the same time."));

    gbWaveform = new QGroupBox(QStringLiteral("Waveform Filter"), this);
    auto* grid = new QGridLayout(gbWaveform);
    grid->setHorizontalSpacing(8);
    grid->setColumnMinimumWidth(0, fontMetrics().horizontalAdvance(QStringLiteral("Height")) + 4);
    grid->setColumnMinimumWidth(4, fontMetrics().horizontalAdvance(QStringLiteral("Colors")) + 4);
    grid->addWidget(new QLabel(QStringLiteral("Colors"), gbWaveform), 0, 4);
    grid->addWidget(new QLabel(QStringLiteral("Width"), gbWaveform), 1, 0);
    grid->addWidget(edtW, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Height"), gbWaveform), 2, 0);
    grid->addWidget(edtH, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Left"), gbWaveform), 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Right"), gbWaveform), 2, 2);
    chkLeftChannel = new QCheckBox(QStringLiteral("FL"), gbWaveform);
    chkRightChannel = new QCheckBox(QStringLiteral("FR"), gbWaveform);
    chkLeftChannel->setChecked(true);
    chkRightChannel->setChecked(true);
    grid->addWidget(chkLeftChannel, 1, 3);
    grid->addWidget(chkRightChannel, 2, 3);
    pnlLeftColor = new TColorButton(QStringLiteral("Color"), gbWaveform, kLime);
    pnlRightColor = new TColorButton(QStringLiteral("Color"), gbWaveform, kLime);
    grid->addWidget(pnlLeftColor, 1, 4);
    grid->addWidget(pnlRightColor, 2, 4);
    grid->addWidget(new QLabel(QStringLiteral("Gain"), gbWaveform), 3, 0);
    tkGain = new TTrackBar(gbWaveform);
    tkGain->setRange(-20, 20);
    tkGain->setPageStep(5);
    tkGain->setValue(0);
    tkGain->setToolTip(QStringLiteral("Set the grid sample frequency."));
    grid->addWidget(tkGain, 3, 1, 1, 3);
    edtGain = new QLineEdit(QStringLiteral("0"), gbWaveform);
    edtGain->setReadOnly(true);
    edtGain->setFixedWidth(36);
    grid->addWidget(edtGain, 3, 4);
    SetPictureGroup(gbWaveform);

    // "clicked" comes only from the user, so loading a text makes no picture here; "toggled" also
    // follows setChecked, which keeps the colour buttons right after a load.
    connect(chkLeftChannel, &QCheckBox::clicked, this, &TdlgWaveform::ChannelClick);
    connect(chkRightChannel, &QCheckBox::clicked, this, &TdlgWaveform::ChannelClick);
    // A channel that is not drawn has no colour to change.
    connect(chkLeftChannel, &QCheckBox::toggled, pnlLeftColor, &QWidget::setEnabled);
    connect(chkRightChannel, &QCheckBox::toggled, pnlRightColor, &QWidget::setEnabled);
    connect(pnlLeftColor, &TColorButton::colorChosen, this,
            [this](uint32_t color, uint32_t previous) { ChannelColorChosen(true, color, previous); });
    connect(pnlRightColor, &TColorButton::colorChosen, this,
            [this](uint32_t color, uint32_t previous) { ChannelColorChosen(false, color, previous); });
    // The number follows every step of the slider, but the picture waits for the mouse release, so
    // a drag does not start a run for each value it passes.
    connect(tkGain, &QSlider::valueChanged, edtGain, [this](int value) { edtGain->setText(QString::number(value)); });
    connect(tkGain, &TTrackBar::mouseMoved, this, [this] { lblInfo->setText(tkGain->toolTip()); });
    connect(tkGain, &TTrackBar::mouseReleased, this, [this] { MakePicture(); });
    connect(enFrame, &TPictureView::zoomChanged, this, &TdlgWaveform::ZoomChanged);
}

// With only "FR" ticked and a gain of 5, the text starts
// "pan=1c|c0=c1,aformat=channel_layouts=FR,compand=gain=5" and carries the right colour alone.
QString TdlgWaveform::GetParams()
{
    const bool left = chkLeftChannel->isChecked();
    const bool right = chkRightChannel->isChecked();
    QString layout = QStringLiteral("stereo");
    QString colors = "0x" + ColorToHex(pnlLeftColor->Color()) + "|0x" + ColorToHex(pnlRightColor->Color());
    // One channel is taken out of the sound first: converted to the one-channel layout alone, a
    // stereo sound would be mixed down and the picture would show both channels as one. The
    // renderer takes the same channel (the first for "FL", the second for "FR").
    QString pick;
    if (left && !right) {
        layout = QStringLiteral("FL");
        colors = "0x" + ColorToHex(pnlLeftColor->Color());
        pick = QStringLiteral("pan=1c|c0=c0,");
    } else if (right && !left) {
        layout = QStringLiteral("FR");
        colors = "0x" + ColorToHex(pnlRightColor->Color());
        pick = QStringLiteral("pan=1c|c0=c1,");
    }
    // ReadFilterText relies on these separators: a comma after the layout and the gain, a colon
    // after the size, and the blank before "-frames:v 1" that ends the colours.
    return pick + "aformat=channel_layouts=" + layout +
           ",compand=gain=" + EscapeFilterValue(QString::number(tkGain->value())) +
           ",showwavespic=s=" + EscapeFilterValue(edtW->text()) + "x" + EscapeFilterValue(edtH->text()) +
           ":split_channels=1:colors=" + EscapeFilterValue(colors) + " -frames:v 1";
}

// GetParams returns the stereo text even with both boxes off, so this check is what tells that
// state apart.
bool TdlgWaveform::CanMakePicture() const
{
    return chkLeftChannel->isChecked() || chkRightChannel->isChecked();
}

// A layout, size or colour the text lacks leaves its controls alone; a missing gain goes back to
// 0.
void TdlgWaveform::ReadFilterText(const QString& text)
{
    const QString layout = ExtractParamValue(text, QStringLiteral("channel_layouts="), QStringLiteral(","));
    // "mono" and "left" are understood here although GetParams writes "FL" for the same choice.
    if (layout == QLatin1String("mono") || layout == QLatin1String("left") || layout == QLatin1String("FL")) {
        chkLeftChannel->setChecked(true);
        chkRightChannel->setChecked(false);
    } else if (layout == QLatin1String("right") || layout == QLatin1String("FR")) {
        chkLeftChannel->setChecked(false);
        chkRightChannel->setChecked(true);
    } else if (!layout.isEmpty()) {
        chkLeftChannel->setChecked(true);
        chkRightChannel->setChecked(true);
    }
    // The marker has to be this long: "channel_layouts=" also ends in "s=" and stands earlier in
    // the text.
    const QString size = ExtractParamValue(text, QStringLiteral("pic=s="), QStringLiteral(":"));
    if (!size.isEmpty()) {
        edtW->setText(size.section(u'x', 0, 0));
        edtH->setText(size.section(u'x', 1));
    }
    QString colors = ExtractParamValue(text, QStringLiteral(":colors="), QStringLiteral(" "));
    colors.remove(QStringLiteral("0x"));
    if (!colors.isEmpty()) {
        const QStringList parts = colors.split(u'|');
        try {
            // A single colour goes to both panels, so a right-only text, whose one colour is the
            // right channel's, still sets the right panel.
            pnlLeftColor->SetColor(HexToColor(parts[0]));
            pnlRightColor->SetColor(parts.size() > 1 ? HexToColor(parts[1]) : pnlLeftColor->Color());
        } catch (const EConvertError&) {
            // A colour that does not read leaves the panels as they were.
        }
    }
    bool ok = false;
    const int gain = ExtractParamValue(text, QStringLiteral("gain="), QStringLiteral(",")).toInt(&ok);
    // The slider limits the value to its range: a stored gain of 35 loads as 20.
    tkGain->setValue(ok ? gain : 0);
    edtGain->setText(QString::number(tkGain->value()));
}

void TdlgWaveform::SetParams(TSourceFile* oSource, TFilterInfo* oFilter)
{
    LoadLayout(oSource, oFilter);
    OpenPlayer();
    const bool oneChannel = AudioChannels() < 2;
    QString text = oFilter->Params;
    // "WxH" marks a text whose size is still open; it is replaced whole, with the frame's own
    // size. The new text has no gain, so the slider goes to 0.
    if (text.contains(QLatin1String("WxH"))) {
        text = QStringLiteral("aformat=channel_layouts=") +
               (oneChannel ? QStringLiteral("mono") : QStringLiteral("stereo")) + ",showwavespic=s=" +
               QString::number(m_frame.width()) + "x" + QString::number(m_frame.height()) +
               ":split_channels=1:colors=0x15FF15|0x15FF15";
    }
    // A source of one channel has no right channel to draw.
    chkRightChannel->setEnabled(!oneChannel);
    // ChannelClick makes no picture while this is set; the picture is settled below, once all
    // controls hold the text.
    m_bBusy = true;
    ReadFilterText(text);
    m_bBusy = false;
    ShowLayout();
    if (!ShowStoredPicture())
        MakePicture();
    // Runs whichever way the picture came; repeating it merely cuts the halves afresh.
    SplitHalves();
    FitView();
}

void TdlgWaveform::PictureMade()
{
    // Halves kept from the previous picture would be copied back over the new one at the next
    // colour change.
    SplitHalves();
}

void TdlgWaveform::SplitHalves()
{
    // Also true when neither channel is ticked; the halves exist only while both are.
    m_singlechannel = !(chkLeftChannel->isChecked() && chkRightChannel->isChecked());
    if (m_singlechannel || m_bmpWave.isNull()) {
        m_bmpLeft = QImage();
        m_bmpRight = QImage();
        return;
    }
    // The left channel is the upper half: of 240 rows it gets 0 to 119, the right channel 120 to
    // 239.
    const int half = m_bmpWave.height() / 2;
    m_bmpLeft = m_bmpWave.copy(0, 0, m_bmpWave.width(), half);
    m_bmpRight = m_bmpWave.copy(0, half, m_bmpWave.width(), half);
}

void TdlgWaveform::ChannelClick()
{
    if (!m_bBusy)
        MakePicture();
}

// The wave's pixels of the channel's previous colour take the chosen one, without a new picture.
void TdlgWaveform::ChannelColorChosen(bool left, uint32_t color, uint32_t previous)
{
    // Without a picture nothing needs repainting; the button holds the colour and GetParams reads
    // it from there.
    if (m_bmpWave.isNull())
        return;
    if (m_singlechannel || m_bmpLeft.isNull()) {
        ReplaceColor(m_bmpWave, previous, color);
    } else {
        // Both channels may share a colour, as they do at the start, so recolouring the whole
        // picture would change both; only the chosen half is searched.
        QImage& half = left ? m_bmpLeft : m_bmpRight;
        ReplaceColor(half, previous, color);
        // The halves are equally high, so the right one's height is also the row it starts at.
        const int top = left ? 0 : m_bmpRight.height();
        // The changed half goes back row by row, pixel bytes only, and never past the wave's last
        // row.
        for (int y = 0; y < half.height() && top + y < m_bmpWave.height(); ++y)
            std::memcpy(m_bmpWave.scanLine(top + y), half.constScanLine(y), size_t(half.width()) * 3);
    }
    SetWaveLayerPicture(m_bmpWave);
}

void TdlgWaveform::ZoomChanged(double zoom, bool fromWheel)
{
    // Kept before it is overwritten, as the wheel's direction is judged from it.
    const double previous = m_Zoom;
    m_Zoom = zoom;
    if (!fromWheel)
        return;
    // Whole, even percentages: odd ones go the way the wheel went.
    int even = int(RoundHalfEven(zoom));
    // From 100, a wheel step to 111 becomes 112 and a step to 91 becomes 90.
    if (even % 2 != 0)
        even += zoom > previous ? 1 : -1;
    if (even != zoom) {
        // The cursor position is converted to the view's coordinates for the correction, and
        // m_Zoom then takes the zoom the view really has.
        enFrame->ZoomAt(even, enFrame->mapFromGlobal(QCursor::pos()));
        m_Zoom = enFrame->Zoom();
    }
    lblInfo->setText(QStringLiteral("Zoom ") + QString::number(RoundHalfEven(enFrame->Zoom())));
}
