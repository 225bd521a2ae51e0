#pragma once
// TdlgCreateTitle: the small busy window that turns every title card of a concatenation into a
// short H.264 MP4 in the title folder before the concatenation runs. The caller creates it, calls
// SetParams, shows it modally (it closes by itself when the videos are made) and frees it.
// The videos are encoded on the transcoder's worker thread, so the window stays responsive.

#include "uFFTranscoder.h"

#include <QDialog>
#include <QStringList>
#include <QTimer>

class QLabel;
class QProgressBar;
class TTitleVideos;

class TdlgCreateTitle : public QDialog {
    Q_OBJECT
public:
    // Empties the title folder of its files.
    explicit TdlgCreateTitle(QWidget* owner = nullptr);
    ~TdlgCreateTitle() override;

    // Writes each card's bitmap (as last rendered) as i.png into the title folder, sets the
    // card's Path to i.mp4 there and queues its encode. oTitles is not owned and must outlive the
    // window's run.
    void SetParams(TTitleVideos* oTitles, double FrameRate, bool IncludeAudio);

    const QString& TempFolder() const { return m_TempFolder; }

    QProgressBar* pbBusy;
    QLabel* Label1;
    QTimer tmrCreateTitles;
    QTimer tmrClose;

public slots:
    // The window closes only by itself, once the videos are made.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void tmrCreateTitlesTimer();
    void tmrCloseTimer();
    void FFEncoder1Terminate(const TFFTerminate& result);

    QString m_TempFolder;
    QStringList m_Images;
    TTitleVideos* m_oTitles = nullptr;
    int m_TaskCount = 0;
    TFFTranscoder FFEncoder1;
};
