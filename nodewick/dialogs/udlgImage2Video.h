#pragma once
// "Image to Video": the settings with which an image-folder source becomes one video or several
// clips, over a grid of the folder's images as thumbnails in the chosen order. OK writes them as
// the image-to-video text into Internal.

#include "uImage2Video.h"
#include "uNodeDialogs.h"

#include <QDialog>

#include <cstdint>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QRadioButton;
class TColorButton;
class TImageThumbnailModel;
class TSourceFile;

class TdlgImage2Video : public QDialog, public IImage2VideoDialog {
    Q_OBJECT
public:
    explicit TdlgImage2Video(QWidget* owner = nullptr);
    ~TdlgImage2Video() override;

    QDialog* Dialog() override { return this; }
    void SetParams(TSourceFile* source, const QString& internal, const QString& params2) override;
    QString Internal() override { return m_FilterInternal; }
    QString Param2() override { return m_FilterParam2; }

    // The colour of the colour button, red in the lowest byte.
    uint32_t BkColor() const;
    TImageThumbnailModel* Thumbnails() const { return m_thumbnails; }

    QLabel* lblFolderPath;
    QLabel* lblFileCount;
    QLabel* lblFolderCount;
    QRadioButton* rbFileName;
    QRadioButton* rbCreated;
    QRadioButton* rbModified;
    QListView* imgList;
    QLineEdit* edtFrameRate;
    QLineEdit* edtResolution;
    QComboBox* cmbInterpolation;
    QLineEdit* edtSegment;
    QComboBox* cmbSegment;
    QLineEdit* edtNaming;
    QCheckBox* chkRewrap;
    TColorButton* bkColor;
    QPushButton* btnOK;
    QPushButton* btnClose;

    void btnOKClick();
    void cmbSegmentChange();
    void rbFileNameClick();
    void rbCreatedClick();
    void rbModifiedClick();

private:
    // The source's images in the order of the checked sort button.
    void FillThumbnails();
    // The folders that hold the source's images. The source's folder list also names a folder
    // that holds only subfolders, which has no images to cut a clip from.
    int ImageFolderCount() const;
    void ShowMessage(const QString& text);
    // Shows the message and gives the edit the focus, for a value OK refuses.
    void Refuse(const QString& text, QLineEdit* edit);

    TSourceFile* m_oSource = nullptr;
    QString m_FilterInternal;
    QString m_FilterParam2;
    QString m_ClipName;
    std::unique_ptr<TImage2Video> m_Image2Video;
    TImageThumbnailModel* m_thumbnails;
};
