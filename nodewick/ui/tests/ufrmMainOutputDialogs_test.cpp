// The output settings dialogs and the macroblock dialog as the program registers them, opened by
// a double-click on their nodes in the main window, driven with clicks and keys and closed with
// "OK", "Close", Escape or the window's close button; what the node holds afterwards.
#include "ufrmMain.h"

#include "NodeWindowTestSupport.h"

#include "ModalDriver.h"
#include "TestSupport.h"
#include "uNodeDialogRules.h"
#include "uNodeDialogs.h"
#include "uRegisterNodeDialogs.h"
#include "udlgConfigureFLAC.h"
#include "udlgConfigureMOV.h"
#include "udlgConfigureMP3.h"
#include "udlgConfigureMP4.h"
#include "udlgMacroblock.h"
#include "udlgStreamHash.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <cstdlib>

using vtest::TModalDriver;

namespace {

// The dialogs are driven as a user does, on the X server of the test run (Xvfb) when there is one.
const bool kOnDisplay = [] {
    // This runs while the program's globals are set up, before main creates the application object
    // that reads the platform name. The 0 keeps a platform already chosen in the environment. The
    // constant's value is of no interest; it exists to make the code run.
    if (qEnvironmentVariableIsSet("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "xcb", 0);
    return true;
}();

// A click on a check box or radio button where its indicator is.
void Click(QAbstractButton* button)
{
    // A click on a hidden button would test nothing, so visibility is required first. The ASSERT
    // returns from this helper only, and the dialog's handler carries on after it.
    ASSERT_TRUE(button->isVisible()) << button->text().toStdString();
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(7, button->height() / 2));
}

void ClickButton(QDialog* dialog, const char* name)
{
    // Buttons are found by object name, so "btnOK" and "btnClose" must stay the names in each
    // dialog opened here. A missing button fails with the name in the message.
    auto* button = dialog->findChild<QPushButton*>(QLatin1String(name));
    ASSERT_TRUE(button) << name;
    QTest::mouseClick(button, Qt::LeftButton);
}

void ClickOK(QDialog* dialog)
{
    ClickButton(dialog, "btnOK");
}

void ClickClose(QDialog* dialog)
{
    ClickButton(dialog, "btnClose");
}

// The three ways to leave a dialog without OK.
enum class TLeave { Close, Escape, WindowClose };

void Leave(QDialog* dialog, TLeave how)
{
    // All three ways must leave the node as it was. They reach the dialog differently, as a button
    // click, a key press and a close request, so a dialog that saves on only one of them would be
    // caught.
    switch (how) {
    case TLeave::Close: ClickClose(dialog); break;
    case TLeave::Escape: QTest::keyClick(dialog, Qt::Key_Escape); break;
    // What the title bar's close button sends.
    case TLeave::WindowClose: dialog->close(); break;
    }
}

// Presses a key on a track bar, as a user does after giving it the focus.
void Key(QSlider* bar, Qt::Key key, int times = 1)
{
    // One press and release for each step, sent straight to the slider. In Qt's sliders Left and
    // Right move by a single step, Page Up by a page, and Home and End go to the smallest and the
    // largest value.
    for (int i = 0; i < times; ++i)
        QTest::keyClick(bar, key);
}

// An output node's texts, to compare before and after.
struct TOutputTexts {
    // The generated comparison covers every field, so a field added here is compared without
    // further work, as long as Texts fills it too.
    QString Params, Internal, HashType;
    bool Configured;
    bool operator==(const TOutputTexts&) const = default;
};

// Takes copies, so a snapshot made before a dialog opens does not change when the dialog writes to
// the node.
TOutputTexts Texts(const TOutputInfo& output)
{
    return {output.Params, output.Internal, output.HashType, output.Configured};
}

// An MP4 dialog on a machine whose graphics cards have the names given.
class TdlgConfigureMP4OnCards : public TdlgConfigureMP4 {
public:
    // Replaces the graphics cards of the machine by a fixed list, so the choices offered do not
    // depend on where the test runs. The rest of the dialog is the real one.
    TdlgConfigureMP4OnCards(QWidget* owner, QString cards) : TdlgConfigureMP4(owner), m_cards(std::move(cards)) {}
    using TdlgConfigureMP4::SetHardwareSupport;
    // The window passes only the device types; this passes them on together with the fixed card
    // names. The using line above is needed because an override hides the base class's
    // two-argument form of the same name, and the call would not compile without it.
    void SetHardwareSupport(const QStringList& hardware) override { SetHardwareSupport(hardware, m_cards); }

private:
    QString m_cards;
};

// Every test starts with the program's own dialogs registered and a window opened on one clip.
// Nodes are added through Output or AddFilter, the dialog is opened by a double-click, and the
// handler given to DoubleClickNode drives it. The node is read once the dialog has closed.
class OutputDialogsTest : public NodeWindowTest {
protected:
    void SetUp() override
    {
        NodeWindowTest::SetUp();
        // The registry is reached through static functions and so is shared by all tests of the
        // process. It is emptied first, so that nothing left by another test stands in for the
        // dialogs registered next.
        for (const QString& name : TNodeDialogs::ClassNames())
            TNodeDialogs::Unregister(name);
        RegisterNodeDialogs();
        // The clip of an examiner's usual case: H.264 with AAC at 44.1 kHz, stereo.
        Open();
    }
    void TearDown() override
    {
        // The base class finishes first, and only then are the dialogs unregistered. Emptying the
        // registry also removes the factory that the GPU test puts in place of the normal one.
        NodeWindowTest::TearDown();
        for (const QString& name : TNodeDialogs::ClassNames())
            TNodeDialogs::Unregister(name);
        // The default locale belongs to the whole process. Without this line the German one set by
        // a test would stay in force for the tests after it.
        QLocale::setDefault(m_locale);
    }

    // An output of the selected source at its level with the texts given (null: the catalogue's).
    TOutputInfo* Output(TNodeList* list, const QString& name, const char* params = nullptr,
                        const char* internal = nullptr)
    {
        // Null and an empty string differ here: null keeps the text the catalogue gave the node,
        // while "" replaces it with nothing. The node may be missing if AddOutput failed, hence
        // the checks before the texts are written.
        TOutputInfo* output = AddOutput(list, name);
        if (output && params)
            output->Params = QString::fromLatin1(params);
        if (output && internal)
            output->Internal = QString::fromLatin1(internal);
        return output;
    }

    // A default-constructed QLocale takes the default in force at that moment. The member is built
    // with the fixture, before the test body can change the default, so it holds the value to go
    // back to.
    QLocale m_locale;
};

// ---- Stream and frame hashes

TEST_F(OutputDialogsTest, StreamHashKeepsItsAlgorithmAndFileDigestsAcrossAReopen)
{
    TOutputInfo* report = Output(m_window->lvReports, "PDF (Stream Hashes)");
    // Together with the next line this makes the node look never configured. That is the state in
    // which the dialog ticks MD5 for the files by itself; later in the test a configured node with
    // no digests opens with none.
    report->HashType.clear();
    report->Configured = false;
    DoubleClickNode(m_window->lvReports, "PDF (Stream Hashes)", {On<TdlgStreamHash>([](TdlgStreamHash* dialog) {
                        EXPECT_EQ(dialog->gbStreamHash()->title(), "Stream Hash Algorithm");
                        EXPECT_TRUE(dialog->gbFileHash()->isVisible());
                        EXPECT_EQ(dialog->GetSelectedHash(), "md5");
                        EXPECT_EQ(dialog->GetSelectedFileHash(), "md5") << "a new node opens with MD5 ticked";
                        Click(dialog->HashButton("RIPEMD160"));
                        // MD5 starts ticked, so of these three clicks two set a box and the last
                        // one clears one. What remains is "sha1,sha512".
                        Click(dialog->chkSHA1());
                        Click(dialog->chkSHA512());
                        Click(dialog->chkMD5());
                        ClickOK(dialog);
                    })});
    // The stream algorithm goes into both the command text and HashType, in capitals as the dialog
    // gives it. The file digests are kept apart in Internal and do not appear in the command.
    const TOutputTexts configured{"-hide_banner -map 0 -c copy -f streamhash -hash RIPEMD160", "sha1,sha512",
                                  "RIPEMD160", true};
    EXPECT_EQ(Texts(*report), configured);
    EXPECT_EQ(m_window->lblCommand->text(), report->Params);

    // Reopened: the upper-case name finds its button and the digests come back as they were.
    DoubleClickNode(m_window->lvReports, "PDF (Stream Hashes)", {On<TdlgStreamHash>([](TdlgStreamHash* dialog) {
                        EXPECT_TRUE(dialog->HashButton("RIPEMD160")->isChecked());
                        EXPECT_FALSE(dialog->chkMD5()->isChecked());
                        EXPECT_TRUE(dialog->chkSHA1()->isChecked());
                        EXPECT_FALSE(dialog->chkSHA256()->isChecked());
                        EXPECT_TRUE(dialog->chkSHA512()->isChecked());
                        ClickOK(dialog);
                    })});
    // Opening and confirming without a change must give back the same four texts, so the node can
    // be opened any number of times without drifting.
    EXPECT_EQ(Texts(*report), configured);

    // Reopened with no digest ticked: none comes back, not the default.
    report->Internal.clear();
    // The node counts as configured since the first OK, so an empty Internal now means that no
    // digest is wanted.
    DoubleClickNode(m_window->lvReports, "PDF (Stream Hashes)", {On<TdlgStreamHash>([](TdlgStreamHash* dialog) {
                        EXPECT_EQ(dialog->GetSelectedFileHash(), "");
                        ClickOK(dialog);
                    })});
    EXPECT_EQ(report->Internal, "");
}

TEST_F(OutputDialogsTest, FrameHashSetsItsAlgorithmAndNeverItsInternal)
{
    // The text "kept" stands for whatever the node held before. In this mode the file digests are
    // hidden and come back as an empty string, and writing that to the node would wipe the text
    // out.
    TOutputInfo* report = Output(m_window->lvReports, "CSV (Frame Hashes)", nullptr, "kept");
    DoubleClickNode(m_window->lvReports, "CSV (Frame Hashes)", {On<TdlgStreamHash>([](TdlgStreamHash* dialog) {
                        EXPECT_EQ(dialog->gbStreamHash()->title(), "Frame Hash Algorithm");
                        EXPECT_FALSE(dialog->gbFileHash()->isVisible());
                        EXPECT_EQ(dialog->GetSelectedFileHash(), "");
                        Click(dialog->HashButton("SHA384"));
                        ClickOK(dialog);
                    })});
    // This algorithm is written in lower case, unlike the RIPEMD names, which keep their capitals.
    EXPECT_EQ(report->HashType, "sha384");
    EXPECT_EQ(report->Params, "-hide_banner -f framehash -hash sha384");
    EXPECT_EQ(report->Internal, "kept");
    EXPECT_TRUE(report->Configured);
}

// ---- Macroblocks

TEST_F(OutputDialogsTest, MacroblockRefusesNothingTickedThenWritesTheTickedViews)
{
    TFilterInfo* filter = AddFilter("Macroblocks", "");
    QString refusal;
    bool stayedOpen = false;
    // Two handlers are given, one for the dialog and one for the message box that its first OK
    // brings up. The box opens while the dialog is still running, so the results are carried out
    // in local variables and checked after both have closed.
    DoubleClickNode(m_window->lvVideoFilters, "Macroblocks",
                    {On<TdlgMacroblock>([&](TdlgMacroblock* dialog) {
                         for (QCheckBox* box : {dialog->chkMacroblock(), dialog->chkPF(), dialog->chkBF(), dialog->chkBB()})
                             EXPECT_FALSE(box->isChecked());
                         // From the dialog's own loop: the driver answers the message box only
                         // once this answer has returned.
                         QTimer::singleShot(0, dialog, [&, dialog] {
                             // Nothing is ticked yet, so this click does not return until the
                             // message box has been answered. The next line can therefore record
                             // whether the dialog survived the refusal.
                             ClickOK(dialog);
                             stayedOpen = dialog->isVisible();
                             Click(dialog->chkPF());
                             Click(dialog->chkBB());
                             ClickOK(dialog);
                         });
                     }),
                     [&](QWidget* box) {
                         refusal = vtest::MessageText(box);
                         vtest::Answer(box, QMessageBox::Ok);
                     }});
    EXPECT_EQ(refusal, "You must select at least one option");
    EXPECT_TRUE(stayedOpen);
    // The ticked vector kinds are joined with "+", here "pf" and "bb". The debug option is absent
    // because its own box was not ticked.
    EXPECT_EQ(filter->Params, "-flags2 +export_mvs -vf codecview=mv=pf+bb");
    EXPECT_TRUE(filter->Configured);

    // Empty parameters open the dialog with nothing ticked, as in the first round. One click on
    // each box then ticks all four.
    filter->Params.clear();
    DoubleClickNode(m_window->lvVideoFilters, "Macroblocks", {On<TdlgMacroblock>([](TdlgMacroblock* dialog) {
                        for (QCheckBox* box : {dialog->chkMacroblock(), dialog->chkPF(), dialog->chkBF(), dialog->chkBB()})
                            Click(box);
                        ClickOK(dialog);
                    })});
    // Ticking the first box puts the debug option in front; the three vector kinds follow in the
    // fixed order pf, bf, bb.
    EXPECT_EQ(filter->Params, "-debug vis_mb_type -flags2 +export_mvs -vf codecview=mv=pf+bf+bb");
}

TEST_F(OutputDialogsTest, MacroblockHelpShowsTheLegendTable)
{
    TdlgMacroblock dialog(m_window.get());
    // The dialog is only built, never run, since the help texts are already there after
    // construction. The colours are compared without regard to case, because Qt writes colour
    // values in its own form when it turns a document back into HTML.
    const QString help = dialog.TypesHelp()->toHtml();
    for (const char* colour : {"#C06C54", "#A069C9", "#C96280", "#A67B33", "#8E872A", "#75922A", "#38A255",
                               "#7975D4", "#2D95AA", "#808080"})
        EXPECT_TRUE(help.contains(QLatin1String(colour), Qt::CaseInsensitive)) << colour;
    const QString text = dialog.TypesHelp()->toPlainText();
    // Read as plain text, so these lines also show that the "&&" survived its passage through
    // HTML.
    EXPECT_TRUE(text.contains("(IS_INTRA && IS_ACPRED) || IS_INTRA16x16"));
    EXPECT_TRUE(text.contains("USES_LIST(0) && USES_LIST(1)"));
    for (const char* kind : {"pf", "bf", "bb"})
        EXPECT_TRUE(dialog.VectorsHelp()->toPlainText().contains(QLatin1String(kind))) << kind;
    // The example pictures are drawn, not blank.
    for (const QImage& example : {TdlgMacroblock::TypesExample(), TdlgMacroblock::VectorsExample()}) {
        EXPECT_EQ(example.size(), QSize(200, 200));
        // The two points lie 20 pixels apart on the same line. A picture filled with a single
        // colour would give equal values and fail.
        EXPECT_NE(example.pixel(10, 10), example.pixel(30, 10));
    }
}

// ---- FLAC and MP3

TEST_F(OutputDialogsTest, FlacOpensAtFiveForNoNumberAndWritesTheNewLevel)
{
    // The level is read from Internal, and "abc" is no number, so the dialog falls back to 5 and
    // does not fail or start at 0.
    TOutputInfo* flac = Output(m_window->lvAudios, "FLAC", nullptr, "abc");
    DoubleClickNode(m_window->lvAudios, "FLAC", {On<TdlgConfigureFLAC>([](TdlgConfigureFLAC* dialog) {
                        EXPECT_EQ(dialog->tkFLAC()->value(), 5);
                        EXPECT_EQ(dialog->edtFLAC()->text(), "5");
                        EXPECT_TRUE(dialog->edtFLAC()->isReadOnly());
                        Key(dialog->tkFLAC(), Qt::Key_Right, 3);
                        EXPECT_EQ(dialog->edtFLAC()->text(), "8");
                        // The bar stops at its end.
                        Key(dialog->tkFLAC(), Qt::Key_PageUp, 2);
                        // Three steps took the bar from 5 to 8. Two pages up from there would pass
                        // the end, and the bar stops at 12, the highest level.
                        EXPECT_EQ(dialog->edtFLAC()->text(), "12");
                        ClickOK(dialog);
                    })});
    // The level is written twice: as a bare number to Internal, where the dialog finds it on the
    // next opening, and as part of the command.
    EXPECT_EQ(flac->Internal, "12");
    EXPECT_EQ(flac->Params, "-vn -c:a flac -compression_level 12");
}

TEST_F(OutputDialogsTest, Mp3ReopensAtItsRateAndWritesTheTableText)
{
    TOutputInfo* mp3 = Output(m_window->lvAudios, "MP3", nullptr, "320k");
    DoubleClickNode(m_window->lvAudios, "MP3", {On<TdlgConfigureMP3>([](TdlgConfigureMP3* dialog) {
                        // The bar counts positions in a table of rates that falls from left to
                        // right. 320k, the highest, is therefore position 0, and the End key leads
                        // to the lowest, 8k at 15.
                        EXPECT_EQ(dialog->tkQA()->value(), 0);
                        EXPECT_EQ(dialog->edtQA()->text(), "320k");
                        Key(dialog->tkQA(), Qt::Key_End);
                        EXPECT_EQ(dialog->tkQA()->value(), 15);
                        EXPECT_EQ(dialog->edtQA()->text(), "8k");
                        ClickOK(dialog);
                    })});
    EXPECT_EQ(mp3->Internal, "8k");
    EXPECT_EQ(mp3->Params, "-vn -c:a libmp3lame -b:a 8k");
}

TEST_F(OutputDialogsTest, BitRateBarAndBoxFollowTheTableBothWays)
{
    TdlgConfigureMP3 mp3(m_window.get());
    TdlgConfigureMP4 mp4(m_window.get());
    // The index in this array is the bar's position, from 0 to 15. The MP3 and MP4 dialogs must
    // agree with it, so a change to the table has to reach both.
    const char* const rates[] = {"320k", "256k", "224k", "192k", "160k", "128k", "112k", "96k",
                                 "80k",  "64k",  "48k",  "40k",  "32k",  "24k",  "16k",  "8k"};
    EXPECT_EQ(mp3.tkQA()->value(), 3);
    EXPECT_EQ(mp3.edtQA()->text(), "192k");
    EXPECT_EQ(mp3.tkQA()->maximum(), 15);
    for (int position = 0; position < 16; ++position) {
        mp3.tkQA()->setValue(position);
        EXPECT_EQ(mp3.edtQA()->text(), rates[position]) << position;
        // After setValue the bar already stands at this position, and a SetPosition that did
        // nothing would pass unnoticed. Going to 192k first makes the next call move the bar for
        // every position except 3, which is 192k itself.
        mp3.SetPosition("192k");
        mp3.SetPosition(rates[position]);
        EXPECT_EQ(mp3.tkQA()->value(), position) << rates[position];
        mp4.SetPosition(rates[position]);
        EXPECT_EQ(mp4.tkQA()->value(), position) << rates[position];
        EXPECT_EQ(mp4.edtQA()->text(), rates[position]) << position;
    }
    // The rate must match an entry to the letter: a missing "k", a capital "K" or a trailing space
    // is enough to miss it. The bar stands at 15 after the loop above, so the first of these has
    // to bring it back to 192k at position 3.
    for (const char* other : {"100k", "", "192", "192K", "320k "}) {
        mp3.SetPosition(other);
        EXPECT_EQ(mp3.tkQA()->value(), 3) << other;
        EXPECT_EQ(mp3.edtQA()->text(), "192k") << other;
    }
}

// ---- MP4 and MOV

TEST_F(OutputDialogsTest, Mp4LossyOpensAtItsQualityAndRateAndWritesTheSameText)
{
    // Both bars are filled from this text. The quality is the number itself, 7, while 96k is
    // looked up in the rate table and happens to be position 7 as well.
    const char* params = "-c:v mpeg4 -q:v 7 -pix_fmt yuv420p -c:a libmp3lame -b:a 96k";
    TOutputInfo* mp4 = Output(m_window->lvVideos, "MP4", params);
    DoubleClickNode(m_window->lvVideos, "MP4", {On<TdlgConfigureMP4>([](TdlgConfigureMP4* dialog) {
                        EXPECT_TRUE(dialog->opLossy()->isChecked());
                        EXPECT_TRUE(dialog->pnlCPU()->isVisible());
                        EXPECT_FALSE(dialog->pnlGPU()->isVisible());
                        EXPECT_EQ(dialog->tkQV()->value(), 7);
                        EXPECT_EQ(dialog->edtQV()->text(), "7");
                        EXPECT_EQ(dialog->tkQA()->value(), 7);
                        EXPECT_EQ(dialog->edtQA()->text(), "96k");
                        ClickOK(dialog);
                    })});
    // OK without a change must rebuild the very same text, option by option and in the same order.
    EXPECT_EQ(mp4->Params, params);

    DoubleClickNode(m_window->lvVideos, "MP4", {On<TdlgConfigureMP4>([](TdlgConfigureMP4* dialog) {
                        Key(dialog->tkQV(), Qt::Key_Home);
                        Key(dialog->tkQA(), Qt::Key_Left, 2);
                        ClickOK(dialog);
                    })});
    // Home takes the quality to 0. Two steps to the left take the rate from position 7 to position
    // 5, which is 128k: left means a higher rate.
    EXPECT_EQ(mp4->Params, "-c:v mpeg4 -q:v 0 -pix_fmt yuv420p -c:a libmp3lame -b:a 128k");
}

TEST_F(OutputDialogsTest, Mp4GpuReopensOnItsEncoder)
{
    // Takes the place of the normal MP4 dialog until TearDown empties the registry. Since the
    // replacement derives from TdlgConfigureMP4, the handlers below can go on asking for that
    // class.
    TNodeDialogs::Register("TdlgConfigureMP4", [](QWidget* owner) -> std::unique_ptr<INodeDialog> {
        return std::make_unique<TdlgConfigureMP4OnCards>(owner, "NVIDIA GeForce GTX 1650");
    });
    // The card name alone does not enable the NVIDIA choices; "cuda" has to be among the device
    // types too. The "vaapi" entry brings no further choice for this card.
    m_window->m_HardwareEncoders = QStringList{"vaapi", "cuda"};
    TOutputInfo* mp4 = Output(m_window->lvVideos, "MP4", "-c:v hevc_nvenc -preset losslesshp");
    DoubleClickNode(m_window->lvVideos, "MP4", {On<TdlgConfigureMP4>([](TdlgConfigureMP4* dialog) {
                        EXPECT_TRUE(dialog->opLossless()->isChecked());
                        EXPECT_TRUE(dialog->pnlGPU()->isVisible());
                        // The two panels share one place in the dialog: the GPU panel is moved
                        // over the CPU panel when lossless is chosen, and moved out to 450 again
                        // for lossy.
                        EXPECT_EQ(dialog->pnlGPU()->x(), dialog->pnlCPU()->x());
                        EXPECT_TRUE(dialog->lblGPU()->isVisible());
                        EXPECT_TRUE(dialog->opnVidiaH265()->isChecked());
                        EXPECT_TRUE(dialog->opnVidiaH264()->isEnabled());
                        EXPECT_FALSE(dialog->opQSV()->isEnabled());
                        EXPECT_FALSE(dialog->opAMD()->isEnabled());
                        ClickOK(dialog);
                    })});
    // The encoder was recognised from the command text, so confirming leaves H.265 in place and
    // does not fall back to another choice.
    EXPECT_EQ(mp4->Params, "-c:v hevc_nvenc -preset losslesshp");

    // Back to the CPU: the GPU panel and its note go away again.
    DoubleClickNode(m_window->lvVideos, "MP4", {On<TdlgConfigureMP4>([](TdlgConfigureMP4* dialog) {
                        Click(dialog->opLossy());
                        EXPECT_FALSE(dialog->pnlGPU()->isVisible());
                        EXPECT_EQ(dialog->pnlGPU()->x(), 450);
                        EXPECT_FALSE(dialog->lblGPU()->isVisible());
                        Click(dialog->opLossless());
                        // Returning to lossless brings the GPU panel back, which this click needs,
                        // since Click insists on a visible button. Only the encoder name in the
                        // command changes; the preset stays.
                        Click(dialog->opnVidiaH264());
                        ClickOK(dialog);
                    })});
    EXPECT_EQ(mp4->Params, "-c:v h264_nvenc -preset losslesshp");
}

TEST_F(OutputDialogsTest, MovWritesRawVideoOrQtrle)
{
    TOutputInfo* mov = Output(m_window->lvVideos, "MOV");
    // The rest of the test starts from the catalogue's text. If that did not name qtrle, the first
    // click might change nothing and the check after it would prove little.
    ASSERT_TRUE(mov->Params.contains("qtrle"));
    DoubleClickNode(m_window->lvVideos, "MOV", {On<TdlgConfigureMOV>([](TdlgConfigureMOV* dialog) {
                        EXPECT_TRUE(dialog->rbQTRLE()->isChecked());
                        Click(dialog->rbRawVideo());
                        ClickOK(dialog);
                    })});
    EXPECT_EQ(mov->Params, "-c:v rawvideo -pix_fmt rgb24 -c:a aac");
    DoubleClickNode(m_window->lvVideos, "MOV", {On<TdlgConfigureMOV>([](TdlgConfigureMOV* dialog) {
                        EXPECT_TRUE(dialog->rbRawVideo()->isChecked());
                        Click(dialog->rbQTRLE());
                        ClickOK(dialog);
                    })});
    // Only the video codec differs between the two choices. The pixel format and the sound are
    // written the same way for both.
    EXPECT_EQ(mov->Params, "-c:v qtrle -pix_fmt rgb24 -c:a aac");
}

// ---- Leaving without OK

TEST_F(OutputDialogsTest, CloseEscapeAndTheWindowsCloseButtonLeaveEveryNodeUnchanged)
{
    TOutputInfo* streamHash = Output(m_window->lvReports, "PDF (Stream Hashes)");
    streamHash->HashType = "sha256";
    streamHash->Internal = "sha1";
    TOutputInfo* flac = Output(m_window->lvAudios, "FLAC", nullptr, "7");
    TOutputInfo* mp3 = Output(m_window->lvAudios, "MP3", nullptr, "128k");
    TOutputInfo* mp4 = Output(m_window->lvVideos, "MP4");
    TOutputInfo* mov = Output(m_window->lvVideos, "MOV");
    TFilterInfo* macroblocks = AddFilter("Macroblocks", "-flags2 +export_mvs -vf codecview=mv=bf");
    // Texts takes output nodes only, so the two values of the filter node are kept by hand. They
    // are taken once, before the loop, so a change made in one round would still show in the later
    // ones.
    const QString macroblockParams = macroblocks->Params;
    const bool macroblockConfigured = macroblocks->Configured;

    for (const TLeave how : {TLeave::Close, TLeave::Escape, TLeave::WindowClose}) {
        SCOPED_TRACE(int(how));
        // Taken afresh for each way of leaving, so a failure points to the way named in the trace.
        // The order must match that of the second array below, because the two are compared by
        // index.
        const TOutputTexts before[] = {Texts(*streamHash), Texts(*flac), Texts(*mp3), Texts(*mp4), Texts(*mov)};
        // Each handler changes something before it leaves. A dialog left untouched would write the
        // same texts even if it did save on closing, and the test would miss it.
        DoubleClickNode(m_window->lvReports, "PDF (Stream Hashes)", {On<TdlgStreamHash>([how](TdlgStreamHash* dialog) {
                            Click(dialog->HashButton("CRC32"));
                            Click(dialog->chkSHA256());
                            Leave(dialog, how);
                        })});
        DoubleClickNode(m_window->lvAudios, "FLAC", {On<TdlgConfigureFLAC>([how](TdlgConfigureFLAC* dialog) {
                            Key(dialog->tkFLAC(), Qt::Key_Home);
                            Leave(dialog, how);
                        })});
        DoubleClickNode(m_window->lvAudios, "MP3", {On<TdlgConfigureMP3>([how](TdlgConfigureMP3* dialog) {
                            Key(dialog->tkQA(), Qt::Key_End);
                            Leave(dialog, how);
                        })});
        DoubleClickNode(m_window->lvVideos, "MP4", {On<TdlgConfigureMP4>([how](TdlgConfigureMP4* dialog) {
                            Key(dialog->tkQV(), Qt::Key_End);
                            Key(dialog->tkQA(), Qt::Key_Home);
                            Leave(dialog, how);
                        })});
        DoubleClickNode(m_window->lvVideos, "MOV", {On<TdlgConfigureMOV>([how](TdlgConfigureMOV* dialog) {
                            Click(dialog->rbRawVideo());
                            Leave(dialog, how);
                        })});
        DoubleClickNode(m_window->lvVideoFilters, "Macroblocks", {On<TdlgMacroblock>([how](TdlgMacroblock* dialog) {
                            Click(dialog->chkMacroblock());
                            Leave(dialog, how);
                        })});
        const TOutputTexts after[] = {Texts(*streamHash), Texts(*flac), Texts(*mp3), Texts(*mp4), Texts(*mov)};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(after[i], before[i]) << i;
        // The filter was given "bf" and the handler ticked the macroblock box, so a saved dialog
        // would have added the debug option here.
        EXPECT_EQ(macroblocks->Params, macroblockParams);
        EXPECT_EQ(macroblocks->Configured, macroblockConfigured);
    }
}

// ---- Locale

TEST_F(OutputDialogsTest, AGermanLocaleWritesTheSameTexts)
{
    // German writes a comma in decimals and a point between thousands. The command texts are meant
    // for ffmpeg, so numbers must be read and written without regard to this setting. TearDown
    // puts the old default back.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TOutputInfo* mp4 = Output(m_window->lvVideos, "MP4", "-c:v mpeg4 -q:v 12 -pix_fmt yuv420p -c:a libmp3lame -b:a 112k");
    TOutputInfo* flac = Output(m_window->lvAudios, "FLAC", nullptr, "11");
    TOutputInfo* mp3 = Output(m_window->lvAudios, "MP3", nullptr, "1000k");
    DoubleClickNode(m_window->lvVideos, "MP4", {On<TdlgConfigureMP4>([](TdlgConfigureMP4* dialog) {
                        Key(dialog->tkQV(), Qt::Key_End);
                        ClickOK(dialog);
                    })});
    // End takes the quality to its highest value, 31, and the rate is read and written back
    // unchanged as 112k.
    EXPECT_EQ(mp4->Params, "-c:v mpeg4 -q:v 31 -pix_fmt yuv420p -c:a libmp3lame -b:a 112k");
    DoubleClickNode(m_window->lvAudios, "FLAC", {On<TdlgConfigureFLAC>([](TdlgConfigureFLAC* dialog) {
                        ClickOK(dialog);
                    })});
    EXPECT_EQ(flac->Params, "-vn -c:a flac -compression_level 11");
    DoubleClickNode(m_window->lvAudios, "MP3", {On<TdlgConfigureMP3>([](TdlgConfigureMP3* dialog) {
                        // The node held "1000k", which is not in the table, so the bar opens at
                        // 192k, position 3. Home then leads to 320k.
                        EXPECT_EQ(dialog->tkQA()->value(), 3);
                        Key(dialog->tkQA(), Qt::Key_Home);
                        ClickOK(dialog);
                    })});
    EXPECT_EQ(mp3->Params, "-vn -c:a libmp3lame -b:a 320k");
}

// ---- The GPU choices a machine offers

TEST(Mp4HardwareSupport, DeviceTypesAndCardNamesEnableTheirChoices)
{
    // The rows show three rules. Intel needs the device type "qsv" and a card name with "Intel" in
    // that spelling. NVIDIA needs "cuda" and "NVIDIA" likewise. AMD is offered by the card name
    // alone, even with an empty list of device types. Several cards come as one text with commas
    // between them, and each is judged on its own: with both device types and both names present,
    // NVIDIA and Intel are offered together.
    const struct {
        QStringList hardware;
        const char* cards;
        bool nvidia, intel, amd;
    } cases[] = {
        {{"qsv"}, "Intel(R) UHD Graphics 630", false, true, false},
        {{"qsv"}, "intel(r) uhd graphics 630", false, false, false},
        {{"QSV"}, "Intel(R) UHD Graphics 630", false, false, false},
        {{"cuda"}, "Intel(R) UHD Graphics 630", false, false, false},
        {{"cuda", "qsv"}, "NVIDIA GeForce GTX 1650", true, false, false},
        {{"cuda"}, "nvidia geforce", false, false, false},
        {{}, "AMD Radeon RX 580", false, false, true},
        {{"vaapi"}, "AMD Radeon RX 580,NVIDIA GeForce GTX 1650", false, false, true},
        {{"cuda", "qsv"}, "NVIDIA GeForce GTX 1650,Intel(R) UHD Graphics 630", true, true, false},
        {{"vaapi", "vdpau"}, "", false, false, false},
        {{}, "llvmpipe", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cards);
        TdlgConfigureMP4 dialog(nullptr);
        dialog.SetHardwareSupport(c.hardware, QLatin1String(c.cards));
        EXPECT_EQ(dialog.opnVidiaH264()->isEnabled(), c.nvidia);
        EXPECT_EQ(dialog.opnVidiaH265()->isEnabled(), c.nvidia);
        EXPECT_EQ(dialog.opQSV()->isEnabled(), c.intel);
        EXPECT_EQ(dialog.opAMD()->isEnabled(), c.amd);
        // Lossless has no use without a GPU encoder, so it is enabled as soon as one of the three
        // is offered and greyed otherwise. Lossy stays the choice in either case.
        EXPECT_EQ(dialog.opLossless()->isEnabled(), c.nvidia || c.intel || c.amd);
        EXPECT_TRUE(dialog.opLossy()->isChecked());
    }
}

// ---- The stream-hash dialog's names

TEST(StreamHashNames, SelectHashComparesInLowerCaseAndGetSelectedHashGivesFFmpegsNames)
{
    TdlgStreamHash dialog(nullptr);
    // The given name may be in any mix of cases, but the result has one fixed spelling: capitals
    // for the RIPEMD family, lower case for the others. "sha1" is not known here, since the stream
    // algorithm is called "sha160"; it gives an empty result like any unknown name.
    const struct {
        const char* given;
        const char* selected;
    } cases[] = {
        {"md5", "md5"},           {"MD5", "md5"},           {"crc32", "crc32"},       {"CRC32", "crc32"},
        {"adler32", "adler32"},   {"murmur3", "murmur3"},   {"ripemd128", "RIPEMD128"}, {"RIPEMD160", "RIPEMD160"},
        {"RipeMD256", "RIPEMD256"}, {"ripemd320", "RIPEMD320"}, {"SHA160", "sha160"}, {"sha224", "sha224"},
        {"sha256", "sha256"},     {"Sha384", "sha384"},     {"sha512", "sha512"},     {"", ""},
        {"none", ""},             {"sha1", ""},             {"whirlpool", ""},
    };
    for (const auto& c : cases) {
        // Puts the dialog into a known state first. For names that should give nothing, sha512 is
        // selected beforehand, so the expected empty result shows that an unknown name clears the
        // earlier choice and does not just leave it.
        dialog.SelectHash(QLatin1String(c.selected[0] ? "md5" : "sha512"));
        dialog.SelectHash(QLatin1String(c.given));
        EXPECT_EQ(dialog.GetSelectedHash(), c.selected) << c.given;
    }
    EXPECT_FALSE(dialog.HashButton("None")->isVisible());

    // SelectFileHashes only adds ticks: "md5" followed by "sha256" gives both, and an empty list
    // changes nothing. Names must match whole and in lower case, so "SHA1" and "sha51" tick
    // nothing; empty and repeated entries do no harm. The result comes in the fixed order md5,
    // sha1, sha256, sha512, whatever the order of the list.
    const struct {
        const char* ticked;  // before
        const char* list;
        const char* result;
    } digests[] = {
        {"", "sha1,sha512", "sha1,sha512"}, {"md5", "sha256", "md5,sha256"}, {"md5", "", "md5"},
        {"", "SHA1,md5", "md5"},            {"", "sha1,,sha1", "sha1"},     {"", "sha51", ""},
        {"", "sha512,sha256,sha1,md5", "md5,sha1,sha256,sha512"},
    };
    for (const auto& d : digests) {
        // One dialog serves all the rows, and since the calls below never untick a box, ticks from
        // the row before would otherwise show up in this one.
        for (QCheckBox* box : {dialog.chkMD5(), dialog.chkSHA1(), dialog.chkSHA256(), dialog.chkSHA512()})
            box->setChecked(false);
        dialog.SelectFileHashes(QLatin1String(d.ticked));
        dialog.SelectFileHashes(QLatin1String(d.list));
        EXPECT_EQ(dialog.GetSelectedFileHash(), d.result) << d.list;
    }
}

}  // namespace
