#pragma once
// The node dialogs as the main window sees them: one small interface per kind of node dialog,
// naming exactly what the main window gives a dialog and reads back from it, and TNodeDialogs,
// the registry through which every node dialog is found by its class name. A dialog registers a
// factory under its class name; the main window asks for the interface it needs, so a node whose
// dialog is not registered yet simply opens nothing.

#include <QDialog>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;
class QSlider;
class TFilterInfo;
class TProject;
class TSourceFile;

// What every node dialog offers: the dialog itself, which the main window shows modally. The
// object deletes its dialog with it (usually it is the dialog).
class INodeDialog {
public:
    virtual ~INodeDialog() = default;
    virtual QDialog* Dialog() = 0;
};

// The stackable filters (blur, deinterlace, crop, grid, text, hue, rotate, scale, unsharp): they
// edit their filter on top of the preview frame, which they work on in place.
class INodeFrameDialog : public virtual INodeDialog {
public:
    virtual void SetParams(QImage& frame, const QString& params) = 0;
    virtual QString GetParams() = 0;
    // The source's frame rate, before SetParams; only the deinterlace dialog takes it.
    virtual void SetFPS(double /*fps*/) {}
};

class IReplaceAudioDialog : public virtual INodeDialog {
public:
    virtual void LoadFile(TSourceFile* source, TFilterInfo* node) = 0;
    virtual QString GetParams() = 0;
    // "Silence": the replaced audio is silence, not a file.
    virtual QCheckBox* chkSilence() = 0;
    virtual QString ReplaceFile() = 0;
};

// The stacks, the concatenation and the overlay: layouts of the project's sources.
class ILayoutDialog : public virtual INodeDialog {
public:
    virtual void SetParams(TProject& sources, const QString& text1, const QString& text2) = 0;
    virtual QString GetInternal() = 0;
    virtual QString GetParam2() = 0;
    virtual void DrawToBitmap(QImage& bmp) = 0;
};

class IImage2VideoDialog : public virtual INodeDialog {
public:
    virtual void SetParams(TSourceFile* source, const QString& internal, const QString& params2) = 0;
    virtual QString Internal() = 0;
    virtual QString Param2() = 0;
};

class IMagnifierDialog : public virtual INodeDialog {
public:
    virtual void SetParams(QImage& frame, const QString& params, const QString& internal) = 0;
    virtual QString GetInternal() = 0;
    virtual void DrawToBitmap(QImage& bmp) = 0;
};

class IMacroblockDialog : public virtual INodeDialog {
public:
    virtual QCheckBox* chkMacroblock() = 0;
    virtual QCheckBox* chkPF() = 0;
    virtual QCheckBox* chkBF() = 0;
    virtual QCheckBox* chkBB() = 0;
    // The ticked motion-vector kinds joined by "+"; '' for none.
    virtual QString GetSelectedMV() = 0;
};

class ISplitAudioDialog : public virtual INodeDialog {
public:
    virtual QCheckBox* chkFL() = 0;
    virtual QCheckBox* chkFR() = 0;
};

// The waveform and the spectrum.
class IAudioPictureDialog : public virtual INodeDialog {
public:
    virtual void SetParams(TSourceFile* source, TFilterInfo* node) = 0;
    virtual QString GetParams() = 0;
    virtual QString GetParams2() = 0;
    virtual QString GetInternal() = 0;
    virtual int64_t Duration() = 0;
    // The colour of the cursor colour panel, red in the lowest byte.
    virtual uint32_t CursorColor() = 0;
    virtual const QImage& bmpWave() = 0;
};

class IMP4Dialog : public virtual INodeDialog {
public:
    virtual void SetHardwareSupport(const QStringList& hardware) = 0;
    virtual QRadioButton* opLossy() = 0;
    virtual QRadioButton* opLossless() = 0;
    // The GPU buttons; each one's tool tip is the options text it stands for.
    virtual QRadioButton* opnVidiaH264() = 0;
    virtual QRadioButton* opnVidiaH265() = 0;
    virtual QRadioButton* opQSV() = 0;
    virtual QRadioButton* opAMD() = 0;
    virtual QSlider* tkQV() = 0;
    virtual QLineEdit* edtQA() = 0;
    // Places the bit-rate bar at a rate text ("128k").
    virtual void SetPosition(const QString& rate) = 0;
};

class IMOVDialog : public virtual INodeDialog {
public:
    virtual QRadioButton* rbQTRLE() = 0;
    virtual QRadioButton* rbRawVideo() = 0;
};

class IFLACDialog : public virtual INodeDialog {
public:
    virtual QSlider* tkFLAC() = 0;
    virtual QLineEdit* edtFLAC() = 0;
};

class IMP3Dialog : public virtual INodeDialog {
public:
    virtual QSlider* tkQA() = 0;
    virtual QLineEdit* edtQA() = 0;
    virtual void SetPosition(const QString& rate) = 0;
};

class IStreamHashDialog : public virtual INodeDialog {
public:
    // The algorithm group and the file-digest group.
    virtual QGroupBox* gbStreamHash() = 0;
    virtual QGroupBox* gbFileHash() = 0;
    virtual QCheckBox* chkMD5() = 0;
    virtual QCheckBox* chkSHA1() = 0;
    virtual QCheckBox* chkSHA256() = 0;
    virtual QCheckBox* chkSHA512() = 0;
    virtual void SelectHash(const QString& name) = 0;
    virtual QString GetSelectedHash() = 0;
    // Ticks the boxes named in a ","-separated list ("md5,sha256"); others stay as they are.
    virtual void SelectFileHashes(const QString& names) = 0;
    virtual QString GetSelectedFileHash() = 0;
};

// The registry of node dialogs by class name ("TdlgCrop", "TdlgHStack", ...). Main thread only.
class TNodeDialogs {
public:
    using TFactory = std::function<std::unique_ptr<INodeDialog>(QWidget* owner)>;

    // Registers, or replaces, the factory of a class.
    static void Register(const QString& className, TFactory factory);
    static void Unregister(const QString& className);
    static bool IsRegistered(const QString& className);
    // The registered class names, sorted.
    static QStringList ClassNames();

    // A new dialog of the class with the owner as parent, as the interface T; null, with a debug
    // line naming the class, when nothing is registered under it or its dialog does not offer T.
    template <typename T>
    static std::unique_ptr<T> Create(const QString& className, QWidget* owner)
    {
        std::unique_ptr<INodeDialog> dialog = CreateDialog(className, owner);
        if (!dialog)
            return nullptr;
        if (auto* offered = dynamic_cast<T*>(dialog.get())) {
            dialog.release();
            return std::unique_ptr<T>(offered);
        }
        NotOffered(className);
        return nullptr;
    }

private:
    static std::unique_ptr<INodeDialog> CreateDialog(const QString& className, QWidget* owner);
    static void NotOffered(const QString& className);
};

// Shows the dialog modally; true when it closed with OK.
bool ExecNodeDialog(INodeDialog& dialog);
