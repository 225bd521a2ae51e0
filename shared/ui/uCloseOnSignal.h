#pragma once
// SIGTERM and SIGINT end a program as its user would: its main window is asked to close (so it
// saves what it keeps, finishes a recording), then the application ends.

#include <QObject>
#include <QPointer>

class QSocketNotifier;
class QWidget;

class TCloseOnSignal : public QObject {
public:
    // Installs the handlers for as long as the object lives; one object per process.
    explicit TCloseOnSignal(QWidget* mainWindow);
    ~TCloseOnSignal() override;

private:
    void OnSignal();

    QPointer<QWidget> m_mainWindow;
    QSocketNotifier* m_notifier = nullptr;
};
