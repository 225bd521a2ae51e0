#pragma once
// The "Replace audio" node's dialog: the waveform of the source's own sound above the waveform of
// a chosen replacement, drawn on the source's time scale, both playable so the examiner can
// compare them, or "Silence". On OK the node keeps the fixed output options and the replacement's
// path (nothing for silence); the "Same As Source" output then takes that file as second input.
//
// The pictures are made by FFmpeg (showwavespic) through TAudioPictureJob; they are read and put
// on screen in tmrDrawWaves' tick on the main thread. Two players play the tracks in step; the
// one not listened to has volume 0 rather than being paused.

#include "uNodeDialogs.h"

#include <QDialog>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTimer;
class QToolButton;
class TAudioPictureJob;
class TFilterInfo;
class TMediaPlayer;
class TPictureView;
class TSourceFile;

class TdlgReplaceAudio : public QDialog, public IReplaceAudioDialog {
    Q_OBJECT
public:
    explicit TdlgReplaceAudio(QWidget* parent = nullptr);
    ~TdlgReplaceAudio() override;

    // IReplaceAudioDialog
    QDialog* Dialog() override { return this; }
    void LoadFile(TSourceFile* oSource, TFilterInfo* oFilter) override;
    QString GetParams() override;
    QCheckBox* chkSilence() override { return m_chkSilence; }
    QString ReplaceFile() override { return m_ReplaceFile; }

    // Loads a replacement ("Browse..." and drops); ignored without a message when the file
    // cannot be opened or has no sound.
    void LoadReplacement(const QString& file);
    // Files dropped on Wave2: the first is taken while "Browse..." is enabled.
    void Wave2DragDrop(const QStringList& files);

    QLabel* lblCaption = nullptr;
    QWidget* Panel1 = nullptr;
    TPictureView* Wave1 = nullptr;
    TPictureView* Wave2 = nullptr;
    QWidget* pnlCursor = nullptr;
    QWidget* Panel2 = nullptr;
    QToolButton* tbbPlay = nullptr;
    QRadioButton* optOriginal = nullptr;
    QRadioButton* optReplaced = nullptr;
    QCheckBox* m_chkSilence = nullptr;
    QPushButton* btnBrowse = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnClose = nullptr;
    QTimer* tmrDrawWaves = nullptr;
    QTimer* m_tmrPosition = nullptr;

    // For the tests: the job, the players, the pictures as FFmpeg made them (before resampling,
    // the replacement's after its crop or padding), the texts written on them.
    TAudioPictureJob& Job() { return *m_Job; }
    TMediaPlayer& FFPlayer() { return *m_FFPlayer; }
    TMediaPlayer& FFPlayer1() { return *m_FFPlayer1; }
    const QImage& Wave1Made() const { return m_Wave1Made; }
    const QImage& Wave2Made() const { return m_Wave2Made; }
    const QImage& Wave2Prepared() const { return m_Wave2Prepared; }
    QString Wave1Text() const { return m_Wave1Text; }
    QString Wave2Text() const { return m_Wave2Text; }
    // The last picture job's input options and filter text.
    QString LastInputOptions() const { return m_LastInputOptions; }
    QString LastFilterText() const { return m_LastFilterText; }
    bool PlayShowsPause() const { return m_PlayShowsPause; }
    int Wave1Width() const { return Wave1_Width; }
    int64_t Wave1ShortDur() const { return Wave1_ShortDur; }

    // The showwavespic text of a picture of w x h for a sound of that many channels.
    static QString WaveFilterText(int w, int h, int channels);

public slots:
    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TAudioValues {
        int AudioStreamIndex = -1;
        int VideoStreamIndex = -1;
        int64_t DurationUs = 0;
        int Channels = 0;
        int64_t BitRate = 0;
        int64_t SampleRate = 0;
    };
    static bool ReadAudioValues(const QString& file, TAudioValues& values);

    void BuildForm();
    void PlaceWaves();
    bool MakeWavePicture(const QString& file, const QString& inputOptions, int w, int h, int channels);
    void SetJobButtonsEnabled(bool enabled);
    void JobEnded(bool failed);
    void DrawWaves();
    void ShowWave1();
    void ShowWave2();
    void ShowNoAudio();
    void SetPlaySymbol(bool pause);
    void SetVolumes();
    void PlayerState(bool replacement, int state);
    void MoveCursor(int64_t positionUs);
    void SeekTo(int x);
    void btnBrowseClick();
    void btnOKClick();
    void chkSilenceClick();

    TSourceFile* m_oSource = nullptr;
    TFilterInfo* m_oFilter = nullptr;
    std::unique_ptr<TAudioPictureJob> m_Job;
    std::unique_ptr<TMediaPlayer> m_FFPlayer;
    std::unique_ptr<TMediaPlayer> m_FFPlayer1;
    int m_GetWave = 0;
    bool m_bBusy = false;
    bool m_bDrawingWave = false;
    bool m_Closing = false;
    bool m_mouseDown = false;
    bool m_PlayShowsPause = false;
    double m_pixel2duration = 0;
    QString m_ReplaceFile;
    QString m_LastInputOptions;
    QString m_LastFilterText;

    int64_t Wave1_Duration = 0;
    int Wave1_Channels = 0;
    int64_t Wave1_BitDepth = 0;
    int64_t Wave1_SampleRate = 0;
    int Wave1_Width = 0, Wave1_Height = 0;
    int64_t Wave1_ShortDur = 0;
    int Wave1_AudioStreamIndex = -1;
    int Wave1_VideoStreamIndex = 0;
    int64_t Wave2_Duration = 0;
    int Wave2_Channels = 0;
    int64_t Wave2_BitDepth = 0;
    int64_t Wave2_SampleRate = 0;
    int Wave2_Width = 0, Wave2_Height = 0;
    int64_t Wave2_ShortDur = 0;
    int Wave2_AudioStreamIndex = -1;

    QImage m_Wave1Made, m_Wave2Made, m_Wave2Prepared;
    bool m_Wave1NoAudio = false;
    QString m_Wave1Text, m_Wave2Text;
};
