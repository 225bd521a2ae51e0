/*
 * Lets the user lay out a video box and a wave box on a canvas and has a background job make the
 * wave picture. LoadLayout reads the stored text into m_Param2 and builds the two layers;
 * ShowLayout, which reads those layers, must follow it. While editing, the layer rectangles are
 * the truth and the text boxes copy them, until btnOKClick writes them back to m_Param2. A picture
 * goes from MakePicture through JobEnded and a short timer to DrawWave, with the controls disabled
 * from its start until it is shown or has failed.
 */
#include "uAudioLayoutDialog.h"

#include "uAudioPictureJob.h"
#include "uDialogParts.h"
#include "uMediaPlayer.h"
#include "uNodewickStartup.h"
#include "uNumberText.h"
#include "uSourceFile.h"

#include <QComboBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace {

// Beyond this a canvas or a picture would be more than most players can show, and a typo such as
// "100000x100000" would ask for gigabytes.
constexpr int kMaxCanvasSide = 5000;

QRect ToQRect(const TRect& r)
{
    // Goes by width and height, not by corners, because QRect's right() is x + width - 1 and would
    // come out one short.
    return QRect(r.Left, r.Top, r.Width(), r.Height());
}

TRect ToTRect(const QRect& r)
{
    return TRect::FromSize(r.x(), r.y(), r.width(), r.height());
}

QString SizeText(QSize size)
{
    return QString::number(size.width()) + u'x' + QString::number(size.height());
}

QString PositionText(QPoint point)
{
    return QString::number(point.x()) + u',' + QString::number(point.y());
}

// "WxH" typed by the user: trimmed and lower-cased, split at the first "x". The parts when there
// is an "x"; nullopt without one.
std::optional<std::pair<QString, QString>> SplitSize(const QString& typed)
{
    const QString text = typed.trimmed().toLower();
    const qsizetype at = text.indexOf(u'x');
    if (at < 0)
        return std::nullopt;
    return std::make_pair(text.left(at), text.mid(at + 1));
}

// A whole number of the text, or nullopt.
std::optional<int> WholeNumber(const QString& text)
{
    bool ok = false;
    // toInt fails on an empty text and on a number beyond int, so "640x" and "99999999999x2" each
    // have one side that ends as nullopt.
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Moves the rectangle inside the canvas: from a negative position to 0, and back from past the
// right or bottom edge until it touches that edge.
void KeepInside(QRect& rect, QSize canvas)
{
    // The rectangle must not be larger than the canvas, or the last two steps would push it back
    // to a negative position. On a canvas 640 wide, a box of 100 at x 600 ends at 700 and is moved
    // to 540.
    if (rect.x() < 0)
        rect.moveLeft(0);
    if (rect.y() < 0)
        rect.moveTop(0);
    if (rect.x() + rect.width() > canvas.width())
        rect.moveLeft(canvas.width() - rect.width());
    if (rect.y() + rect.height() > canvas.height())
        rect.moveTop(canvas.height() - rect.height());
}

QImage Filled(int width, int height, uint32_t color)
{
    QImage picture(width, height, QImage::Format_BGR888);
    picture.fill(ToQColor(color));
    return picture;
}

}  // namespace

// ---- TAudioLayoutDialog

TAudioLayoutDialog::TAudioLayoutDialog(QWidget* parent)
    : QDialog(parent), m_Job(std::make_unique<TAudioPictureJob>()), m_FFPlayer(std::make_unique<TMediaPlayer>())
{
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    BuildForm();
    connect(m_Job.get(), &TAudioPictureJob::ended, this, &TAudioLayoutDialog::JobEnded);
    connect(tmrDrawWave, &QTimer::timeout, this, &TAudioLayoutDialog::DrawWave);
    connect(m_FFPlayer.get(), &TMediaPlayer::fileOpened, this, [this](qint64 duration) {
        if (duration > 0)
            Wave_Duration = duration;
    });
    // The line follows playback only while a mouse button pressed on the view is held. Its place
    // is the played share of the width: at 15 s of 60 s in a view 800 wide it moves to 200. The
    // duration test also keeps the division from meeting zero.
    connect(m_FFPlayer.get(), &TMediaPlayer::position, this, [this](qint64 ptsUs, qint64) {
        if (!m_mouseDown || Wave_Duration <= 0)
            return;
        pnlCursor->move(int(RoundHalfEven(double(enFrame->width()) * double(ptsUs) / double(Wave_Duration))), 0);
    });
}

TAudioLayoutDialog::~TAudioLayoutDialog()
{
    m_FFPlayer->SetVolume(0);
    m_FFPlayer->Close();
    // A job still running is stopped and its worker joined before the dialog's parts go.
    m_Job.reset();
}

void TAudioLayoutDialog::BuildForm()
{
    resize(890, 753);
    // 906 - 16 and 792 - 39 give 890 x 753, the opening size, so the dialog can grow but not
    // shrink below it.
    setMinimumSize(906 - 16, 792 - 39);
    auto* layout = new QVBoxLayout(this);
    lblHeader = new QLabel(this);
    lblHeader->setWordWrap(true);
    layout->addWidget(lblHeader);

    enFrame = new TPictureView(this);
    enFrame->setMinimumSize(300, 200);
    enFrame->SetBackgroundColor(QColor(0x80, 0x80, 0x80));
    enFrame->SetMouseModes(TPictureView::mmLayers | TPictureView::mmScroll);
    // The wheel zooms in steps of 10 around the mouse.
    enFrame->SetWheelStepPoints(10);
    enFrame->installEventFilter(this);
    connect(enFrame, &TPictureView::layerNotify, this, &TAudioLayoutDialog::LayerNotify);
    layout->addWidget(enFrame, 1);
    pnlCursor = new QWidget(enFrame);
    // The line lies over the view, so mouse events are let through to the picture beneath.
    pnlCursor->setAttribute(Qt::WA_TransparentForMouseEvents);
    pnlCursor->setAutoFillBackground(true);
    pnlCursor->resize(2, enFrame->height());

    lblInfo = new QLabel(this);
    lblInfo->setMinimumHeight(fontMetrics().height() + 6);
    lblInfo->setStyleSheet(QStringLiteral("QLabel { color: #ffff00; background: #404040; font-weight: bold; }"));
    layout->addWidget(lblInfo);

    m_groups = new QHBoxLayout;
    layout->addLayout(m_groups);

    // The wave's width and height: UpdateLayerTexts writes them from the wave layer and
    // MakePicture reads them back, so they cannot be typed in. Enter in either box still starts a
    // picture, through the event filter.
    edtW = new QLineEdit(this);
    edtH = new QLineEdit(this);
    for (QLineEdit* box : {edtW, edtH}) {
        box->setReadOnly(true);
        box->setFixedWidth(48);
        box->installEventFilter(this);
    }

    gbAdditional = new QGroupBox(QStringLiteral("Additional values"), this);
    {
        auto* grid = new QGridLayout(gbAdditional);
        grid->addWidget(new QLabel(QStringLiteral("Cursor color"), gbAdditional), 0, 0);
        pnlCursorColor = new TColorButton(QStringLiteral("Color"), gbAdditional, m_Param2.iCursorColor);
        grid->addWidget(pnlCursorColor, 0, 1);
        rbStream = new QRadioButton(QStringLiteral("Wave of Stream"), gbAdditional);
        rbFrame = new QRadioButton(QStringLiteral("Wave of Frame (no cursor)"), gbAdditional);
        rbStream->setChecked(true);
        grid->addWidget(rbStream, 1, 0, 1, 2);
        grid->addWidget(rbFrame, 2, 0, 1, 2);
        connect(pnlCursorColor, &TColorButton::colorChosen, this, &TAudioLayoutDialog::ColorCursorLine);
    }
    gbPad = new QGroupBox(QStringLiteral("Pad Filter"), this);
    {
        auto* grid = new QGridLayout(gbPad);
        grid->addWidget(new QLabel(QStringLiteral("Canvas"), gbPad), 0, 0, 1, 2);
        edtCanvasWH = new QLineEdit(gbPad);
        // Nine characters are just enough for the largest canvas, 5000x5000.
        edtCanvasWH->setMaxLength(9);
        edtCanvasWH->setFixedWidth(76);
        grid->addWidget(edtCanvasWH, 1, 0);
        btnSetCanvas = new QPushButton(QStringLiteral("Set"), gbPad);
        btnSetCanvas->setAutoDefault(false);
        btnSetCanvas->setFixedWidth(40);
        grid->addWidget(btnSetCanvas, 1, 1);
        grid->addWidget(new QLabel(QStringLiteral("Background"), gbPad), 2, 0);
        bkClr = new TColorButton(QStringLiteral("Color"), gbPad);
        grid->addWidget(bkClr, 2, 1);
        connect(btnSetCanvas, &QPushButton::clicked, this, &TAudioLayoutDialog::btnSetCanvasClick);
        connect(bkClr, &TColorButton::colorChosen, this, &TAudioLayoutDialog::BackgroundChosen);
    }
    gbOverlay = new QGroupBox(QStringLiteral("Overlay Filter"), this);
    {
        auto* grid = new QGridLayout(gbOverlay);
        edtVideoXY = new QLineEdit(gbOverlay);
        edtWaveXY = new QLineEdit(gbOverlay);
        grid->addWidget(new QLabel(QStringLiteral("Video"), gbOverlay), 0, 0);
        grid->addWidget(edtVideoXY, 0, 1);
        grid->addWidget(new QLabel(QStringLiteral("Wave"), gbOverlay), 1, 0);
        grid->addWidget(edtWaveXY, 1, 1);
        for (QLineEdit* box : {edtVideoXY, edtWaveXY}) {
            box->setReadOnly(true);
            box->setFixedWidth(64);
        }
    }
    gbScale = new QGroupBox(QStringLiteral("Scale Filter*"), this);
    {
        auto* grid = new QGridLayout(gbScale);
        grid->addWidget(new QLabel(QStringLiteral("Video"), gbScale), 0, 0);
        edtVideoWH = new QLineEdit(gbScale);
        edtVideoWH->setFixedWidth(76);
        // Enter here reaches ApplyVideoSize through the event filter; the typed size has no effect
        // until then.
        edtVideoWH->installEventFilter(this);
        grid->addWidget(edtVideoWH, 0, 1);
        lblVideoRatio = new QLabel(gbScale);
        grid->addWidget(lblVideoRatio, 0, 2);
        grid->addWidget(new QLabel(QStringLiteral("File:"), gbScale), 1, 0);
        lblVideoWH = new QLabel(gbScale);
        grid->addWidget(lblVideoWH, 1, 1, 1, 2);
        grid->addWidget(new QLabel(QStringLiteral("Scaling algorithm"), gbScale), 2, 0, 1, 3);
        cmbFlags = new QComboBox(gbScale);
        cmbFlags->addItems({"fast_bilinear", "bilinear", "bicubic", "experimental", "neighbor", "area", "bicublin",
                            "gauss", "sinc", "lanczos", "spline"});
        cmbFlags->setCurrentIndex(1);
        grid->addWidget(cmbFlags, 3, 0, 1, 3);
    }
    m_groups->addWidget(gbAdditional);
    m_groups->addWidget(gbPad);
    m_groups->addWidget(gbOverlay);
    m_groups->addWidget(gbScale);
    // The groups that are disabled and covered while a job runs. Each also needs the event filter,
    // so that the panel follows when the group moves or changes size.
    m_jobGroups = {gbAdditional};
    gbAdditional->installEventFilter(this);

    auto* bottom = new QHBoxLayout;
    lblNote = new QLabel(
        QStringLiteral("* This filter is CPU intensive, therefore will take more time to produce the selected output "
                       "file format."),
        this);
    lblNote->setWordWrap(true);
    bottom->addWidget(lblNote, 1);
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnClose = new QPushButton(QStringLiteral("Close"), this);
    // Enter in a size box acts on the box; it never presses a button.
    for (QPushButton* button : {btnOK, btnClose}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        bottom->addWidget(button);
    }
    layout->addLayout(bottom);
    connect(btnOK, &QPushButton::clicked, this, &TAudioLayoutDialog::btnOKClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);

    pnlProcessing = new QFrame(this);
    pnlProcessing->setAutoFillBackground(true);
    pnlProcessing->setStyleSheet(QStringLiteral("QFrame { background: #fff8dc; } QLabel { color: black; }"));
    auto* processing = new QVBoxLayout(pnlProcessing);
    processing->addWidget(new QLabel(QStringLiteral("Processing audio data..."), pnlProcessing), 0, Qt::AlignCenter);
    pnlProcessing->hide();

    tmrDrawWave = new QTimer(this);
    // Started by JobEnded and stopped at once by DrawWave, so it ticks once for each picture
    // although it is not single-shot.
    tmrDrawWave->setInterval(50);
    tmrDrawWave->setSingleShot(false);
}

void TAudioLayoutDialog::SetPictureGroup(QGroupBox* group)
{
    m_groups->insertWidget(0, group);
    m_jobGroups.prepend(group);
    group->installEventFilter(this);
    // Wider than 890 only where the desktop's font needs more room for the groups.
    resize(std::max(width(), layout()->sizeHint().width()), height());
}

QString TAudioLayoutDialog::GetParams2()
{
    return AudioParam2ToString(m_Param2);
}

uint32_t TAudioLayoutDialog::CursorColor()
{
    return pnlCursorColor->Color();
}

// ---- Opening

void TAudioLayoutDialog::LoadLayout(TSourceFile* oSource, TFilterInfo* oFilter)
{
    m_oSource = oSource;
    m_oFilter = oFilter;
    // The picture is settled before the parameters, because the parser gets its size. It is also
    // never empty from here on, at least 2 x 2 where it has to be filled in, so
    // FitLayersIntoCanvas can divide by its height.
    m_frame = oSource->GetCurrentFrame().convertToFormat(QImage::Format_BGR888);
    if (m_frame.isNull()) {
        // A source without a picture still gets a video box to place.
        m_frame = Filled(std::max(oSource->Width(), 2), std::max(oSource->Height(), 2), 0);
    }
    DefaultAudioParam2(m_Param2);
    ParseAudioParam2(oFilter->Params2, m_frame.width(), m_frame.height(), m_Param2);

    // A stored layout beyond what a canvas may be would ask for gigabytes: it is fitted into the
    // largest canvas instead.
    const int canvasWidth = std::clamp(m_Param2.iCanvasWidth, 2, kMaxCanvasSide);
    // A stored 8000 x 3000 opens as 5000 x 3000. The boxes were placed for the larger canvas, so
    // FitLayersIntoCanvas then runs below, once both layers exist.
    const int canvasHeight = std::clamp(m_Param2.iCanvasHeight, 2, kMaxCanvasSide);
    enFrame->ClearLayers();
    FillCanvas(canvasWidth, canvasHeight);

    const QRect video = ToQRect(m_Param2.rVideo);
    // An empty rectangle still becomes a layer of 1 x 1. Only the wave's size is bounded as well,
    // since a new picture of that size is made for it, while the video layer gets m_frame whatever
    // its box.
    m_lyrVideo = enFrame->AddLayer(m_frame, QRect(video.topLeft(), video.size().expandedTo(QSize(1, 1))));
    const QRect wave = ToQRect(m_Param2.rAudio);
    const QSize waveSize = wave.size().expandedTo(QSize(1, 1)).boundedTo(QSize(kMaxCanvasSide, kMaxCanvasSide));
    m_lyrWave = enFrame->AddLayer(Filled(waveSize.width(), waveSize.height(), 0), QRect(wave.topLeft(), waveSize));
    for (int layer : {m_lyrVideo, m_lyrWave}) {
        enFrame->Layer(layer).KeepInsideCanvas = true;
        enFrame->Layer(layer).Name = layer == m_lyrVideo ? QStringLiteral("Video") : QStringLiteral("Wave");
    }
    enFrame->Layer(m_lyrVideo).LockAspect = true;
    if (canvasWidth != m_Param2.iCanvasWidth || canvasHeight != m_Param2.iCanvasHeight)
        FitLayersIntoCanvas();
    enFrame->Update();
}

void TAudioLayoutDialog::ShowLayout()
{
    pnlCursorColor->SetColor(m_Param2.iCursorColor);
    ColorCursorLine(m_Param2.iCursorColor);
    (m_Param2.Scope == QLatin1String("Frame") ? rbFrame : rbStream)->setChecked(true);
    // A name that is not in the list leaves the current choice, at first bilinear.
    const int flag = cmbFlags->findText(m_Param2.Interpolation, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (flag >= 0)
        cmbFlags->setCurrentIndex(flag);

    lblVideoWH->setText(SizeText(m_frame.size()) + QStringLiteral(", ") + RatioText(m_frame.width(), m_frame.height()));
    edtCanvasWH->setText(SizeText(enFrame->CanvasSize()));
    bkClr->SetColor(m_Param2.iCanvasColor);
    UpdateLayerTexts();
}

void TAudioLayoutDialog::UpdateLayerTexts()
{
    // A one-way copy from the layers to the boxes. It must run after a change of the wave's
    // rectangle, or the next MakePicture would read the old size.
    const QRect video = enFrame->Layer(m_lyrVideo).Rect;
    const QRect wave = enFrame->Layer(m_lyrWave).Rect;
    edtVideoXY->setText(PositionText(video.topLeft()));
    edtWaveXY->setText(PositionText(wave.topLeft()));
    edtW->setText(QString::number(wave.width()));
    edtH->setText(QString::number(wave.height()));
    edtVideoWH->setText(SizeText(video.size()));
    lblVideoRatio->setText(RatioText(video.width(), video.height()));
}

void TAudioLayoutDialog::OpenPlayer()
{
    // Only the duration and the position are used: no picture filters, no sound while paused.
    if (m_FFPlayer->Open(m_oSource->FilePath(), QString(), QString(), true) && m_FFPlayer->DurationUs() > 0)
        Wave_Duration = m_FFPlayer->DurationUs();
}

int TAudioLayoutDialog::AudioChannels() const
{
    const TMediaPlayer::TStreamInfo info = m_FFPlayer->StreamInfo();
    // The opened player's count is preferred; while it is not open, or finds no audio or no
    // channels, the count known to the source is used.
    return m_FFPlayer->IsOpen() && info.HasAudio && info.Channels > 0 ? info.Channels : m_oSource->Channel();
}

bool TAudioLayoutDialog::ShowStoredPicture()
{
    if (!m_oFilter || m_oFilter->bmp.width() < 1)
        return false;
    m_bmpWave = m_oFilter->bmp.convertToFormat(QImage::Format_BGR888);
    SetWaveLayerPicture(m_bmpWave);
    return true;
}

void TAudioLayoutDialog::SetWaveLayerPicture(const QImage& picture)
{
    // Only the bitmap changes; the layer's rectangle, and with it the size in edtW and edtH, stays
    // as it was.
    enFrame->LayerBitmap(m_lyrWave) = picture;
    enFrame->Update();
}

void TAudioLayoutDialog::FitView()
{
    enFrame->Fit();
}

// ---- The picture job

TAudioLayoutDialog::TPictureStart TAudioLayoutDialog::MakePicture()
{
    // The flag stays set for the whole run: when no job starts it is cleared here, else JobEnded
    // does so after a failure and DrawWave after a success.
    m_bApplyingFilter = true;
    const int width = edtW->text().toInt();
    const int height = edtH->text().toInt();
    // toInt gives 0 for an empty box, so a size not yet filled in ends here. NotStarted changes
    // nothing the user sees, while Refused means the job itself declined and its reason is in
    // lblInfo.
    if (m_bBusy || !CanMakePicture() || width <= 0 || height <= 0 || m_Job->IsRunning()) {
        m_bApplyingFilter = false;
        return TPictureStart::NotStarted;
    }
    if (!m_Job->Start(m_oSource->FilePath(), QString(), GetParams())) {
        m_bApplyingFilter = false;
        m_PictureFailed = true;
        lblInfo->setText(m_Job->ErrorText());
        return TPictureStart::Refused;
    }
    m_PictureFailed = false;
    // Start comes first, so a refused job never disables the controls.
    SetJobControlsEnabled(false);
    PlaceProcessingPanel();
    pnlProcessing->raise();
    pnlProcessing->show();
    return TPictureStart::Started;
}

void TAudioLayoutDialog::PlaceProcessingPanel()
{
    // The panel covers the groups that could start another job.
    QRect covered;
    // Uniting with the empty starting rectangle gives the first group's own, so the result is the
    // smallest rectangle around the groups in m_jobGroups.
    for (QGroupBox* group : m_jobGroups)
        covered = covered.united(group->geometry());
    pnlProcessing->setGeometry(covered);
}

void TAudioLayoutDialog::SetJobControlsEnabled(bool enabled)
{
    btnOK->setEnabled(enabled);
    btnClose->setEnabled(enabled);
    for (QGroupBox* group : m_jobGroups)
        group->setEnabled(enabled);
    if (enabled)
        pnlProcessing->hide();
}

void TAudioLayoutDialog::JobEnded(bool failed)
{
    // The controls are still disabled at this point; DrawWave enables them once it has tried to
    // read the picture.
    if (!failed) {
        tmrDrawWave->start();
        return;
    }
    // The last picture stays; the user learns why no new one came.
    m_PictureFailed = true;
    lblInfo->setText(m_Job->ErrorText());
    SetJobControlsEnabled(true);
    m_bApplyingFilter = false;
}

void TAudioLayoutDialog::DrawWave()
{
    // Stopped first, so one finished job is drawn once. DrawWave is reached from the timer and
    // from btnOKClick, and m_bDrawingWave turns away a second entry while the first is still at
    // work.
    tmrDrawWave->stop();
    if (!m_bDrawingWave) {
        m_bDrawingWave = true;
        QImage picture;
        if (m_Job->ReadPicture(picture)) {
            // m_bmpWave is replaced before PictureMade is called, so the new picture can already
            // be found there.
            m_bmpWave = picture;
            PictureMade();
            SetWaveLayerPicture(m_bmpWave);
            enFrame->Fit();
        } else {
            m_PictureFailed = true;
            lblInfo->setText(QStringLiteral("The picture made by FFmpeg could not be read"));
        }
        SetJobControlsEnabled(true);
        m_bDrawingWave = false;
    }
    m_bApplyingFilter = false;
}

void TAudioLayoutDialog::btnOKClick()
{
    m_Param2.iCanvasWidth = enFrame->CanvasSize().width();
    m_Param2.iCanvasHeight = enFrame->CanvasSize().height();
    m_Param2.iCanvasColor = bkClr->Color();
    m_Param2.iCursorColor = pnlCursorColor->Color();
    m_Param2.Interpolation = cmbFlags->currentText();
    m_Param2.Scope = rbFrame->isChecked() ? QStringLiteral("Frame") : QStringLiteral("Stream");
    const QRect wave = enFrame->Layer(m_lyrWave).Rect;
    // A moved box keeps its picture; only a changed size calls for a new one.
    if (wave.size() != ToQRect(m_Param2.rAudio).size()) {
        // The stored picture must have the size the layout gives it.
        const TPictureStart start = MakePicture();
        if (start == TPictureStart::Refused)
            return;
        if (start == TPictureStart::Started) {
            // Waits for the job without freezing the window. JobEnded was connected to the same
            // signal in the constructor and so runs before quit; after a success the timer is then
            // active, and DrawWave is called at once instead of 50 ms later. btnClose is disabled
            // meanwhile, but Escape still reaches reject, which sets m_Closing.
            QEventLoop loop;
            connect(m_Job.get(), &TAudioPictureJob::ended, &loop, &QEventLoop::quit);
            loop.exec();
            if (tmrDrawWave->isActive())
                DrawWave();
            // No picture, or the dialog was closed meanwhile: nothing is handed back.
            if (m_PictureFailed || m_Closing)
                return;
        }
    }
    // Written only on the way to accept. After an early return the old rectangle is still here, so
    // the next OK sees the size difference again.
    m_Param2.rAudio = ToTRect(enFrame->Layer(m_lyrWave).Rect);
    m_Param2.rVideo = ToTRect(enFrame->Layer(m_lyrVideo).Rect);
    accept();
}

void TAudioLayoutDialog::reject()
{
    // Closing during a job stops it; the job's worker is joined when the dialog goes.
    m_Closing = true;
    m_Job->Abort();
    QDialog::reject();
}

// ---- Layout editing

void TAudioLayoutDialog::LayerNotify(int layer, TLayerEvent event)
{
    if (layer != m_lyrVideo && layer != m_lyrWave)
        return;
    if (event == leResized) {
        // Even heights, as the encoders' chroma planes want.
        QRect& rect = enFrame->Layer(layer).Rect;
        // Done when the resize ends, not during it. A height of 241 becomes 242, and a box that
        // touched the bottom edge is moved up by one. The texts are updated below, so they show
        // the corrected values.
        if (rect.height() % 2 != 0) {
            rect.setHeight(rect.height() + 1);
            KeepInside(rect, enFrame->CanvasSize());
            enFrame->Update();
        }
    }
    if (event == leMoving || event == leMoved || event == leResizing || event == leResized)
        UpdateLayerTexts();
}

void TAudioLayoutDialog::FillCanvas(int width, int height)
{
    // A new picture replaces the whole canvas, size and colour; the layers are left for the caller
    // to fit.
    enFrame->SetPicture(Filled(width, height, bkClr->Color()));
}

void TAudioLayoutDialog::btnSetCanvasClick()
{
    const QString text = edtCanvasWH->text().trimmed().toLower();
    if (text.isEmpty()) {
        ShowMessage(QStringLiteral("Please enter a valid dimension (WxH)!"));
        return;
    }
    // Splitting at the first "x" leaves "360x2" as the height of "640x360x2", which WholeNumber
    // then refuses.
    const auto parts = SplitSize(text);
    if (!parts) {
        ShowMessage(QStringLiteral("Please use the format WxH"));
        return;
    }
    const std::optional<int> width = WholeNumber(parts->first);
    const std::optional<int> height = WholeNumber(parts->second);
    // A negative side is refused as zero is.
    if (!width || !height || *width <= 0 || *height <= 0) {
        ShowMessage(QStringLiteral("Please enter a valid dimension (WxH) that greater than zero!"));
        return;
    }
    if (*width > kMaxCanvasSide || *height > kMaxCanvasSide) {
        ShowMessage(QStringLiteral("Dimension larger than 5,000 isn't allowed because most players would not be able "
                                   "to support it!"));
        return;
    }
    if (*width % 2 != 0 || *height % 2 != 0) {
        ShowMessage(QStringLiteral("Width and Height must be an even number"));
        return;
    }
    // The order matters: the layers are fitted to the size the view reports, so the new canvas has
    // to be in place first, and Fit comes last to bring all of it into sight.
    FillCanvas(*width, *height);
    FitLayersIntoCanvas();
    enFrame->Update();
    enFrame->Fit();
}

void TAudioLayoutDialog::FitLayersIntoCanvas()
{
    const QSize canvas = enFrame->CanvasSize();
    const int cw = canvas.width();
    const int ch = canvas.height();
    QRect& wave = enFrame->Layer(m_lyrWave).Rect;
    // A wave too large in either direction takes the whole canvas, its shape not kept; a smaller
    // one is only moved.
    if (wave.width() > cw || wave.height() > ch)
        wave = QRect(0, 0, cw, ch);
    QRect& video = enFrame->Layer(m_lyrVideo).Rect;
    if (video.width() > cw || video.height() > ch) {
        // The frame's own ratio is used, not the box's. For a 1920 x 1080 frame a 640 x 640 canvas
        // gives 640 x 360; on 640 x 180 that height is too much, so the height is 180 and the
        // width 320.
        const double ratio = double(m_frame.width()) / m_frame.height();
        int width = cw;
        int height = int(RoundHalfEven(cw / ratio));
        if (height > ch) {
            height = ch;
            width = int(RoundHalfEven(ch * ratio));
        }
        // A very long or narrow frame can round to 0 on one side, so each is at least 1.
        video = QRect(0, 0, std::max(width, 1), std::max(height, 1));
    }
    KeepInside(wave, canvas);
    KeepInside(video, canvas);
    UpdateLayerTexts();
}

void TAudioLayoutDialog::ApplyVideoSize()
{
    const QString text = edtVideoWH->text().trimmed().toLower();
    if (text.isEmpty()) {
        ShowMessage(QStringLiteral("You must enter a WxH value"));
        return;
    }
    const auto parts = SplitSize(text);
    // Without an "x" both sides are nullopt, so the malformed texts share one message.
    const std::optional<int> width = parts ? WholeNumber(parts->first) : std::nullopt;
    const std::optional<int> height = parts ? WholeNumber(parts->second) : std::nullopt;
    if (!width || !height) {
        ShowMessage(QStringLiteral("You dimension must be WxH format"));
        return;
    }
    // Negative sizes are as small as any.
    if (*width <= 50 || *height <= 50) {
        // 50 itself is refused, so with the even-number test below the smallest side is 52.
        ShowMessage(QStringLiteral("You dimension is too small"));
        return;
    }
    const QSize canvas = enFrame->CanvasSize();
    // This is also what KeepInside needs: a box no larger than the canvas.
    if (*width > canvas.width() || *height > canvas.height()) {
        ShowMessage(QStringLiteral("Your dimension cannot be larger than your canvas!"));
        return;
    }
    if (*width % 2 != 0 || *height % 2 != 0) {
        ShowMessage(QStringLiteral("Width and Height must be an even number!"));
        return;
    }
    lblVideoRatio->setText(RatioText(*width, *height));
    // The typed size is taken as it is, even with another ratio than the frame's; lblVideoRatio
    // shows what results.
    QRect& video = enFrame->Layer(m_lyrVideo).Rect;
    video.setSize(QSize(*width, *height));
    // Kept inside the canvas, as a mouse resize would be.
    KeepInside(video, canvas);
    edtVideoXY->setText(PositionText(video.topLeft()));
    enFrame->Update();
}

// ---- Colours, cursor, view

void TAudioLayoutDialog::ColorCursorLine(uint32_t color)
{
    QPalette palette = pnlCursor->palette();
    palette.setColor(QPalette::Window, ToQColor(color));
    pnlCursor->setPalette(palette);
}

void TAudioLayoutDialog::BackgroundChosen()
{
    const QSize canvas = enFrame->CanvasSize();
    FillCanvas(canvas.width(), canvas.height());
    enFrame->Update();
}

void TAudioLayoutDialog::ShowMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kNodewickTitle), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TAudioLayoutDialog::PlaceCursor()
{
    // Half way across and full height. A resize thus puts the line back in the middle, until the
    // player's next position moves it during a press.
    pnlCursor->setGeometry(enFrame->width() / 2, 0, 2, enFrame->height());
}

void TAudioLayoutDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    PlaceCursor();
}

bool TAudioLayoutDialog::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    auto* group = qobject_cast<QGroupBox*>(watched);
    if ((type == QEvent::Resize || type == QEvent::Move) && group && m_jobGroups.contains(group)) {
        // The groups take their places when the dialog is first laid out, after a job may have
        // started.
        PlaceProcessingPanel();
    } else if (watched == enFrame) {
        // m_mouseDown is what lets the player's position move the cursor line.
        if (type == QEvent::MouseButtonPress)
            m_mouseDown = true;
        else if (type == QEvent::MouseButtonRelease)
            m_mouseDown = false;
        else if (type == QEvent::Resize) {
            // The whole canvas stays in sight as the dialog is resized or first shown.
            PlaceCursor();
            enFrame->Fit();
        }
    } else if (type == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Auto-repeat is skipped, so holding Enter acts once, on its release.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat()) {
            if (watched == edtVideoWH)
                ApplyVideoSize();
            else if (watched == edtW || watched == edtH)
                MakePicture();
        }
    }
    // None of these events is consumed here; the watched widget gets them as well.
    return QDialog::eventFilter(watched, event);
}
