#pragma once
// TdlgKeepRecording: asked when a preview recording stops: keep it, and in which form, or discard
// it. It has no cancel: Esc does nothing, and closing the window discards.

#include <QDialog>
#include <QString>

class QGroupBox;
class QPushButton;
class QRadioButton;

// The answer: keep the recording in this form ("mp4", "mkv" or "mov"), or discard it.
struct TKeepChoice {
    bool Keep = false;
    QString OutputFileType;
};

class TdlgKeepRecording : public QDialog {
    Q_OBJECT
public:
    explicit TdlgKeepRecording(QWidget* owner);

    // The answer for a result of exec(): OK keeps in the chosen form unless "No" is chosen; any
    // other result discards.
    TKeepChoice Choice(int result) const;

    QRadioButton* optYes;
    QRadioButton* optNo;
    QGroupBox* grpFormat;
    QRadioButton* optMP4;
    QRadioButton* optMKV;
    QRadioButton* optMOV;
    QPushButton* btnOK;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
};
