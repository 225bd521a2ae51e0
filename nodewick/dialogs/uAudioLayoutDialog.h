#pragma once
// The layout editor of the audio picture dialogs (waveform, spectrum): the output video's canvas
// in a picture view with the source's frame and the sound's picture as two movable, resizable
// layers, the groups that edit the canvas, the positions, the video size, the scaler, the cursor
// colour and the scope, the picture job that has FFmpeg draw the sound's picture, and the player
// that gives the source's duration and moves the cursor line.
//
// To derive a dialog: build the picture's own group (edtW and edtH belong in it) and hand it to
// SetPictureGroup in the constructor; implement GetParams (the picture's filter text),
// CanMakePicture and PictureMade; in SetParams call LoadLayout, read the node's filter text with
// m_bBusy held, call ShowLayout and OpenPlayer (before, when it needs AudioChannels), then either ShowStoredPicture or MakePicture, and
// FitView. Everything a picture job starts (tick boxes, sliders, Enter in a size box) calls
// MakePicture; OK waits for a new picture when the picture layer was resized.
//
// The spectrum dialog derives the same way: its constructor sets Wave_Duration to 0 and makes
// edtH editable, PictureMade draws its frequency scale onto m_bmpWave, GetInternal returns its
// duration text. A dialog that only needs the sound's picture (replace audio) uses
// TAudioPictureJob alone.

#include "uCommonVars.h"
#include "uNodeDialogs.h"
#include "uPictureView.h"

#include <QDialog>
#include <QFrame>
#include <QImage>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class TAudioPictureJob;
class TColorButton;
class TFilterInfo;
class TMediaPlayer;
class TSourceFile;

class TAudioLayoutDialog : public QDialog, public IAudioPictureDialog {
    Q_OBJECT
public:
    explicit TAudioLayoutDialog(QWidget* parent = nullptr);
    ~TAudioLayoutDialog() override;

    QDialog* Dialog() override { return this; }
    // The layout as collected by OK.
    QString GetParams2() override;
    QString GetInternal() override { return {}; }
    int64_t Duration() override { return Wave_Duration; }
    uint32_t CursorColor() override;
    const QImage& bmpWave() override { return m_bmpWave; }

    // Whether the picture can be made now (channels chosen and the like); the size boxes and
    // m_bBusy are checked by MakePicture itself.
    virtual bool CanMakePicture() const { return true; }

    TPictureView* enFrame = nullptr;
    QWidget* pnlCursor = nullptr;
    QLabel* lblHeader = nullptr;
    QLabel* lblInfo = nullptr;
    QLabel* lblNote = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnClose = nullptr;
    // The picture's size, always the picture layer's; the derived dialog places them.
    QLineEdit* edtW = nullptr;
    QLineEdit* edtH = nullptr;
    QGroupBox* gbAdditional = nullptr;
    TColorButton* pnlCursorColor = nullptr;
    QRadioButton* rbStream = nullptr;
    QRadioButton* rbFrame = nullptr;
    QGroupBox* gbPad = nullptr;
    QLineEdit* edtCanvasWH = nullptr;
    QPushButton* btnSetCanvas = nullptr;
    TColorButton* bkClr = nullptr;
    QGroupBox* gbOverlay = nullptr;
    QLineEdit* edtVideoXY = nullptr;
    QLineEdit* edtWaveXY = nullptr;
    QGroupBox* gbScale = nullptr;
    QLineEdit* edtVideoWH = nullptr;
    QLabel* lblVideoRatio = nullptr;
    QLabel* lblVideoWH = nullptr;
    QComboBox* cmbFlags = nullptr;
    QFrame* pnlProcessing = nullptr;
    QTimer* tmrDrawWave = nullptr;

    TAudioPictureJob& Job() { return *m_Job; }
    // The player that reports the source's duration and moves the cursor line.
    TMediaPlayer& Player() { return *m_FFPlayer; }
    const TAudioParam2& Param2() const { return m_Param2; }
    int WaveLayer() const { return m_lyrWave; }
    int VideoLayer() const { return m_lyrVideo; }

    // The "Set" button of the canvas and Enter in the video size box, with their messages.
    void btnSetCanvasClick();
    void ApplyVideoSize();

public slots:
    void reject() override;

protected:
    enum class TPictureStart { NotStarted, Refused, Started };

    // The derived dialog's picture group, first in the row of groups; it is disabled and covered
    // while a picture is made, as "Additional values" is.
    void SetPictureGroup(QGroupBox* group);
    // Opening, the shared part: keeps source and node, takes the source's current frame, reads
    // the node's layout and builds the canvas, the video layer and a black picture layer.
    void LoadLayout(TSourceFile* oSource, TFilterInfo* oFilter);
    // Sets the layout's controls and texts from m_Param2 and the layers.
    void ShowLayout();
    // Opens the source paused in the player, for its duration and the cursor.
    void OpenPlayer();
    // The source's channel count: the player's when it found sound, else the source's own.
    int AudioChannels() const;
    // The node's stored picture into m_bmpWave and the picture layer; false when it has none.
    bool ShowStoredPicture();
    // Starts a picture job with GetParams when nothing forbids it.
    TPictureStart MakePicture();
    // A new picture from the job, before it is shown: the derived dialog may keep parts of it
    // or draw on it. m_bmpWave then goes into the picture layer.
    virtual void PictureMade() {}
    void SetWaveLayerPicture(const QImage& picture);
    void FitView();
    void ShowMessage(const QString& text);

    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    bool m_bBusy = false;
    bool m_bDrawingWave = false;
    bool m_bApplyingFilter = false;
    QImage m_bmpWave;
    int m_lyrWave = -1;
    int m_lyrVideo = -1;
    TAudioParam2 m_Param2;
    int64_t Wave_Duration = 1;
    bool m_mouseDown = false;
    TSourceFile* m_oSource = nullptr;
    TFilterInfo* m_oFilter = nullptr;
    QImage m_frame;  // the source's frame, the video layer's picture

private:
    void BuildForm();
    void JobEnded(bool failed);
    void DrawWave();
    void SetJobControlsEnabled(bool enabled);
    void PlaceProcessingPanel();
    void btnOKClick();
    void LayerNotify(int layer, TLayerEvent event);
    void UpdateLayerTexts();
    void FillCanvas(int width, int height);
    void FitLayersIntoCanvas();
    void PlaceCursor();
    void ColorCursorLine(uint32_t color);
    void BackgroundChosen();

    QHBoxLayout* m_groups = nullptr;
    QList<QGroupBox*> m_jobGroups;
    std::unique_ptr<TAudioPictureJob> m_Job;
    std::unique_ptr<TMediaPlayer> m_FFPlayer;
    bool m_PictureFailed = false;
    bool m_Closing = false;
};
