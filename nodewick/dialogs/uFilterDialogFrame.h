#pragma once
// The frame shared by the stackable filter dialogs: the preview frame and its filtered picture in
// a picture view, the bold yellow hint line, "OK" and "Close", the sliders with a value box each,
// and the preview refresh that runs the dialog's own filter text on the frame.
//
// A dialog derives from TFilterDialogFrame, puts its controls into ControlsLayout(), gives each
// control its hint with SetHint, and implements SetParams (LoadFrame first, then its controls
// between HoldRefreshes and ReleaseRefreshes, then UpdatePreview and FitFrame) and GetParams.

#include "uNodeDialogs.h"

#include <QDialog>
#include <QImage>
#include <QSlider>
#include <QString>

#include <cstdint>
#include <functional>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QValidator;
class TPictureView;

// A slider that tells when the mouse moves over it and when a mouse button is released on it:
// the dialog shows the slider's hint then, and refreshes its preview on the release, never while
// the slider moves.
class TTrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TTrackBar(QWidget* parent = nullptr);

signals:
    void mouseMoved();
    void mousePressed();
    void mouseReleased();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class TFilterDialogFrame : public QDialog, public INodeFrameDialog {
    Q_OBJECT
public:
    explicit TFilterDialogFrame(QWidget* parent = nullptr);

    QDialog* Dialog() override { return this; }

    // The frame's widgets.
    TPictureView* enFrame = nullptr;
    QLabel* lblHeader = nullptr;
    QLabel* lblInfo = nullptr;
    QPushButton* Button2 = nullptr;  // "OK"
    QPushButton* Button1 = nullptr;  // "Close"

    // How many refreshes ran the frame through the dialog's text.
    int PreviewRuns() const { return m_PreviewRuns; }
    // The picture the last refresh gave; null before one gave a picture.
    const QImage& PreviewPicture() const { return m_bmp2; }
    // The frame as given to SetParams.
    const QImage& Frame() const { return m_bmp; }
    // True when a usable frame was given (not null, at least 1 by 1).
    bool FrameLoaded() const { return m_bFrameLoaded; }

    // Reads a colour from a filter text's value: every "0x" removed, the first six characters as
    // red, green and blue pairs. Raises EConvertError when they are not six hexadecimal digits.
    static uint32_t ColorFromFilterText(const QString& value);

    // Validators of value boxes, for typing only (text set by code is never cut): up to `digits`
    // digits, after a minus when `negative`; a decimal with "." whatever the locale.
    static QValidator* WholeNumberValidator(int digits, bool negative, QObject* parent);
    static QValidator* DecimalValidator(QObject* parent);

protected:
    // Where the dialog puts its controls, beside the view.
    QBoxLayout* ControlsLayout() const { return m_controls; }

    // Copies the frame (kept once; every refresh runs this copy).
    void LoadFrame(const QImage& bmp);
    // Runs the frame through GetParams and shows the result; on failure the view keeps what it
    // showed. Does nothing without a frame, while a refresh runs or while refreshes are held.
    void UpdatePreview();
    // While setting controls from a text, changes of the controls refresh nothing.
    void HoldRefreshes() { m_Busy = true; }
    void ReleaseRefreshes() { m_Busy = false; }
    void FitFrame();
    // Fits the view again whenever the dialog is resized.
    void SetFitOnResize(bool fit) { m_FitOnResize = fit; }

    // The control's hint, shown in the hint line when the mouse enters it (a combo box also when
    // it gets the focus).
    void SetHint(QWidget* control, const QString& hint);
    // A slider and its value box: moving the slider writes boxText(position) into the box (the box
    // starts with it); releasing the mouse on it refreshes the preview.
    void AddSlider(TTrackBar* slider, QLineEdit* box, std::function<QString(int)> boxText);
    // Enter released in the box refreshes the preview.
    void RefreshOnEnter(QLineEdit* box);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    QImage m_bmp;   // the frame as given
    QImage m_bmp2;  // the last filtered picture; what the view shows
    bool m_Busy = false;
    bool m_bFrameLoaded = false;

private:
    QBoxLayout* m_controls = nullptr;
    bool m_FitOnResize = false;
    int m_PreviewRuns = 0;
};

// Runs a picture through a filter chain for callers that want the modal pattern: ApplyFilter
// filters at once; exec() then ends with OK without ever showing a window, and bmp holds the
// picture. When no picture came, ApplyFilter says so and exec() ends with Close at once.
class TdlgApplyFilter : public QDialog {
    Q_OBJECT
public:
    explicit TdlgApplyFilter(QWidget* parent = nullptr);

    // The chain as the command line carries it (quotes of a quoted text removed). False when it
    // gives no picture; the caller then keeps its frame.
    bool ApplyFilter(const QString& sVF, const QImage& bmp);
    const QImage& bmp() const { return m_bmp; }

    int exec() override;

private:
    QImage m_bmp;
};
