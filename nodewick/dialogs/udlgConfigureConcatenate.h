#pragma once
// The "Concatenate" node's dialog: the examiner orders the clips of a concatenation (project
// sources and title cards), edits the cards (text, colours, font size, one to five seconds) and
// sets the output's streams, resolution, scale mode, pad colour, interpolation and frame rate.
// OK gives the concatenation text (Internal).

#include "uNodeDialogs.h"

#include <QDialog>
#include <QListWidget>
#include <QSize>

#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTimer;
class TColorButton;
class TSourceFile;
class TTitleVideo;
class TTitleVideos;

// The output size of a resolution text "WIDTHxHEIGHT", each part trimmed; 800 x 600 for a text
// without "x" or with a part that is not a whole number above 0.
QSize ReadConcatResolution(const QString& text);
// The frame rate of a rate text in the user's number format; 25 when it is no number.
double ReadConcatRate(const QString& text);

// The clip list: thumbnails in concatenation order, reordered with the mouse. A move with the
// left button held that starts on a clip drags the selected clips; a red line marks where they
// will go, and the release moves them there. Delete is handed to the dialog.
class TClipList : public QListWidget {
    Q_OBJECT
public:
    explicit TClipList(QWidget* parent = nullptr);

    // Where the dragged clips would go (0..count); -1 while nothing is dragged.
    int fDragInsertPos = -1;
    // The insertion line's colour, red in the lowest byte.
    static constexpr uint32_t kInsertLineColor = 3488229;

signals:
    void deletePressed();
    // The clips were moved by a drag.
    void clipsMoved();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int InsertPosAt(const QPoint& point) const;
    void MoveSelected(int position);

    QPoint m_PressPos;
    bool m_bPressedOnClip = false;
};

class TdlgConfigureConcatenate : public QDialog, public ILayoutDialog {
    Q_OBJECT
public:
    explicit TdlgConfigureConcatenate(QWidget* owner = nullptr);
    ~TdlgConfigureConcatenate() override;

    QDialog* Dialog() override { return this; }
    // The project's sources and the stored concatenation text; text2 is not read.
    void SetParams(TProject& sources, const QString& text1, const QString& text2) override;
    QString GetInternal() override;
    // The concatenation writes neither options nor a picture.
    QString GetParam2() override { return QString(); }
    void DrawToBitmap(QImage& /*bmp*/) override {}

    // Each clip's item data: the thumbnail (QImage), the source or card, and the tag (the
    // source's index; kTitleTag for a card).
    static constexpr int kThumbRole = Qt::UserRole;
    static constexpr int kObjectRole = Qt::UserRole + 1;
    static constexpr int kTagRole = Qt::UserRole + 2;
    static constexpr int kTitleTag = -2;

    TTitleVideos& TitleVideos() { return *m_oTitleVideos; }
    TTitleVideo* CurrentTitle() const { return m_oTitleVideo; }
    static TTitleVideo* TitleOf(const QListWidgetItem* item);
    static TSourceFile* SourceOf(const QListWidgetItem* item);

    QListWidget* enList = nullptr;
    QPushButton* btnAddTitle = nullptr;
    QPushButton* btnAddAsset = nullptr;
    TClipList* ImageEnMView1 = nullptr;
    QSlider* tkThumbnail = nullptr;
    QWidget* pnlTitleInfo = nullptr;
    QWidget* pnlTitleBlackOut = nullptr;
    QLineEdit* edtTitle = nullptr;
    TColorButton* bkColor = nullptr;
    TColorButton* fntColor = nullptr;
    QSpinBox* TitleFntSize = nullptr;
    QRadioButton* rbSec[5] = {};  // rb1Sec ... rb5Sec
    QCheckBox* chkVideo = nullptr;
    QCheckBox* chkAudio = nullptr;
    QComboBox* cmbResolution = nullptr;
    QRadioButton* rbResize = nullptr;
    QRadioButton* rbPad = nullptr;
    TColorButton* clrPadColor = nullptr;
    QComboBox* cmbInterpolation = nullptr;
    QComboBox* cmbRate = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnClose = nullptr;
    QTimer* tmrAutoRender = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void LoadStored(const QString& text);
    QListWidgetItem* AddSourceClip(TSourceFile* source, int tag, int row);
    QListWidgetItem* NewClip(const QImage& thumbnail, const QString& text, int row);
    void SetThumbnail(QListWidgetItem* item, const QImage& thumbnail);
    int SelectedClip() const;
    QListWidgetItem* ClipOf(const TTitleVideo* card) const;
    void ClipSelected();
    void ShowCardPanel(bool enabled);
    void RenderCard();
    int ChosenDuration() const;
    void btnAddTitleClick();
    void btnAddAssetClick();
    void DeleteClips();
    void edtTitleChange();
    void TitleFntSizeChange();
    void CardColorChosen();
    void DurationClick(int seconds);
    void tmrAutoRenderTimer();
    void tkThumbnailChange(int size);
    void btnOKClick();
    void ShowMessage(const QString& text);

    TProject* m_oSources = nullptr;
    std::unique_ptr<TTitleVideos> m_oTitleVideos;
    TTitleVideo* m_oTitleVideo = nullptr;
    int m_Width = 0;
    int m_Height = 0;
    double m_FrameRate = 0;
    bool m_bFilling = false;  // the card controls are being filled from a card
};
