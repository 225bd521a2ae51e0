#pragma once
// The execution dialog: a frameless box over the main window that runs the diagram a moment after
// it is shown, says which source and output it works on, plays a busy animation, moves its bar
// and closes itself when the run ends. Cancel, or closing it, stops the run.

#include "TDiagramExecution.h"

#include <QDialog>
#include <QTimer>

class QLabel;
class QProgressBar;
class QPushButton;

// A ring of dots turning while a run lasts, painted from a 50 ms timer.
class TBusyAnimation : public QWidget {
    Q_OBJECT
public:
    explicit TBusyAnimation(QWidget* parent = nullptr);
    void Start();
    void Stop();
    // How often it was painted: the tests see it move while a job runs.
    int PaintCount() const { return m_Paints; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer m_Timer;
    int m_Step = 0;
    int m_Paints = 0;
};

class TdlgExecuteDiagram : public QDialog {
    Q_OBJECT
public:
    explicit TdlgExecuteDiagram(QWidget* owner);
    ~TdlgExecuteDiagram() override;

    void SetParams(const TIntList* oSources, const QString& ProjectName, const QString& FolderPath,
                   const TProject* oAllSources);
    TDiagramExecution& Execution() { return m_Execution; }

    QLabel* lblHeader;
    QLabel* lblInfo;
    QPushButton* btnCancel;
    TBusyAnimation* aniBusy;
    QProgressBar* pbStatus;
    QTimer tmrExecute;

public slots:
    void btnCancelClick();
    // Every way of closing ends here: a running job is stopped and the programs this run started
    // are ended before the dialog goes.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void tmrExecuteTimer();
    void FormCloseQuery();

    TDiagramExecution m_Execution;
    bool m_Started = false;  // one run per dialog
};
