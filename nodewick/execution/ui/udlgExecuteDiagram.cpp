/*
 * Shows a modal window and runs one diagram execution from it. Showing the window starts a short
 * single-shot timer, whose slot calls Run directly and accepts the dialog once Run returns.
 * Meanwhile the execution's signals feed the labels and the bar, and its callbacks open further
 * windows on top. SetParams has to come before the dialog is shown, as the timer starts the run
 * without asking again. Accepting, rejecting and closing all pass through done, which stops what
 * is still running.
 */
#include "udlgExecuteDiagram.h"

#include "udlgCreateTitle.h"

#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>

#include <algorithm>

#include <cmath>

namespace {
// Both the number of dots and the steps in a turn: at 50 ms a step, one turn takes 600 ms.
const int kDots = 12;
}

TBusyAnimation::TBusyAnimation(QWidget* parent) : QWidget(parent)
{
    m_Timer.setInterval(50);
    connect(&m_Timer, &QTimer::timeout, this, [this] {
        m_Step = (m_Step + 1) % kDots;
        update();
    });
}

void TBusyAnimation::Start()
{
    m_Timer.start();
}

void TBusyAnimation::Stop()
{
    m_Timer.stop();
}

void TBusyAnimation::paintEvent(QPaintEvent*)
{
    ++m_Paints;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shorter side sets the size: in the dialog's 586 x 100 area the ring's radius is 35 and a
    // dot's is 6.3, so the dots reach 41.3 from the centre and stay inside the 50 available.
    const double radius = std::min(width(), height()) * 0.35;
    const double dot = std::max(2.0, radius * 0.18);
    const QPointF centre(width() / 2.0, height() / 2.0);
    for (int i = 0; i < kDots; ++i) {
        // The dot of the current step is the brightest; the ones behind it fade.
        const int age = (m_Step - i + kDots) % kDots;
        QColor colour(0x3A, 0x8E, 0xE6);
        // With m_Step 2, dot 1 has age 1 and alpha 0.92, while dot 3, just ahead, has age 11 and
        // alpha 0.08. When the timer is idle, all dots are equally faint.
        colour.setAlphaF(m_Timer.isActive() ? 1.0 - age / double(kDots) : 0.25);
        const double angle = 2 * M_PI * i / kDots;
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(centre + QPointF(std::cos(angle) * radius, std::sin(angle) * radius), dot, dot);
    }
}

TdlgExecuteDiagram::TdlgExecuteDiagram(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName("dlgExecuteDiagram");
    setModal(true);
    // The children are placed by fixed coordinates without a layout, so the size must not change.
    setFixedSize(618, 238);
    setAutoFillBackground(true);

    lblHeader = new QLabel("Please wait while your diagram is executing its data flow...", this);
    lblHeader->setObjectName("lblHeader");
    QFont bold = lblHeader->font();
    bold.setBold(true);
    lblHeader->setFont(bold);
    lblHeader->setWordWrap(true);
    lblHeader->setGeometry(16, 12, 586, 40);

    lblInfo = new QLabel("...", this);
    lblInfo->setObjectName("lblInfo");
    // Two lines: a step may name its output on the first and its stage on the second.
    lblInfo->setGeometry(16, 52, 586, 34);

    aniBusy = new TBusyAnimation(this);
    aniBusy->setObjectName("aniBusy");
    aniBusy->setGeometry(16, 84, 586, 100);

    pbStatus = new QProgressBar(this);
    pbStatus->setObjectName("pbStatus");
    pbStatus->setGeometry(16, 184, 586, 14);
    pbStatus->setRange(0, 100);
    pbStatus->setValue(0);
    pbStatus->setTextVisible(false);

    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(527, 204, 75, 26);
    btnCancel->setEnabled(false);
    connect(btnCancel, &QPushButton::clicked, this, &TdlgExecuteDiagram::btnCancelClick);

    // The delay lets the event loop show and paint the window before Run takes over the slot.
    tmrExecute.setSingleShot(true);
    tmrExecute.setInterval(100);
    connect(&tmrExecute, &QTimer::timeout, this, &TdlgExecuteDiagram::tmrExecuteTimer);

    connect(&m_Execution, &TDiagramExecution::HeaderChanged, lblHeader, &QLabel::setText);
    connect(&m_Execution, &TDiagramExecution::InfoChanged, lblInfo, &QLabel::setText);
    connect(&m_Execution, &TDiagramExecution::PositionChanged, pbStatus, &QProgressBar::setValue);
    // A concatenation's title cards become videos in the title window, shown over this one.
    m_Execution.SetTitleVideoMaker([this](TTitleVideos& titles, double frameRate, bool audio) {
        // exec returns when the title window is closed, so the execution waits here. The titles go
        // in by pointer, and the window works on the execution's own list.
        TdlgCreateTitle dialog(this);
        dialog.SetParams(&titles, frameRate, audio);
        dialog.exec();
    });
    m_Execution.Runner().SetMessageHandler([this](const QString& text) {
        QMessageBox box(QMessageBox::Critical, windowTitle(), text, QMessageBox::Ok, this);
        box.exec();
    });
}

TdlgExecuteDiagram::~TdlgExecuteDiagram() = default;

void TdlgExecuteDiagram::SetParams(const TIntList* oSources, const QString& ProjectName, const QString& FolderPath,
                                   const TProject* oAllSources)
{
    m_Execution.SetParams(oSources, ProjectName, FolderPath, oAllSources);
}

void TdlgExecuteDiagram::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example on restoring a minimised
    // window, and must not move the dialog or start the timer again.
    if (!event->spontaneous())
        FormShow();
}

void TdlgExecuteDiagram::FormShow()
{
    if (QWidget* owner = parentWidget()) {
        // Centres the dialog on the owner's top-level window. An owner at 100, 100 sized 1000 x
        // 800 has its centre at 599, 499; less this dialog's 308, 118, the position is 291, 381.
        const QRect frame = owner->window()->geometry();
        move(frame.center() - rect().center());
    }
    if (!m_Started)
        tmrExecute.start();
}

void TdlgExecuteDiagram::tmrExecuteTimer()
{
    tmrExecute.stop();
    if (m_Started)
        return;
    // Set before Run, so that a show or timer event handled during the run cannot start a second
    // one.
    m_Started = true;
    btnCancel->setEnabled(true);
    aniBusy->Start();
    m_Execution.Run();
    aniBusy->Stop();
    btnCancel->setEnabled(false);
    // Reached after a cancelled run too, since the Cancel button does not close the dialog itself;
    // the result is then Accepted as well.
    accept();
}

void TdlgExecuteDiagram::btnCancelClick()
{
    // One request is enough; the dialog stays open until Run returns.
    btnCancel->setEnabled(false);
    lblInfo->setText("Stopping...");
    m_Execution.Cancel();
}

void TdlgExecuteDiagram::FormCloseQuery()
{
    if (m_Execution.Running())
        m_Execution.Cancel();
    m_Execution.EndOwnFFmpegProcesses();
}

void TdlgExecuteDiagram::done(int result)
{
    // Closing within the first 100 ms keeps the run from starting at all.
    tmrExecute.stop();
    // Comes before the base call, which hides the dialog and ends exec, after which the owner may
    // destroy it along with m_Execution.
    FormCloseQuery();
    QDialog::done(result);
}
