// The main window's node configuration with small fake dialogs registered under the dialogs' class
// names: real QDialogs that record what they are given and answer what a user would. The window
// holds real sources of test clips with real preview players.
#include "ufrmMain.h"

#include "MainWindowTestSupport.h"
#include "NodeWindowTestSupport.h"

#include "ModalDriver.h"
#include "TestMedia.h"
#include "TestSupport.h"
#include "uNodeDialogRules.h"
#include "uNodeDialogs.h"
#include "uNodePanel.h"
#include "uPictureView.h"
#include "uRegisterNodeDialogs.h"
#include "udlgKeepRecording.h"
#include "udlgSingleView.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMap>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

using vtest::TModalDriver;

namespace {

// ---- Fake dialogs

// What the fake dialogs were given; kept after they are freed.
struct TSeen {
    // Appended in the TFakeDialog constructor and never trimmed by the dialogs, so a test that
    // compares the whole list also proves that exactly one dialog was made.
    QStringList created;  // class names, in the order the dialogs were made
    // The parent of the dialog made last. The filter row test expects it to be the main window.
    QWidget* owner = nullptr;
    // Kept for comparison with the address of the player's picture and never read through. It
    // tells whether the dialog worked on the player's own image or on a copy.
    QImage* frameAddress = nullptr;
    QImage frame;  // a copy of the frame as it was given
    QString params, text1, text2;
    // Stays -1 unless SetFPS is called, so a test can tell a dialog that is given a frame rate
    // from one that is not.
    double fps = -1;
    TProject* project = nullptr;
    TSourceFile* source = nullptr;
    // Like project and source, this is compared by address only. The node belongs to its source
    // and may be gone by the time the record is looked at again.
    TFilterInfo* node = nullptr;
    QStringList hardware;
    QString position;    // the last SetPosition
    QString selectHash;  // the last SetHash
    QString fileHashes;  // the last SelectFileHashes
};
// One record shared by all the fakes. SetUp clears it, and tests that open several dialogs clear
// it in between, since otherwise values of an earlier dialog would still be there.
TSeen g_seen;
// What the frame dialogs answer.
QString g_frameParams = "new params";

// The same arguments give equal images, so a test can check a stored picture by comparing it with
// a fresh call.
QImage Filled(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_BGR888);
    image.fill(colour);
    return image;
}

// Base of all the fakes. It is a real QDialog, so the window can run it modally and a test can
// accept or reject it. INodeDialog is a virtual base, so an interface mixed in by a derived fake
// can share that base when it also inherits it virtually.
class TFakeDialog : public QDialog, public virtual INodeDialog {
public:
    TFakeDialog(const QString& className, QWidget* owner) : QDialog(owner)
    {
        setWindowTitle(className);
        // Recorded on construction and not on showing, so a dialog that is made but never run is
        // noticed as well.
        g_seen.created << className;
        g_seen.owner = owner;
        // The layout must exist before the members of a derived class are initialised, because
        // their initialisers call Add, which uses it. Base classes are constructed first, so
        // making it here is early enough.
        new QVBoxLayout(this);
    }
    QDialog* Dialog() override { return this; }
    // What a user does before OK in the table of filter rows.
    virtual void Answer() {}

protected:
    // Places a widget in the dialog and hands it back, so that a member can be created, placed and
    // stored in one initialiser. The layout makes the dialog the widget's parent, which then frees
    // it.
    template <typename T>
    T* Add(T* widget)
    {
        layout()->addWidget(widget);
        return widget;
    }
};

// Stands in for the dialogs that edit a filter on a preview frame, with or without a frame rate:
// RegisterFakes uses it for both the Frame and the FrameWithFPS kind.
class TFakeFrameDialog : public TFakeDialog, public INodeFrameDialog {
public:
    using TFakeDialog::TFakeDialog;
    void SetParams(QImage& frame, const QString& params) override
    {
        g_seen.frameAddress = &frame;
        // A deep copy, because the player's picture can change and the dialog is freed before the
        // test looks at the frame.
        g_seen.frame = frame.copy();
        g_seen.params = params;
    }
    // Read when the dispatch asks and not when the dialog is made. A test sets g_frameParams
    // before it opens the dialog, for example to a real filter text that the player can run.
    QString GetParams() override { return g_frameParams; }
    void SetFPS(double fps) override { g_seen.fps = fps; }
};

class TFakeReplaceAudioDialog : public TFakeDialog, public IReplaceAudioDialog {
public:
    using TFakeDialog::TFakeDialog;
    void LoadFile(TSourceFile* source, TFilterInfo* node) override
    {
        g_seen.source = source;
        g_seen.node = node;
    }
    QString GetParams() override { return "new params"; }
    // Starts unticked, so a plain OK keeps the file from ReplaceFile. With the box ticked the
    // node's Internal is expected to be emptied.
    QCheckBox* chkSilence() override { return m_silence; }
    QString ReplaceFile() override { return "new internal"; }

private:
    QCheckBox* m_silence = Add(new QCheckBox("Silence"));
};

// Serves both the Layout and the Overlay kind. The dispatch passes Internal and Params2 for the
// first but Params and Internal for the second, which is why the texts are recorded under the
// neutral names text1 and text2.
class TFakeLayoutDialog : public TFakeDialog, public ILayoutDialog {
public:
    using TFakeDialog::TFakeDialog;
    void SetParams(TProject& sources, const QString& text1, const QString& text2) override
    {
        g_seen.project = &sources;
        g_seen.text1 = text1;
        g_seen.text2 = text2;
    }
    QString GetInternal() override { return "new internal"; }
    // Answered for every row this fake serves, though the Concatenate and Overlay rows do not list
    // ffParams2. For those the test expects the node to keep its old Params2 in spite of this
    // answer.
    QString GetParam2() override { return "new params2"; }
    // The size of 8 by 6 differs from the 4 by 4 picture of SetOldFields, so the size alone shows
    // whether the node took the new picture.
    void DrawToBitmap(QImage& bmp) override { bmp = Filled(8, 6, qRgb(200, 100, 50)); }
};

class TFakeImage2VideoDialog : public TFakeDialog, public IImage2VideoDialog {
public:
    using TFakeDialog::TFakeDialog;
    void SetParams(TSourceFile* source, const QString& internal, const QString& params2) override
    {
        g_seen.source = source;
        g_seen.text1 = internal;
        g_seen.text2 = params2;
    }
    QString Internal() override { return "new internal"; }
    QString Param2() override { return "new params2"; }
};

class TFakeMagnifierDialog : public TFakeDialog, public IMagnifierDialog {
public:
    using TFakeDialog::TFakeDialog;
    void SetParams(QImage& frame, const QString& params, const QString& internal) override
    {
        g_seen.frameAddress = &frame;
        g_seen.frame = frame.copy();
        g_seen.text1 = params;
        g_seen.text2 = internal;
    }
    // Three parts divided by bars. The node is expected to keep the whole text in Internal, while
    // Params gets the first two parts joined by a semicolon: "crop=8:8:0:0;scale=32:32".
    QString GetInternal() override { return "crop=8:8:0:0|scale=32:32|FC=255"; }
    void DrawToBitmap(QImage& bmp) override { bmp = Filled(8, 6, qRgb(200, 100, 50)); }
};

// Has no SetParams: the dispatch sets the boxes from the node's stored text before the dialog runs
// and builds the new text from them after OK.
class TFakeMacroblockDialog : public TFakeDialog, public IMacroblockDialog {
public:
    using TFakeDialog::TFakeDialog;
    QCheckBox* chkMacroblock() override { return m_types; }
    QCheckBox* chkPF() override { return m_pf; }
    QCheckBox* chkBF() override { return m_bf; }
    QCheckBox* chkBB() override { return m_bb; }
    // Joins the ticked kinds in the fixed order pf, bf, bb, whatever order they were ticked in.
    // With pf and bb ticked the result is "pf+bb".
    QString GetSelectedMV() override
    {
        QStringList kinds;
        // Only the first element is spelled out as a pair. It fixes the type of the list, and the
        // braces after it are converted to that type.
        for (auto [box, kind] : {std::pair{m_pf, "pf"}, {m_bf, "bf"}, {m_bb, "bb"}})
            if (box->isChecked())
                kinds << kind;
        return kinds.join('+');
    }
    // Sets all four boxes, because the dispatch may already have ticked some from the old text.
    // The outcome is the same each time: "-debug vis_mb_type -flags2 +export_mvs -vf
    // codecview=mv=bb".
    void Answer() override
    {
        m_types->setChecked(true);
        m_pf->setChecked(false);
        m_bf->setChecked(false);
        m_bb->setChecked(true);
    }

private:
    QCheckBox* m_types = Add(new QCheckBox("Show types"));
    QCheckBox* m_pf = Add(new QCheckBox("Show P (forward motion)"));
    QCheckBox* m_bf = Add(new QCheckBox("Show B (forward motion)"));
    QCheckBox* m_bb = Add(new QCheckBox("Show B (backward motion)"));
};

class TFakeSplitAudioDialog : public TFakeDialog, public ISplitAudioDialog {
public:
    using TFakeDialog::TFakeDialog;
    QCheckBox* chkFL() override { return m_fl; }
    QCheckBox* chkFR() override { return m_fr; }
    // Sets both boxes, so the result does not depend on what the old text ticked. With FR alone
    // the node gets the channelsplit text that ends in "[right]".
    void Answer() override
    {
        m_fl->setChecked(false);
        m_fr->setChecked(true);
    }

private:
    QCheckBox* m_fl = Add(new QCheckBox("FL"));
    QCheckBox* m_fr = Add(new QCheckBox("FR"));
};

class TFakeAudioPictureDialog : public TFakeDialog, public IAudioPictureDialog {
public:
    using TFakeDialog::TFakeDialog;
    void SetParams(TSourceFile* source, TFilterInfo* node) override
    {
        g_seen.source = source;
        g_seen.node = node;
    }
    QString GetParams() override { return "new params"; }
    QString GetParams2() override { return "new params2"; }
    QString GetInternal() override { return "new internal"; }
    // Reaches the node only when its own Duration is 0. A node that already holds 500 keeps 500.
    int64_t Duration() override { return 12345; }
    // Differs from the 0x0000FF that SetOldFields stores, so a copied colour can be told from an
    // untouched one.
    uint32_t CursorColor() override { return 0x00FF00; }
    // Returns a reference to a member, so it is valid only while the dialog lives. The node needs
    // its own QImage before the dialog is freed.
    const QImage& bmpWave() override { return m_wave; }

private:
    QImage m_wave = Filled(8, 6, qRgb(200, 100, 50));
};

// The four GPU options and the texts they stand for.
const char* const kGpuOptions[] = {"-c:v h264_nvenc -preset losslesshp", "-c:v hevc_nvenc -preset losslesshp",
                                   "-c:v h264_qsv -qp 1", "-c:v h264_amf -qp 1"};

// Offers the controls the dispatch reads and sets for an MP4 output: a choice between lossy and
// lossless, four encoders, a quality slider and an audio rate. The controls are not linked to each
// other, so a test sets each one it needs.
class TFakeMP4Dialog : public TFakeDialog, public IMP4Dialog {
public:
    TFakeMP4Dialog(const QString& className, QWidget* owner) : TFakeDialog(className, owner)
    {
        // Two groups of radio buttons, each exclusive within its parent.
        auto* kinds = Add(new QWidget);
        // Radio buttons exclude each other among the children of one parent. Without two parent
        // widgets, choosing an encoder would untick the choice between lossy and lossless.
        auto* gpus = Add(new QWidget);
        new QVBoxLayout(kinds);
        new QVBoxLayout(gpus);
        m_lossy = new QRadioButton("Lossy (CPU)", kinds);
        m_lossless = new QRadioButton("Lossless (GPU)", kinds);
        kinds->layout()->addWidget(m_lossy);
        kinds->layout()->addWidget(m_lossless);
        m_lossy->setChecked(true);
        // The index runs in step with kGpuOptions, and the accessors below rely on that order: 0
        // is opnVidiaH264, 1 opnVidiaH265, 2 opQSV and 3 opAMD.
        for (int i = 0; i < 4; ++i) {
            m_gpu[i] = new QRadioButton(kGpuOptions[i], gpus);
            // The option text is in the caption and in the tooltip. With lossless chosen, Params
            // is expected to become exactly this text.
            m_gpu[i]->setToolTip(kGpuOptions[i]);
            gpus->layout()->addWidget(m_gpu[i]);
        }
        m_gpu[0]->setChecked(true);
        m_qv->setRange(0, 31);
        m_qv->setValue(10);
    }
    void SetHardwareSupport(const QStringList& hardware) override { g_seen.hardware = hardware; }
    QRadioButton* opLossy() override { return m_lossy; }
    QRadioButton* opLossless() override { return m_lossless; }
    QRadioButton* opnVidiaH264() override { return m_gpu[0]; }
    QRadioButton* opnVidiaH265() override { return m_gpu[1]; }
    QRadioButton* opQSV() override { return m_gpu[2]; }
    QRadioButton* opAMD() override { return m_gpu[3]; }
    QSlider* tkQV() override { return m_qv; }
    QLineEdit* edtQA() override { return m_qa; }
    // Keeps the rate for the test and also shows it in the box, so a plain OK gives back the rate
    // that was stored.
    void SetPosition(const QString& rate) override
    {
        g_seen.position = rate;
        m_qa->setText(rate);
    }

private:
    // The radio button pointers have no initialisers and are set in the constructor body. Nothing
    // may use them before that.
    QRadioButton* m_lossy;
    QRadioButton* m_lossless;
    QRadioButton* m_gpu[4];
    // Initialised before the constructor body runs, which is why the body can already set its
    // range and value.
    QSlider* m_qv = Add(new QSlider(Qt::Horizontal));
    QLineEdit* m_qa = Add(new QLineEdit("192k"));
};

// Both buttons are children of the dialog itself, so ticking one unticks the other without a group
// of their own.
class TFakeMOVDialog : public TFakeDialog, public IMOVDialog {
public:
    TFakeMOVDialog(const QString& className, QWidget* owner) : TFakeDialog(className, owner)
    {
        // The fake starts on rawvideo. When the test finds RLE ticked for a stored "qtrle" text,
        // the dispatch must have set it.
        m_raw->setChecked(true);
    }
    QRadioButton* rbQTRLE() override { return m_qtrle; }
    QRadioButton* rbRawVideo() override { return m_raw; }

private:
    QRadioButton* m_raw = Add(new QRadioButton("None (rawvideo)"));
    QRadioButton* m_qtrle = Add(new QRadioButton("Quicktime RLE (Lossless)"));
};

class TFakeFLACDialog : public TFakeDialog, public IFLACDialog {
public:
    TFakeFLACDialog(const QString& className, QWidget* owner) : TFakeDialog(className, owner)
    {
        // The range comes before the value and admits every level the tests use, up to 12. A
        // slider clamps what lies outside its range.
        m_level->setRange(0, 12);
        m_level->setValue(5);
    }
    // The slider and the box are not connected here. A test that types a level into the box leaves
    // the slider where it was, and the typed level is the one expected in Params.
    QSlider* tkFLAC() override { return m_level; }
    QLineEdit* edtFLAC() override { return m_box; }

private:
    QSlider* m_level = Add(new QSlider(Qt::Horizontal));
    QLineEdit* m_box = Add(new QLineEdit("5"));
};

class TFakeMP3Dialog : public TFakeDialog, public IMP3Dialog {
public:
    TFakeMP3Dialog(const QString& className, QWidget* owner) : TFakeDialog(className, owner)
    {
        m_bar->setRange(0, 15);
        m_bar->setValue(3);
    }
    QSlider* tkQA() override { return m_bar; }
    QLineEdit* edtQA() override { return m_box; }
    // Knows two positions: "320k" moves the slider to 0, and any other rate falls back to 3 and
    // "192k". A stored "320k" therefore shows both in the slider and in the box.
    void SetPosition(const QString& rate) override
    {
        g_seen.position = rate;
        m_bar->setValue(rate == "320k" ? 0 : 3);
        m_box->setText(rate == "320k" ? "320k" : "192k");
    }

private:
    QSlider* m_bar = Add(new QSlider(Qt::Horizontal));
    QLineEdit* m_box = Add(new QLineEdit("192k"));
};

// Serves both hash reports. For frame hashes the dispatch hides the file group and unticks its
// boxes; for stream hashes both groups are used.
class TFakeStreamHashDialog : public TFakeDialog, public IStreamHashDialog {
public:
    TFakeStreamHashDialog(const QString& className, QWidget* owner) : TFakeDialog(className, owner)
    {
        // MD5 is ticked from the start. The frame hash test can thus see that the boxes were
        // cleared, and the stream hash test gets "md5,sha1" after ticking only SHA1.
        m_md5->setChecked(true);
        new QVBoxLayout(m_files);
        // The boxes are made without a parent. Adding them to the layout of m_files gives them
        // one, so they are freed with the dialog and hidden with the group.
        for (QCheckBox* box : {m_md5, m_sha1, m_sha256, m_sha512})
            m_files->layout()->addWidget(box);
    }
    QGroupBox* gbStreamHash() override { return m_algorithm; }
    QGroupBox* gbFileHash() override { return m_files; }
    QCheckBox* chkMD5() override { return m_md5; }
    QCheckBox* chkSHA1() override { return m_sha1; }
    QCheckBox* chkSHA256() override { return m_sha256; }
    QCheckBox* chkSHA512() override { return m_sha512; }
    // Records the name for the test and also makes it the answer of GetSelectedHash, so a test can
    // choose an algorithm by calling this from its handler, as the window does.
    void SelectHash(const QString& name) override
    {
        g_seen.selectHash = name;
        m_hash = name;
    }
    QString GetSelectedHash() override { return m_hash; }
    // Only records the names and ticks nothing. What GetSelectedFileHash returns depends on the
    // boxes alone.
    void SelectFileHashes(const QString& names) override { g_seen.fileHashes = names; }
    // Lists the ticked algorithms in the order of the pairs, divided by commas: MD5 and SHA1
    // ticked give "md5,sha1".
    QString GetSelectedFileHash() override
    {
        QStringList names;
        for (auto [box, name] : {std::pair{m_md5, "md5"}, {m_sha1, "sha1"}, {m_sha256, "sha256"}, {m_sha512, "sha512"}})
            if (box->isChecked())
                names << name;
        return names.join(',');
    }

private:
    QGroupBox* m_algorithm = Add(new QGroupBox("Stream Hash Algorithm"));
    QGroupBox* m_files = Add(new QGroupBox("File Hash Algorithm"));
    QCheckBox* m_md5 = new QCheckBox("MD5");
    QCheckBox* m_sha1 = new QCheckBox("SHA1");
    QCheckBox* m_sha256 = new QCheckBox("SHA256");
    QCheckBox* m_sha512 = new QCheckBox("SHA512");
    QString m_hash = "md5";
};

// Makes the function the registry calls to build a fake. The name is captured by value because the
// registry keeps the function long after this call has returned.
template <typename T>
TNodeDialogs::TFactory Factory(const QString& className)
{
    return [className](QWidget* owner) { return std::make_unique<T>(className, owner); };
}

// A fake under every class name the dispatch asks for.
void RegisterFakes()
{
    int count = 0;
    // FilterDialogRows fills in count. Walking the program's own table registers a fake under each
    // name found there, so a new row of a known kind needs no change here.
    const TFilterDialogRow* rows = FilterDialogRows(count);
    for (int i = 0; i < count; ++i) {
        const QString name = rows[i].ClassName;
        // The kind decides which interface the dispatch asks the dialog for, so the fake is chosen
        // by kind and not by name. A new kind needs a case of its own, or its dialog is not
        // registered.
        switch (rows[i].Kind) {
        case TFilterDialogKind::Frame:
        case TFilterDialogKind::FrameWithFPS: TNodeDialogs::Register(name, Factory<TFakeFrameDialog>(name)); break;
        case TFilterDialogKind::ReplaceAudio: TNodeDialogs::Register(name, Factory<TFakeReplaceAudioDialog>(name)); break;
        case TFilterDialogKind::Layout:
        case TFilterDialogKind::Overlay: TNodeDialogs::Register(name, Factory<TFakeLayoutDialog>(name)); break;
        case TFilterDialogKind::Image2Video: TNodeDialogs::Register(name, Factory<TFakeImage2VideoDialog>(name)); break;
        case TFilterDialogKind::Magnifier: TNodeDialogs::Register(name, Factory<TFakeMagnifierDialog>(name)); break;
        case TFilterDialogKind::Macroblock: TNodeDialogs::Register(name, Factory<TFakeMacroblockDialog>(name)); break;
        case TFilterDialogKind::SplitAudio: TNodeDialogs::Register(name, Factory<TFakeSplitAudioDialog>(name)); break;
        case TFilterDialogKind::AudioPicture: TNodeDialogs::Register(name, Factory<TFakeAudioPictureDialog>(name)); break;
        }
    }
    // The output dialogs are not in the table of filter rows, so they are registered by name.
    TNodeDialogs::Register("TdlgConfigureMP4", Factory<TFakeMP4Dialog>("TdlgConfigureMP4"));
    TNodeDialogs::Register("TdlgConfigureMOV", Factory<TFakeMOVDialog>("TdlgConfigureMOV"));
    TNodeDialogs::Register("TdlgConfigureFLAC", Factory<TFakeFLACDialog>("TdlgConfigureFLAC"));
    TNodeDialogs::Register("TdlgConfigureMP3", Factory<TFakeMP3Dialog>("TdlgConfigureMP3"));
    TNodeDialogs::Register("TdlgStreamHash", Factory<TFakeStreamHashDialog>("TdlgStreamHash"));
}

// Empties the registry, which is shared by the whole program. TearDown calls it so that no fake is
// left for another test, and the last test calls it to make room for the real dialogs.
void UnregisterAll()
{
    for (const QString& name : TNodeDialogs::ClassNames())
        TNodeDialogs::Unregister(name);
}

// ---- Answers

TModalDriver::THandler Ok()
{
    return On<TFakeDialog>([](TFakeDialog* dialog) {
        // Answer must come before accept, because the window reads the controls once the dialog
        // has closed. For fakes without their own Answer it does nothing.
        dialog->Answer();
        dialog->accept();
    });
}

TModalDriver::THandler Cancel()
{
    return [](QWidget* window) {
        // Casts to QDialog and not to TFakeDialog, because the last test cancels the program's
        // real dialogs with this handler too.
        auto* dialog = qobject_cast<QDialog*>(window);
        ASSERT_TRUE(dialog);
        dialog->reject();
    };
}

// The handler writes the text of the message box into the caller's variable. It holds a reference,
// so that variable must outlive the driver that runs the handler.
TModalDriver::THandler Message(QString& text)
{
    return [&text](QWidget* window) {
        text = vtest::MessageText(window);
        vtest::Answer(window, QMessageBox::Ok);
    };
}

// A filter node's fields, to compare before and after.
struct TFields {
    QString Params, Params2, Internal;
    QImage bmp;
    int64_t Duration;
    uint32_t CursorColor;
    bool Configured;
    // Compares member by member, and QImage compares by content. One EXPECT_EQ therefore covers
    // all seven fields, and a field added to the struct joins the comparison.
    bool operator==(const TFields&) const = default;
};

TFields Fields(const TFilterInfo& filter)
{
    // The values are matched to the members by position, so this order must follow the
    // declarations in TFields.
    return {filter.Params,   filter.Params2,     filter.Internal,  filter.bmp,
            filter.Duration, filter.CursorColor, filter.Configured};
}

// Gives each field a value that differs from what the fakes answer, so both a missing write and an
// unwanted one show up. Duration is 0 because a node with a measured duration would keep it, and
// Configured is false so that OK is seen to set it.
void SetOldFields(TFilterInfo& filter)
{
    filter.Params = "old params FL pf";
    filter.Params2 = "old params2";
    filter.Internal = "old internal";
    filter.bmp = Filled(4, 4, qRgb(1, 2, 3));
    filter.Duration = 0;
    filter.CursorColor = 0x0000FF;
    filter.Configured = false;
}

// Each test starts with fakes under all the dialog names, an empty record and the standard answer
// for the frame dialogs.
class NodeDialogsTest : public NodeWindowTest {
protected:
    void SetUp() override
    {
        NodeWindowTest::SetUp();
        g_seen = {};
        g_frameParams = "new params";
        RegisterFakes();
    }
    void TearDown() override
    {
        // The window goes before the registry is emptied, so it never exists without the dialogs
        // it may ask for.
        m_window.reset();
        UnregisterAll();
    }
};

// ---- Every filter row

struct FilterRowCase {
    const char* listName;
    const char* className;
    // The ff flags of the fields that OK may write. The test expects each field not named here to
    // keep its old value, so a flag left out is checked as strictly as one that is set.
    unsigned written;
    const char* params;  // Params after OK where the dispatch builds them; null: the dialog's
};

// The rows of the filter catalogue as the user adds them.
const FilterRowCase kFilterRows[] = {
    {"Average blur", "TdlgAvgBlur", ffParams, nullptr},
    {"Deinterlace", "TdlgDeinterlace", ffParams, nullptr},
    {"Crop", "TdlgCrop", ffParams, nullptr},
    {"Draw grid", "TdlgDrawgrid", ffParams, nullptr},
    {"Draw text (Index)", "TdlgDrawText", ffParams, nullptr},
    {"Hue", "TdlgHue", ffParams, nullptr},
    {"Rotate", "TdlgRotate", ffParams, nullptr},
    {"Scale", "TdlgScale", ffParams, nullptr},
    {"Unsharp", "TdlgUnsharp", ffParams, nullptr},
    {"Replace audio", "TdlgReplaceAudio", ffParams | ffInternal, nullptr},
    {"Horizontal stack", "TdlgHStack", ffInternal | ffParams2 | ffBmp, nullptr},
    {"Vertical stack", "TdlgVStack", ffInternal | ffParams2 | ffBmp, nullptr},
    {"Image2Video", "TdlgImage2Video", ffInternal | ffParams2, nullptr},
    {"Concatenate", "TdlgConfigureConcatenate", ffInternal, nullptr},
    {"Overlay", "TdlgConfigureOverlay", ffInternal | ffBmp, nullptr},
    {"Magnify", "TdlgConfigureMagnifier", ffInternal | ffParams | ffBmp, "crop=8:8:0:0;scale=32:32"},
    {"Macroblocks", "TdlgMacroblock", ffParams, "-debug vis_mb_type -flags2 +export_mvs -vf codecview=mv=bb"},
    {"Split audio", "TdlgConfigureSplitAudio", ffParams, "[0:a]channelsplit=channel_layout=stereo:channels=FR[right]"},
    {"Waveform", "TdlgWaveform", ffParams | ffParams2 | ffDuration | ffCursorColor | ffBmp, nullptr},
    {"Spectrum", "TdlgSpectrum", ffParams | ffParams2 | ffInternal | ffDuration | ffCursorColor | ffBmp, nullptr},
};

// Runs each catalogue row twice, first cancelled and then accepted. Both runs check what the
// dialog was given. After Cancel all fields must be unchanged; after OK exactly the fields in
// written may differ, and Configured must be true.
TEST_F(NodeDialogsTest, EveryFilterRowGivesItsInputsAndWritesItsFieldsOnOkOnly)
{
    TfrmMain& window = Open();
    TSourceFile* source = Source();
    for (const FilterRowCase& c : kFilterRows) {
        for (const bool ok : {false, true}) {
            SCOPED_TRACE(std::string(c.listName) + (ok ? " OK" : " Cancel"));
            // The node under test must be the first in its chain. With another filter before it,
            // the frame would be filtered first and would no longer equal the player's picture.
            source->Filters().Clear();
            TFilterInfo* filter = AddFilter(c.listName);
            SetOldFields(*filter);
            const TFields before = Fields(*filter);
            // Copied before the dialog opens, since the image behind Shown() may be replaced while
            // the node is configured.
            const QImage shown = Shown().copy();
            g_seen = {};
            ConfigureFilter({ok ? Ok() : Cancel()});
            ASSERT_EQ(g_seen.created, QStringList{c.className});
            EXPECT_EQ(g_seen.owner, &window);

            // The inputs.
            const TFilterDialogKind kind = FindFilterDialogRow(c.listName)->Kind;
            switch (kind) {
            case TFilterDialogKind::Frame:
            case TFilterDialogKind::FrameWithFPS:
            case TFilterDialogKind::Magnifier:
                // The player's own picture, as shown: the first node has nothing before it.
                EXPECT_EQ(g_seen.frameAddress, &Shown());
                EXPECT_EQ(g_seen.frame.size(), QSize(96, 72));
                EXPECT_EQ(g_seen.frame, shown);
                if (kind == TFilterDialogKind::Magnifier) {
                    EXPECT_EQ(g_seen.text1, before.Params);
                    EXPECT_EQ(g_seen.text2, before.Internal);
                } else {
                    EXPECT_EQ(g_seen.params, before.Params);
                }
                // The clip runs at 25 frames a second. A dialog of the plain Frame kind must not
                // be told a rate, so the -1 from the reset stays.
                EXPECT_EQ(g_seen.fps, kind == TFilterDialogKind::FrameWithFPS ? 25 : -1);
                break;
            case TFilterDialogKind::Layout:
                EXPECT_EQ(g_seen.project, window.m_Project.get());
                EXPECT_EQ(g_seen.text1, before.Internal);
                EXPECT_EQ(g_seen.text2, before.Params2);
                break;
            case TFilterDialogKind::Overlay:
                EXPECT_EQ(g_seen.project, window.m_Project.get());
                EXPECT_EQ(g_seen.text1, before.Params);
                EXPECT_EQ(g_seen.text2, before.Internal);
                break;
            case TFilterDialogKind::Image2Video:
                EXPECT_EQ(g_seen.source, source);
                EXPECT_EQ(g_seen.text1, before.Internal);
                EXPECT_EQ(g_seen.text2, before.Params2);
                break;
            case TFilterDialogKind::ReplaceAudio:
            case TFilterDialogKind::AudioPicture:
                EXPECT_EQ(g_seen.source, source);
                EXPECT_EQ(g_seen.node, filter);
                break;
            case TFilterDialogKind::Macroblock:
            // These two dialogs are not given a node or a text. Their boxes are set from the
            // stored text, which MacroblockAndSplitAudioBoxesFollowTheStoredText checks.
            case TFilterDialogKind::SplitAudio:
                break;
            }

            // What was written.
            const TFields after = Fields(*filter);
            if (!ok) {
                EXPECT_EQ(after, before);
                continue;
            }
            // Tells whether the row lists the given ff flag among the fields OK writes.
            const auto is = [&](unsigned field) { return (c.written & field) != 0; };
            // Three cases: a field that is not written keeps its old text, a row with its own
            // params expects the text the dispatch builds, and the other rows expect the answer of
            // the fake.
            EXPECT_EQ(after.Params, !is(ffParams) ? before.Params : c.params ? c.params : "new params");
            EXPECT_EQ(after.Params2, is(ffParams2) ? "new params2" : before.Params2);
            EXPECT_EQ(after.Internal, !is(ffInternal)                  ? before.Internal
                                      : kind == TFilterDialogKind::Magnifier ? "crop=8:8:0:0|scale=32:32|FC=255"
                                                                           : "new internal");
            // The size is enough to tell the pictures apart: 8 by 6 comes from a fake, 4 by 4 from
            // SetOldFields.
            EXPECT_EQ(after.bmp.size(), is(ffBmp) ? QSize(8, 6) : QSize(4, 4));
            EXPECT_EQ(after.Duration, is(ffDuration) ? 12345 : 0);
            EXPECT_EQ(after.CursorColor, is(ffCursorColor) ? 0x00FF00u : 0x0000FFu);
            EXPECT_TRUE(after.Configured);
        }
    }
}

// These filters have nothing to configure. No handler is supplied, and the empty record shows that
// no dialog was even made.
TEST_F(NodeDialogsTest, FiltersWithoutADialogOpenNothing)
{
    Open();
    for (const char* name : {"Horizontal flip", "Vertical flip", "Quantizations", "Strip audio"}) {
        TFilterInfo* filter = AddFilter(name);
        const TFields before = Fields(*filter);
        ConfigureFilter({});
        EXPECT_TRUE(g_seen.created.isEmpty()) << name;
        EXPECT_EQ(Fields(*filter), before) << name;
    }
}

// ---- The preview frame

TEST_F(NodeDialogsTest, TheFrameComesThroughThePrecedingFilters)
{
    // The clip is 96 by 72. A frame of 160 by 120 in the crop dialog can only have come through
    // the scale filter before it.
    Open();
    AddFilter("Scale", "scale=w=160:h=120:flags=bilinear");
    AddFilter("Crop");
    ConfigureFilter({Cancel()});
    ASSERT_EQ(g_seen.created, QStringList{"TdlgCrop"});
    EXPECT_EQ(g_seen.frame.size(), QSize(160, 120));
    // The player shows the pre-filtered frame, which the dialog worked on.
    EXPECT_EQ(g_seen.frameAddress, &Shown());
    EXPECT_EQ(Shown().size(), QSize(160, 120));
    EXPECT_EQ(Shown(), g_seen.frame);
    // The view's canvas must follow the new picture size, not just the picture itself.
    EXPECT_EQ(Player()->ImageEnView1->CanvasSize(), QSize(160, 120));
}

TEST_F(NodeDialogsTest, TheQuotedDeinterlaceTextGivesDoubledLines)
{
    Open();
    AddFilter("Deinterlace");
    AddFilter("Crop");
    ConfigureFilter({Cancel()});
    ASSERT_EQ(g_seen.frame.size(), QSize(96, 72));
    // Converted so that a pixel takes exactly three bytes, which the comparison of 96 * 3 bytes
    // per line relies on.
    const QImage frame = g_seen.frame.convertToFormat(QImage::Format_BGR888);
    for (int y = 0; y + 1 < frame.height(); y += 2)
        EXPECT_EQ(memcmp(frame.constScanLine(y), frame.constScanLine(y + 1), 96 * 3), 0) << y;
    // The picture itself has no doubled lines.
    const QImage original = Player()->ShownPicture().convertToFormat(QImage::Format_BGR888);
    // The clip's 72 lines make 36 pairs, and half the height is also 36. The check below therefore
    // requires at least one pair of the original to differ, which shows that the doubling came
    // from the filter.
    int same = 0;
    for (int y = 0; y + 1 < original.height(); y += 2)
        same += memcmp(original.constScanLine(y), original.constScanLine(y + 1), 96 * 3) == 0;
    EXPECT_LT(same, original.height() / 2);
}

TEST_F(NodeDialogsTest, AChainThatCannotRunLeavesTheFrameAndTheDialogOpens)
{
    Open();
    // A filter name that does not exist makes the chain before the crop fail. The dialog must
    // still open, on the unchanged picture.
    AddFilter("Hue", "nosuchfilter");
    AddFilter("Crop");
    const QImage shown = Shown().copy();
    ConfigureFilter({Cancel()});
    ASSERT_EQ(g_seen.created, QStringList{"TdlgCrop"});
    EXPECT_EQ(g_seen.frame, shown);
    EXPECT_EQ(Shown(), shown);
}

TEST_F(NodeDialogsTest, TheMagnifierGetsTheFrameAsShown)
{
    Open();
    AddFilter("Scale", "scale=w=160:h=120:flags=bilinear");
    AddFilter("Magnify");
    const QImage shown = Shown().copy();
    ConfigureFilter({Cancel()});
    ASSERT_EQ(g_seen.created, QStringList{"TdlgConfigureMagnifier"});
    EXPECT_EQ(g_seen.frame, shown);
    // The picture stays at 96 by 72 although a scale to 160 by 120 comes first. Unlike the frame
    // dialogs, the magnifier is not given a pre-filtered frame.
    EXPECT_EQ(Shown().size(), QSize(96, 72));
}

// ---- Texts set from and built by the dispatch

TEST_F(NodeDialogsTest, MacroblockAndSplitAudioBoxesFollowTheStoredText)
{
    Open();
    TFilterInfo* macroblock = AddFilter("Macroblocks", "-debug vis_mb_type -flags2 +export_mvs -vf codecview=mv=pf+bb");
    // Each row gives the boxes to tick and the text expected from them. The flags2 part belongs to
    // the motion vectors, so it appears only when at least one of pf, bf and bb is ticked.
    const struct {
        bool types, pf, bf, bb;
        const char* params;
    } answers[] = {
        {true, false, false, false, "-debug vis_mb_type"},
        {false, true, false, false, "-flags2 +export_mvs -vf codecview=mv=pf"},
        {true, true, true, true, "-debug vis_mb_type -flags2 +export_mvs -vf codecview=mv=pf+bf+bb"},
        {false, false, false, false, ""},
    };
    // Only the first opening is checked against the stored text "pf+bb". After that the handler
    // sets all the boxes itself, and the loop checks the text built from them.
    bool first = true;
    for (const auto& a : answers) {
        ConfigureFilter({On<TFakeMacroblockDialog>([&](TFakeMacroblockDialog* dialog) {
            if (first) {
                EXPECT_TRUE(dialog->chkMacroblock()->isChecked());
                EXPECT_TRUE(dialog->chkPF()->isChecked());
                EXPECT_FALSE(dialog->chkBF()->isChecked());
                EXPECT_TRUE(dialog->chkBB()->isChecked());
            }
            dialog->chkMacroblock()->setChecked(a.types);
            dialog->chkPF()->setChecked(a.pf);
            dialog->chkBF()->setChecked(a.bf);
            dialog->chkBB()->setChecked(a.bb);
            dialog->accept();
        })});
        first = false;
        EXPECT_EQ(macroblock->Params, a.params);
    }

    TFilterInfo* split = AddFilter("Split audio");
    const QString left = "[0:a]channelsplit=channel_layout=stereo:channels=FL[left]";
    const QString right = "[0:a]channelsplit=channel_layout=stereo:channels=FR[right]";
    split->Params = left;
    const struct {
        bool fl, fr;
        // With both channels chosen the two texts are joined by a semicolon, the left one first.
        QString params;
    } channels[] = {{true, false, left}, {false, true, right}, {true, true, left + ";" + right}, {false, false, ""}};
    first = true;
    for (const auto& c : channels) {
        ConfigureFilter({On<TFakeSplitAudioDialog>([&](TFakeSplitAudioDialog* dialog) {
            if (first) {
                EXPECT_TRUE(dialog->chkFL()->isChecked());
                EXPECT_FALSE(dialog->chkFR()->isChecked());
            }
            dialog->chkFL()->setChecked(c.fl);
            dialog->chkFR()->setChecked(c.fr);
            dialog->accept();
        })});
        first = false;
        EXPECT_EQ(split->Params, c.params);
    }
}

TEST_F(NodeDialogsTest, WaveformKeepsAMeasuredDurationAndTakesColourAndPicture)
{
    Open();
    TFilterInfo* waveform = AddFilter("Waveform");
    // A duration other than 0 counts as measured and survives OK. Set to 0 further down, it is
    // replaced by the 12345 of the fake.
    waveform->Duration = 500;
    ConfigureFilter({Ok()});
    EXPECT_EQ(waveform->Duration, 500);
    EXPECT_EQ(waveform->CursorColor, 0x00FF00u);
    EXPECT_EQ(waveform->bmp, Filled(8, 6, qRgb(200, 100, 50)));
    waveform->Duration = 0;
    ConfigureFilter({Ok()});
    EXPECT_EQ(waveform->Duration, 12345);
}

TEST_F(NodeDialogsTest, ReplaceAudioWithSilenceKeepsNoFile)
{
    Open();
    TFilterInfo* replace = AddFilter("Replace audio");
    replace->Internal = "/media/old.wav";
    // Each opening makes a new dialog, so the silence box ticked here is clear again at the next
    // one, and a plain OK then stores the file.
    ConfigureFilter({On<TFakeReplaceAudioDialog>([](TFakeReplaceAudioDialog* dialog) {
        dialog->chkSilence()->setChecked(true);
        dialog->accept();
    })});
    EXPECT_EQ(replace->Internal, "");
    ConfigureFilter({Ok()});
    EXPECT_EQ(replace->Internal, "new internal");
}

// ---- After OK

TEST_F(NodeDialogsTest, OkMarksTheNodeShowsItsTextRefreshesTheDiagramAndReplaysThroughTheChain)
{
    TfrmMain& window = Open();
    TSourceFile* source = Source();
    TFilterInfo* hue = AddFilter("Hue");
    // A filter the canvas does not show yet: the refresh brings it.
    source->Filters().Add("Crop")->Params = "crop=w=48:h=36:x=0:y=0";
    // The crop was added to the source and not through the window, so the list still shows the hue
    // node alone. The count of 2 after OK proves the refresh.
    ASSERT_EQ(window.lvVideoFilters->count(), 1);
    // This must be a text that can really run, because the player opens the clip again with it.
    g_frameParams = "hue=h=90:s=1:b=0";
    ConfigureFilter({Ok()});
    EXPECT_TRUE(hue->Configured);
    EXPECT_EQ(hue->Params, "hue=h=90:s=1:b=0");
    EXPECT_EQ(window.lblCommand->text(), "hue=h=90:s=1:b=0");
    EXPECT_EQ(window.lvVideoFilters->count(), 2);
    EXPECT_EQ(Player()->VideoFilters(), source->Filters().GetCommands());
    // The chain is joined by commas in node order, so the crop comes last and sets the size of the
    // final picture, 48 by 36.
    EXPECT_EQ(Player()->VideoFilters(), "hue=h=90:s=1:b=0,crop=w=48:h=36:x=0:y=0");
    // The player opened again through the new chain: its picture comes out of the crop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Player()->ShownPicture().size() == QSize(48, 36); }, 10000));
}

// ---- Copying to the other selected sources

TEST_F(NodeDialogsTest, OkCopiesTheFilterTextsToOtherSelectedSourcesWithTheFilter)
{
    TfrmMain& window = Open(3);
    TSourceFile* second = Source(1);
    TSourceFile* third = Source(2);
    TFilterInfo* other = second->Filters().Add("Hue");
    // These three values differ from those of the configured node. They must survive, because the
    // copy covers the texts and the Configured mark but not the picture, the duration or the
    // colour.
    other->bmp = Filled(4, 4, qRgb(9, 9, 9));
    other->Duration = 77;
    other->CursorColor = 0x123456;
    TFilterInfo* crop = third->Filters().Add("Crop");
    const TFields thirdBefore = Fields(*crop);
    for (int row = 1; row < 3; ++row)
        window.lvInputs->item(row)->setSelected(true);
    // Rows 1 and 2 were added to the selection. The first source must still be the one that is
    // configured, or the copy would start from the wrong node.
    ASSERT_EQ(window.SelectedSource(), Source(0));
    TFilterInfo* hue = AddFilter("Hue");
    hue->Params2 = "p2";
    hue->Internal = "in";
    ConfigureFilter({Ok()});
    EXPECT_EQ(other->Params, "new params");
    EXPECT_EQ(other->Params2, "p2");
    EXPECT_EQ(other->Internal, "in");
    EXPECT_TRUE(other->Configured);
    EXPECT_EQ(other->bmp, Filled(4, 4, qRgb(9, 9, 9)));
    EXPECT_EQ(other->Duration, 77);
    EXPECT_EQ(other->CursorColor, 0x123456u);
    // The third source is selected too but has no hue node. It must not be given one, and its crop
    // node must stay as it was.
    EXPECT_EQ(Fields(*crop), thirdBefore);
    EXPECT_EQ(third->Filters().Count(), 1);
}

TEST_F(NodeDialogsTest, Mp4SettingsReachTheOtherSelectedSourcesAtBothLevelsFlacSettingsDoNot)
{
    TfrmMain& window = Open(3);
    // Two places can hold an MP4 output: the source itself and the end of its filter chain. One is
    // set up on each of the two other sources to show that both are reached.
    TOutputInfo* sourceLevel = Source(1)->Outputs().Add("MP4");
    TOutputInfo* filterLevel = Source(2)->Filters().Outputs()->Add("MP4");
    TOutputInfo* otherFlac = Source(1)->Outputs().Add("FLAC");
    const QString flacBefore = otherFlac->Params;
    for (int row = 1; row < 3; ++row)
        window.lvInputs->item(row)->setSelected(true);
    TOutputInfo* mp4 = AddOutput(window.lvVideos, "MP4");
    Run(&TfrmMain::lvVideosDblClick, {On<TFakeMP4Dialog>([](TFakeMP4Dialog* dialog) {
            dialog->tkQV()->setValue(3);
            dialog->accept();
        })});
    EXPECT_EQ(mp4->Params, "-c:v mpeg4 -q:v 3 -pix_fmt yuv420p -c:a libmp3lame -b:a 192k");
    EXPECT_EQ(sourceLevel->Params, mp4->Params);
    EXPECT_EQ(filterLevel->Params, mp4->Params);

    TOutputInfo* flac = AddOutput(window.lvAudios, "FLAC");
    Run(&TfrmMain::lvAudiosDblClick, {On<TFakeFLACDialog>([](TFakeFLACDialog* dialog) {
            dialog->edtFLAC()->setText("9");
            dialog->accept();
        })});
    EXPECT_EQ(flac->Params, "-vn -c:a flac -compression_level 9");
    // The other source is still selected and has a FLAC node, yet its level must not change:
    // copying to other sources applies to MP4 and not to FLAC.
    EXPECT_EQ(otherFlac->Params, flacBefore);
}

// ---- Refusals

TEST_F(NodeDialogsTest, ARecordingPlayerRefusesWithBusySaving)
{
    TfrmMain& window = Open(1, false);
    QDir().mkpath(TempPath("out"));
    window.edtOutputFolder->setText(TempPath("out"));
    TFilterInfo* hue = AddFilter("Hue");
    const TFields before = Fields(*hue);
    // Starts the recording that makes the player busy. The window must then answer with a message
    // and make no dialog.
    Player()->tbRecord->click();
    ASSERT_TRUE(Player()->IsBusy());
    QString message;
    ConfigureFilter({Message(message)});
    EXPECT_EQ(message, "Busy saving...");
    EXPECT_TRUE(g_seen.created.isEmpty());
    EXPECT_EQ(Fields(*hue), before);

    // Stopping a recording asks whether to keep it. The driver must be in place before the click,
    // because the click does not return until that dialog is closed.
    TModalDriver driver({[](QWidget* modal) {
        auto* keep = qobject_cast<TdlgKeepRecording*>(modal);
        ASSERT_TRUE(keep);
        keep->optNo->click();
        keep->btnOK->click();
    }});
    Player()->tbRecord->click();
    EXPECT_FALSE(Player()->IsBusy());
}

TEST_F(NodeDialogsTest, APlayingPlayerIsPausedFirst)
{
    Open();
    AddFilter("Hue");
    Player()->tbbPlay->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Player()->IsPlaying(); }, 5000));
    // Starts as true so that the check below fails if the handler never runs.
    bool playingWhileOpen = true;
    ConfigureFilter({On<TFakeFrameDialog>([&](TFakeFrameDialog* dialog) {
        playingWhileOpen = Player()->IsPlaying();
        dialog->reject();
    })});
    EXPECT_FALSE(playingWhileOpen);
}

TEST_F(NodeDialogsTest, WithoutAPlayerNothingOpens)
{
    m_window = Start();
    m_window->show();
    const QString path = TempPath("clip.mp4");
    vtest::WriteFile(path, "v");
    // Added to the project directly, so the source can be selected while the window has no current
    // player, which the next checks make sure of.
    m_window->m_Project->AddSource(path);
    m_window->RefreshSourceList();
    ASSERT_TRUE(m_window->SelectedSource());
    ASSERT_FALSE(m_window->m_CurrentPlayer);
    TFilterInfo* hue = AddFilter("Hue");
    const TFields before = Fields(*hue);
    ConfigureFilter({});
    EXPECT_TRUE(g_seen.created.isEmpty());
    EXPECT_EQ(Fields(*hue), before);
}

// ---- Outputs

TEST_F(NodeDialogsTest, Mp4ReopensOnItsEncoderOrItsQualityAndRate)
{
    TfrmMain& window = Open();
    // Set by hand, so the list handed to the dialog does not depend on the graphics hardware of
    // the machine that runs the test.
    window.m_HardwareEncoders = QStringList{"cuda", "vaapi"};
    // An encoder text must open the dialog on lossless with the matching button ticked, here the
    // H.265 one. The fake starts on lossy and H.264, so both ticks come from the dispatch.
    TOutputInfo* mp4 = AddOutput(window.lvVideos, "MP4", "-c:v hevc_nvenc -preset losslesshp");
    Run(&TfrmMain::lvVideosDblClick, {On<TFakeMP4Dialog>([](TFakeMP4Dialog* dialog) {
            EXPECT_TRUE(dialog->opLossless()->isChecked());
            EXPECT_TRUE(dialog->opnVidiaH265()->isChecked());
            dialog->reject();
        })});
    EXPECT_EQ(g_seen.hardware, window.m_HardwareEncoders);
    EXPECT_EQ(mp4->Params, "-c:v hevc_nvenc -preset losslesshp");
    EXPECT_EQ(window.lblCommand->text(), mp4->Params);

    mp4->Params = "-c:v mpeg4 -q:v 4 -pix_fmt yuv420p -c:a libmp3lame -b:a 128k";
    Run(&TfrmMain::lvVideosDblClick, {On<TFakeMP4Dialog>([](TFakeMP4Dialog* dialog) {
            EXPECT_TRUE(dialog->opLossy()->isChecked());
            EXPECT_EQ(dialog->tkQV()->value(), 4);
            EXPECT_EQ(g_seen.position, "128k");
            // New values differ from the stored ones, so the text after OK shows that both the
            // quality and the rate are read back from the controls.
            dialog->tkQV()->setValue(7);
            dialog->edtQA()->setText("160k");
            dialog->accept();
        })});
    EXPECT_EQ(mp4->Params, "-c:v mpeg4 -q:v 7 -pix_fmt yuv420p -c:a libmp3lame -b:a 160k");
    EXPECT_EQ(window.lblCommand->text(), mp4->Params);

    // Each round opens on the encoder stored by the round before, which also shows that an earlier
    // choice can be replaced.
    for (int gpu = 0; gpu < 4; ++gpu) {
        Run(&TfrmMain::lvVideosDblClick, {On<TFakeMP4Dialog>([gpu](TFakeMP4Dialog* dialog) {
                dialog->opLossless()->setChecked(true);
                QRadioButton* buttons[] = {dialog->opnVidiaH264(), dialog->opnVidiaH265(), dialog->opQSV(),
                                           dialog->opAMD()};
                buttons[gpu]->setChecked(true);
                dialog->accept();
            })});
        EXPECT_EQ(mp4->Params, kGpuOptions[gpu]);
    }
}

TEST_F(NodeDialogsTest, MovChoosesQtrleOrRawVideo)
{
    TfrmMain& window = Open();
    TOutputInfo* mov = AddOutput(window.lvVideos, "MOV");
    ASSERT_TRUE(mov->Params.contains("qtrle"));
    Run(&TfrmMain::lvVideosDblClick, {On<TFakeMOVDialog>([](TFakeMOVDialog* dialog) {
            EXPECT_TRUE(dialog->rbQTRLE()->isChecked());
            dialog->rbRawVideo()->setChecked(true);
            dialog->accept();
        })});
    EXPECT_EQ(mov->Params, "-c:v rawvideo -pix_fmt rgb24 -c:a aac");
    Run(&TfrmMain::lvVideosDblClick, {On<TFakeMOVDialog>([](TFakeMOVDialog* dialog) {
            EXPECT_TRUE(dialog->rbRawVideo()->isChecked());
            dialog->rbQTRLE()->setChecked(true);
            dialog->accept();
        })});
    EXPECT_EQ(mov->Params, "-c:v qtrle -pix_fmt rgb24 -c:a aac");
    Run(&TfrmMain::lvVideosDblClick, {Cancel()});
    EXPECT_EQ(mov->Params, "-c:v qtrle -pix_fmt rgb24 -c:a aac");
}

TEST_F(NodeDialogsTest, FlacShowsTheStoredLevelOrFive)
{
    TfrmMain& window = Open();
    TOutputInfo* flac = AddOutput(window.lvAudios, "FLAC");
    // A stored level is shown as it is. Text that is not a number, such as "x", falls back to 5 in
    // both the box and the slider.
    const struct {
        const char* internal;
        const char* box;
        int level;
    } cases[] = {{"", "5", 5}, {"8", "8", 8}, {"x", "5", 5}};
    for (const auto& c : cases) {
        flac->Internal = c.internal;
        const QString params = flac->Params;
        Run(&TfrmMain::lvAudiosDblClick, {On<TFakeFLACDialog>([&](TFakeFLACDialog* dialog) {
                EXPECT_EQ(dialog->edtFLAC()->text(), c.box) << c.internal;
                EXPECT_EQ(dialog->tkFLAC()->value(), c.level) << c.internal;
                dialog->reject();
            })});
        // Showing 5 for an unusable text must not write it back: after Cancel the node still holds
        // "x".
        EXPECT_EQ(flac->Internal, c.internal);
        EXPECT_EQ(flac->Params, params);
    }
    Run(&TfrmMain::lvAudiosDblClick, {On<TFakeFLACDialog>([](TFakeFLACDialog* dialog) {
            // Only the box is changed and the fake does not link it to the slider, so the 12 in
            // Params and Internal must come from the box.
            dialog->edtFLAC()->setText("12");
            dialog->accept();
        })});
    EXPECT_EQ(flac->Internal, "12");
    EXPECT_EQ(flac->Params, "-vn -c:a flac -compression_level 12");
    EXPECT_EQ(window.lblCommand->text(), flac->Params);
}

TEST_F(NodeDialogsTest, Mp3ShowsTheStoredRateOr192k)
{
    TfrmMain& window = Open();
    TOutputInfo* mp3 = AddOutput(window.lvAudios, "MP3");
    mp3->Internal.clear();
    Run(&TfrmMain::lvAudiosDblClick, {On<TFakeMP3Dialog>([](TFakeMP3Dialog* dialog) {
            EXPECT_EQ(dialog->edtQA()->text(), "192k");
            EXPECT_EQ(dialog->tkQA()->value(), 3);
            dialog->reject();
        })});
    mp3->Internal = "320k";
    Run(&TfrmMain::lvAudiosDblClick, {On<TFakeMP3Dialog>([](TFakeMP3Dialog* dialog) {
            EXPECT_EQ(g_seen.position, "320k");
            EXPECT_EQ(dialog->tkQA()->value(), 0);
            EXPECT_EQ(dialog->edtQA()->text(), "320k");
            // Only the box is changed; the slider still stands at 0 for 320k. Getting 128k in
            // Params shows that the rate is taken from the box.
            dialog->edtQA()->setText("128k");
            dialog->accept();
        })});
    EXPECT_EQ(mp3->Internal, "128k");
    EXPECT_EQ(mp3->Params, "-vn -c:a libmp3lame -b:a 128k");
}

TEST_F(NodeDialogsTest, HashReportsSetTheirAlgorithmAndFileDigests)
{
    TfrmMain& window = Open();
    TOutputInfo* frames = AddOutput(window.lvReports, "CSV (Frame Hashes)");
    frames->HashType = "sha256";
    // The frame hash report has no file digests, so this text must still be there after OK.
    frames->Internal = "kept";
    frames->Configured = false;
    Run(&TfrmMain::lvReportsDblClick, {On<TFakeStreamHashDialog>([](TFakeStreamHashDialog* dialog) {
            EXPECT_EQ(dialog->gbStreamHash()->title(), "Frame Hash Algorithm");
            // isHidden tells whether the group itself was hidden, not merely whether it is visible
            // at the moment.
            EXPECT_TRUE(dialog->gbFileHash()->isHidden());
            for (QCheckBox* box : {dialog->chkMD5(), dialog->chkSHA1(), dialog->chkSHA256(), dialog->chkSHA512()})
                EXPECT_FALSE(box->isChecked());
            EXPECT_EQ(g_seen.selectHash, "sha256");
            dialog->reject();
        })});
    EXPECT_FALSE(frames->Configured);
    Run(&TfrmMain::lvReportsDblClick, {On<TFakeStreamHashDialog>([](TFakeStreamHashDialog* dialog) {
            dialog->SelectHash("crc32");
            dialog->accept();
        })});
    EXPECT_TRUE(frames->Configured);
    EXPECT_EQ(frames->HashType, "crc32");
    EXPECT_EQ(frames->Params, "-hide_banner -f framehash -hash crc32");
    EXPECT_EQ(frames->Internal, "kept");
    EXPECT_EQ(window.lblCommand->text(), frames->Params);

    TOutputInfo* streams = AddOutput(window.lvReports, "PDF (Stream Hashes)");
    streams->HashType.clear();
    // Clears the algorithm names seen in the frame hash part, so the next check looks at this
    // opening alone.
    g_seen = {};
    Run(&TfrmMain::lvReportsDblClick, {On<TFakeStreamHashDialog>([](TFakeStreamHashDialog* dialog) {
            EXPECT_EQ(dialog->gbStreamHash()->title(), "Stream Hash Algorithm");
            EXPECT_FALSE(dialog->gbFileHash()->isHidden());
            EXPECT_EQ(g_seen.selectHash, "") << "no stored algorithm: nothing selected";
            dialog->SelectHash("RIPEMD160");
            // Only SHA1 is ticked here. MD5 has been ticked since the fake was made and the
            // dispatch leaves it so, which gives "md5,sha1" in Internal.
            dialog->chkSHA1()->setChecked(true);
            dialog->accept();
        })});
    EXPECT_TRUE(streams->Configured);
    EXPECT_EQ(streams->HashType, "RIPEMD160");
    EXPECT_EQ(streams->Internal, "md5,sha1");
    EXPECT_EQ(streams->Params, "-hide_banner -map 0 -c copy -f streamhash -hash RIPEMD160");
}

TEST_F(NodeDialogsTest, OutputsWithoutADialogOpenNothing)
{
    TfrmMain& window = Open();
    TOutputInfo* wav = AddOutput(window.lvAudios, "WAV");
    TOutputInfo* txt = AddOutput(window.lvReports, "TXT (Containers)");
    TOutputInfo* mkv = AddOutput(window.lvVideos, "MKV");
    // Each list has one output type without a dialog. The texts are taken before the double-clicks
    // and compared afterwards.
    const QString wavParams = wav->Params, txtParams = txt->Params, mkvParams = mkv->Params;
    Run(&TfrmMain::lvAudiosDblClick, {});
    Run(&TfrmMain::lvReportsDblClick, {});
    Run(&TfrmMain::lvVideosDblClick, {});
    EXPECT_TRUE(g_seen.created.isEmpty());
    EXPECT_EQ(wav->Params, wavParams);
    EXPECT_EQ(txt->Params, txtParams);
    EXPECT_EQ(mkv->Params, mkvParams);
}

// ---- The registry

TEST_F(NodeDialogsTest, AnUnregisteredOrUnfittingDialogOpensNothingAndChangesNothing)
{
    Open();
    // The scale gives the crop a chain to run. If the frame were filtered before the dialog was
    // known to open, the player's picture would change from 96 by 72 to 160 by 120.
    AddFilter("Scale", "scale=w=160:h=120:flags=bilinear");
    TFilterInfo* crop = AddFilter("Crop");
    const TFields before = Fields(*crop);
    const QImage shown = Shown().copy();
    TNodeDialogs::Unregister("TdlgCrop");
    ConfigureFilter({});
    // A layout dialog under the crop's name does not offer what a crop node needs.
    TNodeDialogs::Register("TdlgCrop", Factory<TFakeLayoutDialog>("TdlgCrop"));
    // Create returns null when the registered dialog lacks the interface asked for, just as it
    // does for a name that is not registered.
    EXPECT_FALSE(TNodeDialogs::Create<INodeFrameDialog>("TdlgCrop", nullptr));
    g_seen = {};
    ConfigureFilter({});
    EXPECT_EQ(Fields(*crop), before);
    EXPECT_EQ(Shown(), shown) << "nothing pre-filtered for a dialog that does not open";
    EXPECT_FALSE(TNodeDialogs::Create<IMP4Dialog>("TdlgNoSuchDialog", nullptr));
}

TEST_F(NodeDialogsTest, TheGearOpensTheSameDialogAsTheDoubleClick)
{
    TfrmMain& window = Open();
    AddFilter("Hue");
    QListWidget* list = window.lvVideoFilters;
    const QRect row = list->visualItemRect(list->item(0));
    {
        // Each driver lives in its own block, so the two ways of opening the dialog are counted
        // apart: one dialog for the double-click and one for the gear.
        TModalDriver driver({Cancel()});
        // A double-click: the first click's press and release, then the second press as a double-click.
        const QPoint at(30, row.center().y());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_EQ(driver.Handled(), 1u);
    }
    {
        TModalDriver driver({Cancel()});
        // The gear is at the right end of the row, and a single click on it is enough. The click
        // lands five pixels inside the edge.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(list->viewport()->width() - 5, row.center().y()));
        EXPECT_EQ(driver.Handled(), 1u);
    }
    EXPECT_EQ(g_seen.created, (QStringList{"TdlgHue", "TdlgHue"}));
}

// Every dialog the program registers opens on a node of its kind and leaves it unchanged on Close.
TEST_F(NodeDialogsTest, EveryRegisteredDialogOpensAndCancelsWithoutChanges)
{
    // The fakes put in by SetUp would hide the real dialogs, so they are removed first.
    UnregisterAll();
    RegisterNodeDialogs();
    TfrmMain& window = Open();
    // The node each dialog configures.
    QMap<QString, QString> filterNodes;
    int count = 0;
    const TFilterDialogRow* rows = FilterDialogRows(count);
    // Several rows may name the same class. Later assignments overwrite earlier ones in the map,
    // so going backwards leaves the first row of the table for each class.
    for (int i = count - 1; i >= 0; --i)
        filterNodes[rows[i].ClassName] = rows[i].Test;
    const QMap<QString, std::pair<QString, TNodeList*>> outputNodes = {
        {"TdlgConfigureMP4", {"MP4", window.lvVideos}},
        {"TdlgConfigureMOV", {"MOV", window.lvVideos}},
        {"TdlgConfigureFLAC", {"FLAC", window.lvAudios}},
        {"TdlgConfigureMP3", {"MP3", window.lvAudios}},
        {"TdlgStreamHash", {"PDF (Stream Hashes)", window.lvReports}},
    };
    // Driven by what is registered, so a new dialog is covered without an edit here. One that
    // neither map knows fails the assertion below instead of being passed over.
    for (const QString& className : TNodeDialogs::ClassNames()) {
        SCOPED_TRACE(className.toStdString());
        if (filterNodes.contains(className)) {
            Source()->Filters().Clear();
            TFilterInfo* filter = AddFilter(filterNodes[className]);
            const TFields before = Fields(*filter);
            ConfigureFilter({Cancel()});
            EXPECT_EQ(Fields(*filter), before);
            continue;
        }
        ASSERT_TRUE(outputNodes.contains(className)) << "a dialog no node opens";
        const auto& [name, list] = outputNodes[className];
        // Leaves a single output on the source, so the double-click cannot land on the node of the
        // round before.
        Source()->Outputs().Clear();
        TOutputInfo* output = AddOutput(list, name);
        const QString params = output->Params, internal = output->Internal, hash = output->HashType;
        const bool configured = output->Configured;
        // The three lists have separate double-click handlers, so the handler must match the list
        // that holds the node.
        Run(list == window.lvVideos   ? &TfrmMain::lvVideosDblClick
            : list == window.lvAudios ? &TfrmMain::lvAudiosDblClick
                                      : &TfrmMain::lvReportsDblClick,
            {Cancel()});
        EXPECT_EQ(output->Params, params);
        EXPECT_EQ(output->Internal, internal);
        EXPECT_EQ(output->HashType, hash);
        EXPECT_EQ(output->Configured, configured);
    }
}

}  // namespace
