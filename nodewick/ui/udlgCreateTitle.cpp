/*
 * Encodes title cards to short videos while a modal busy window is shown. The constructor empties
 * the work folder, SetParams writes the pictures and queues the tasks, and showing the window
 * starts a timer that launches the encoder. Its notices count the tasks down until a second timer
 * removes the pictures and ends the dialog. SetParams must therefore run before the window is
 * shown.
 */
#include "udlgCreateTitle.h"

#include "uCommonLibs.h"
#include "uNumberText.h"
#include "uTitleVideo.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

TdlgCreateTitle::TdlgCreateTitle(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint)
{
    setFixedSize(600, 194);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The busy picture: a bar that runs without a known end.
    pbBusy = new QProgressBar(this);
    pbBusy->setRange(0, 0);
    pbBusy->setTextVisible(false);
    // Leaves 194 - 177 = 17 pixels for the label.
    pbBusy->setFixedSize(600, 177);
    layout->addWidget(pbBusy);
    Label1 = new QLabel(QStringLiteral("Creating Title Videos..."), this);
    Label1->setAlignment(Qt::AlignCenter);
    layout->addWidget(Label1);

    tmrCreateTitles.setInterval(1000);
    tmrClose.setInterval(1000);
    // Both timers repeat by default, so each handler stops its own timer first.
    connect(&tmrCreateTitles, &QTimer::timeout, this, &TdlgCreateTitle::tmrCreateTitlesTimer);
    connect(&tmrClose, &QTimer::timeout, this, &TdlgCreateTitle::tmrCloseTimer);
    connect(&FFEncoder1, &TFFTranscoder::Terminated, this, &TdlgCreateTitle::FFEncoder1Terminate);

    m_TempFolder = TitleWorkFolder();
    m_TaskCount = 0;
    QStringList files;
    GetFolderFileList(m_TempFolder, files, false);
    for (const QString& file : files)
        if (RegularFileExists(file))
            DeleteFile(file);
}

TdlgCreateTitle::~TdlgCreateTitle()
{
    // Stops the encoder and waits for its worker before the members are destroyed.
    FFEncoder1.Abort();
    FFEncoder1.Wait();
}

void TdlgCreateTitle::SetParams(TTitleVideos* oTitles, double FrameRate, bool IncludeAudio)
{
    m_oTitles = oTitles;
    const QString rate = DecimalText(FrameRate, 2);
    const QString audio = JoinPath(GetApplicationFolder(), QStringLiteral("audio.wav"));
    for (int i = 0; i < m_oTitles->Count(); ++i) {
        TTitleVideo* card = m_oTitles->GetTitleVideo(i);
        const QString png = JoinPath(m_TempFolder, QStringLiteral("%1.png").arg(i));
        card->Path = JoinPath(m_TempFolder, QStringLiteral("%1.mp4").arg(i));
        // Remembered so that tmrCloseTimer can delete it; that checks for the file first, so a
        // picture that was not written does no harm.
        m_Images << png;
        if (RegularFileExists(png))
            DeleteFile(png);
        card->bmp().save(png, "PNG");
        const QString duration = QString::number(card->Duration());
        // These options apply to the input: the single picture loops without end and -t cuts it at
        // the card's duration. The same -t on the output also limits the sound.
        const int task = FFEncoder1.AddTask(png, QStringLiteral("-stream_loop -1 -t ") + duration);
        if (task < 0)
            continue;
        QString options;
        // Without audio.wav the task keeps the picture as its only input.
        if (IncludeAudio) {
            if (RegularFileExists(audio))
                FFEncoder1.AddInput(task, audio, QString());
            options = QStringLiteral("-c:v h264 -c:a aac -r %1 -t %2").arg(rate, duration);
        } else {
            options = QStringLiteral("-c:v h264 -r %1 -t %2").arg(rate, duration);
        }
        // Only tasks that got an output are counted, as FFEncoder1Terminate relies on one notice
        // for each.
        if (FFEncoder1.SetOutput(task, card->Path, options))
            ++m_TaskCount;
        else
            FFEncoder1.RemoveTask(task);  // a task without an output would still report an end
    }
}

// Escape and close requests arrive here and are dropped; tmrCloseTimer calls done directly, which
// does not pass through reject.
void TdlgCreateTitle::reject() {}

void TdlgCreateTitle::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    // The timer needs the dialog's event loop, so encoding begins about a second after the window
    // appears.
    tmrCreateTitles.start();
}

void TdlgCreateTitle::tmrCreateTitlesTimer()
{
    tmrCreateTitles.stop();
    // With nothing queued no end-of-run notice would come, and the caller would wait for ever.
    if (FFEncoder1.TaskCount() == 0 || !FFEncoder1.Start(1))
        tmrClose.start();
}

// One notice per task and one more for the whole run: the tasks' notices count m_TaskCount down,
// and the run's, which finds it at zero, closes the window.
void TdlgCreateTitle::FFEncoder1Terminate(const TFFTerminate&)
{
    // With three tasks, the first three notices take the count to 0 and the fourth starts the
    // closing timer.
    if (m_TaskCount > 0)
        --m_TaskCount;
    else
        tmrClose.start();
}

void TdlgCreateTitle::tmrCloseTimer()
{
    tmrClose.stop();
    // Only the pictures go; the videos stay in the folder for the concatenation.
    for (const QString& png : m_Images)
        if (RegularFileExists(png))
            DeleteFile(png);
    done(QDialog::Accepted);
}
