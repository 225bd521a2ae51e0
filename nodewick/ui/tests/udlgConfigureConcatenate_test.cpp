// The concatenation and split-audio dialogs as the user meets them: three sources of 1280 x 720,
// 1920 x 540 and 640 x 480 in the main window (the second named "Title clip.mp4"), a "Concatenate"
// node on the first double-clicked, clips ordered with the mouse, title cards made and edited, and
// what OK writes read back; then the "Split audio" node's two channel boxes.
#include "StackDialogTestSupport.h"

#include "uDialogParts.h"
#include "uCommonVars.h"
#include "uTitleVideo.h"
#include "udlgConfigureConcatenate.h"
#include "udlgConfigureSplitAudio.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

namespace {

using TDialog = TdlgConfigureConcatenate;

// Both readers answer text they can't use with a fixed value instead of an error: 800 x 600 for a
// resolution, 25 for a rate. The checks run from the plain readers, without a dialog or window.
TEST(ConcatDialogNumbers, ResolutionAndRateTexts)
{
    // One bad side discards the pair: "0x720" gives 800 x 600, not 800 x 720. Zero, negative and
    // missing numbers all count as bad, while blanks around the numbers and the "x" are accepted.
    const struct {
        const char* text;
        QSize size;
    } sizes[] = {{"1280x720", {1280, 720}}, {"abc", {800, 600}},  {"0x720", {800, 600}},
                 {" 1280 x 720 ", {1280, 720}}, {"1280x", {800, 600}}, {"-2x4", {800, 600}}};
    for (const auto& c : sizes)
        EXPECT_EQ(ReadConcatResolution(c.text), c.size) << c.text;

    EXPECT_EQ(ReadConcatRate("abc"), 25);
    EXPECT_EQ(ReadConcatRate("30"), 30);
    // From here to the end of the test the decimal separator is a comma, so the order of the
    // checks matters: "29,97" is read as 29.97, and "29.97" with a point is no longer a valid
    // number and falls back to 25.
    TGermanLocale german;
    EXPECT_DOUBLE_EQ(ReadConcatRate("29,97"), 29.97);
    EXPECT_EQ(ReadConcatRate("29.97"), 25);
}

// Tests call OpenSources first, then work inside a handler that runs while the modal dialog is
// open. What the dialog stored is checked after DoubleClick returns.
class ConcatDialogTest : public StackDialogTestBase {
protected:
    void OpenSources()
    {
        m_window = Start();
        m_window->show();
        // Three different sizes give the resolution list three entries, and the first source's
        // 1280 x 720 is the one the dialog starts with.
        const QString made[3] = {ColourClip("FF0000", 1280, 720, true), ColourClip("00FF00", 1920, 540, true),
                                 ColourClip("0000FF", 640, 480, true)};
        // The second name begins with the word that also marks cards in the stored list
        // ("Title="), so a source clip mistaken for a card because of its name would show up in
        // these tests.
        const char* names[3] = {"red.mp4", "Title clip.mp4", "blue.mp4"};
        for (int i = 0; i < 3; ++i) {
            // The dialog's lists show file names, so each generated clip is copied to a name the
            // tests can compare.
            const QString path = TempPath(names[i]);
            ASSERT_TRUE(QFile::copy(made[i], path));
            // Files are dropped one at a time in the order of the names, which fixes the numbering
            // the tests rely on: Source(0) is red, Source(1) the title clip and Source(2) blue.
            m_window->JvDropTarget1DragDrop({path});
        }
        ASSERT_EQ(m_window->m_Project->SourceCount(), 3);
        m_window->lvInputs->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        AddFilter("Concatenate");
    }

    static QStringList Texts(const QListWidget* list)
    {
        QStringList texts;
        for (int row = 0; row < list->count(); ++row)
            texts << list->item(row)->text();
        return texts;
    }
    static QStringList Items(const QComboBox* list)
    {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts << list->itemText(i);
        return texts;
    }
    // Reads the picture kept in the item's data, not the icon scaled for the view, so its size can
    // be compared with the output resolution.
    static QImage Thumbnail(TDialog& dialog, int row)
    {
        return dialog.ImageEnMView1->item(row)->data(TDialog::kThumbRole).value<QImage>();
    }
    // The point is in the viewport's coordinates, so mouse events that use it must go to the
    // viewport and not to the list widget itself.
    static QPoint Centre(TDialog& dialog, int row)
    {
        return dialog.ImageEnMView1->visualItemRect(dialog.ImageEnMView1->item(row)).center();
    }
    // `rows` must not be empty, because its first entry becomes the current item. The flag Current
    // moves the current item without touching the selection; without it, making one row current
    // could drop the other rows just selected.
    static void Select(TDialog& dialog, std::initializer_list<int> rows)
    {
        dialog.ImageEnMView1->clearSelection();
        for (int row : rows)
            dialog.ImageEnMView1->item(row)->setSelected(true);
        dialog.ImageEnMView1->setCurrentItem(dialog.ImageEnMView1->item(*rows.begin()),
                                             QItemSelectionModel::Current);
    }
    // Message boxes answered with OK, their texts kept.
    static std::vector<vtest::TModalDriver::THandler> Messages(QStringList& seen, int count)
    {
        // Each handler serves one message box and appends to the caller's `seen` by reference, so
        // that list must outlive the driver given these handlers.
        std::vector<vtest::TModalDriver::THandler> handlers;
        for (int i = 0; i < count; ++i)
            handlers.push_back([&seen](QWidget* window) {
                seen << vtest::MessageText(window);
                vtest::Answer(window, QMessageBox::Ok);
            });
        return handlers;
    }
};

// One long session whose steps build on each other: row numbers further down depend on the clips
// added and deleted before them. It ends with Close, so none of its edits may reach the node.
TEST_F(ConcatDialogTest, OpensWithEverySourceAndMakesTitleCards)
{
    OpenSources();
    QStringList messages;
    DoubleClick({In<TDialog>([&](TDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Configure Concatenate");
        EXPECT_EQ(Texts(dialog.enList), (QStringList{"red.mp4", "Title clip.mp4", "blue.mp4"}));
        EXPECT_EQ(Texts(dialog.ImageEnMView1), (QStringList{"red.mp4", "Title clip.mp4", "blue.mp4"}));
        // The tag tells the two kinds of clip apart: a source clip carries a number, here 1 for
        // the second source, and a card carries kTitleTag.
        EXPECT_EQ(dialog.ImageEnMView1->item(1)->data(TDialog::kTagRole).toInt(), 1);
        EXPECT_EQ(Items(dialog.cmbResolution), (QStringList{"1280x720", "1920x540", "640x480"}));
        EXPECT_EQ(dialog.cmbResolution->currentText(), "1280x720");
        EXPECT_EQ(dialog.cmbRate->currentText(), "25");
        EXPECT_TRUE(dialog.btnClose->isDefault());
        EXPECT_FALSE(dialog.btnOK->isDefault());
        EXPECT_TRUE(dialog.chkVideo->isChecked() && dialog.chkAudio->isChecked() && dialog.rbResize->isChecked());
        EXPECT_EQ(dialog.cmbInterpolation->currentText(), "Nearest neighbor");
        EXPECT_TRUE(dialog.pnlTitleBlackOut->isVisible());
        EXPECT_FALSE(dialog.pnlTitleInfo->isEnabled());
        // With no card selected the veil covers the card panel from edge to edge, and the panel is
        // disabled as well, so neither mouse nor keyboard can edit a card that isn't there.
        EXPECT_EQ(dialog.pnlTitleBlackOut->geometry(), dialog.pnlTitleInfo->rect());

        // A card from the empty title box, at the end when no clip is selected.
        dialog.ImageEnMView1->clearSelection();
        dialog.btnAddTitle->click();
        ASSERT_EQ(dialog.ImageEnMView1->count(), 4);
        EXPECT_EQ(dialog.ImageEnMView1->item(3)->text(), "No Text, 2 seconds");
        EXPECT_EQ(dialog.ImageEnMView1->item(3)->data(TDialog::kTagRole).toInt(), TDialog::kTitleTag);
        ASSERT_TRUE(dialog.CurrentTitle());
        EXPECT_EQ(dialog.TitleVideos().Count(), 1);
        EXPECT_FALSE(dialog.pnlTitleBlackOut->isVisible());
        EXPECT_TRUE(dialog.pnlTitleInfo->isEnabled());
        // The card is drawn at the chosen output resolution, not at a fixed thumbnail size.
        EXPECT_EQ(Thumbnail(dialog, 3).size(), QSize(1280, 720));

        // The buttons count from zero, so rbSec[2] means 3 seconds. A click on one writes
        // "Seconds" with a capital letter, while typing or selecting the card again writes
        // "seconds"; the comparisons are exact, so both spellings matter.
        dialog.rbSec[2]->click();
        EXPECT_EQ(dialog.ImageEnMView1->item(3)->text(), "No Text, 3 Seconds");
        EXPECT_EQ(dialog.CurrentTitle()->Duration(), 3);

        // Typing renews the text at once and the picture after the pause.
        QTest::keyClicks(dialog.edtTitle, "Scene 1");
        EXPECT_EQ(dialog.ImageEnMView1->item(3)->text(), "Scene 1, 3 seconds");
        EXPECT_TRUE(dialog.tmrAutoRender->isActive());
        // The picture is drawn only after the timer has run out. qWaitFor keeps the event loop
        // going so that it can fire, and gives up after three seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.tmrAutoRender->isActive(); }, 3000));
        const QImage card = Thumbnail(dialog, 3).convertToFormat(QImage::Format_RGB32);
        // The counted area is 480 x 120 pixels around the middle (640, 360) of the card. Only pure
        // white counts, so blended glyph edges are left out, and 200 of the 57,600 pixels are
        // enough to show that text was drawn. The corner pixel shows the background.
        int white = 0;
        for (int y = 300; y < 420; ++y)
            for (int x = 400; x < 880; ++x)
                white += card.pixel(x, y) == qRgb(255, 255, 255);
        EXPECT_GT(white, 200);
        EXPECT_EQ(card.pixel(5, 5), qRgb(0, 0, 0));

        // A colour renders at once.
        ChooseColor([&] { QTest::mouseClick(dialog.bkColor, Qt::LeftButton); }, ToQColor(0x800000));
        // Colour values here hold blue in the high byte and red in the low one, so 0x800000 is a
        // dark blue and must appear as qRgb(0, 0, 0x80).
        EXPECT_EQ(Thumbnail(dialog, 3).convertToFormat(QImage::Format_RGB32).pixel(5, 5), qRgb(0, 0, 0x80));
        SaveScreenshot(dialog, "concat-dialog.png");

        // Another clip veils the card panel; the card again fills it.
        Select(dialog, {0});
        EXPECT_TRUE(dialog.pnlTitleBlackOut->isVisible());
        EXPECT_FALSE(dialog.CurrentTitle());
        // These changes are made while no card is current, so they must not reach "Scene 1".
        // Selecting the card again has to overwrite the fields with its own text and its 3
        // seconds.
        dialog.edtTitle->clear();
        dialog.rbSec[0]->setChecked(true);
        Select(dialog, {3});
        EXPECT_EQ(dialog.edtTitle->text(), "Scene 1");
        EXPECT_TRUE(dialog.rbSec[2]->isChecked());
        EXPECT_EQ(dialog.bkColor->Color(), 0x800000u);
        EXPECT_EQ(dialog.fntColor->Color(), 0xFFFFFFu);
        EXPECT_EQ(dialog.ImageEnMView1->item(3)->text(), "Scene 1, 3 seconds");

        // Delete on a source clip leaves the card; on the card's clip it goes.
        Select(dialog, {0});
        dialog.ImageEnMView1->setFocus();
        QTest::keyClick(dialog.ImageEnMView1, Qt::Key_Delete);
        // With the red clip gone the card moves up from row 3 to row 2, which is the row selected
        // for the next deletion.
        EXPECT_EQ(Texts(dialog.ImageEnMView1), (QStringList{"Title clip.mp4", "blue.mp4", "Scene 1, 3 seconds"}));
        EXPECT_EQ(dialog.TitleVideos().Count(), 1);
        // The settings text is split at character 1, and the field with index 8, counted from
        // zero, holds the title cards. It must be filled while a card exists and empty again once
        // the last one is deleted, or a deleted card would still be stored.
        EXPECT_NE(dialog.GetInternal().section(QChar(1), 8, 8), "");
        Select(dialog, {2});
        QTest::keyClick(dialog.ImageEnMView1, Qt::Key_Delete);
        EXPECT_EQ(Texts(dialog.ImageEnMView1), (QStringList{"Title clip.mp4", "blue.mp4"}));
        EXPECT_EQ(dialog.TitleVideos().Count(), 0);
        EXPECT_EQ(dialog.GetInternal().section(QChar(1), 8, 8), "");
        EXPECT_TRUE(dialog.pnlTitleBlackOut->isVisible());

        // "Add Asset": refused without an asset, else before the selected clip.
        dialog.enList->clearSelection();
        {
            // The message box opens inside this handler: a driver of its own answers it.
            vtest::TModalDriver boxes(Messages(messages, 1));
            dialog.btnAddAsset->click();
            EXPECT_EQ(boxes.Handled(), 1u);
        }
        // Deleting a clip from the timeline doesn't take its source from the asset list: red.mp4
        // is still at row 0 there and can be added again, this time between the two remaining
        // clips.
        dialog.enList->setCurrentRow(0);
        Select(dialog, {1});
        dialog.btnAddAsset->click();
        EXPECT_EQ(Texts(dialog.ImageEnMView1), (QStringList{"Title clip.mp4", "red.mp4", "blue.mp4"}));
        EXPECT_EQ(TDialog::SourceOf(dialog.ImageEnMView1->item(1)), Source(0));

        // The thumbnail slider sizes the clips.
        dialog.tkThumbnail->setValue(300);
        EXPECT_EQ(dialog.ImageEnMView1->iconSize(), QSize(300, 300));
        dialog.btnClose->click();
    })});
    EXPECT_EQ(messages, QStringList{"Please select an asset to add to the timeline!"});
    // Close discards the session: after all these edits the node still has no settings.
    EXPECT_EQ(Filter()->Internal, "");
}

TEST_F(ConcatDialogTest, ClipsAreReorderedWithTheMouse)
{
    OpenSources();
    DoubleClick({In<TDialog>([&](TDialog& dialog) {
        QWidget* view = dialog.ImageEnMView1->viewport();
        // Performs one drag and runs `whileDragging` before the button is released, since the
        // insertion position and its line exist only until then. The first move of 12 pixels is
        // there to pass the distance Qt requires before a press counts as a drag.
        auto drag = [&](int from, int to, const std::function<void()>& whileDragging) {
            const QPoint start = Centre(dialog, from);
            // The right half of the target clip: the clips go after it.
            const QPoint end = Centre(dialog, to) + QPoint(20, 0);
            QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, start);
            QTest::mouseMove(view, start + QPoint(12, 0));
            QTest::mouseMove(view, end);
            whileDragging();
            QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, end);
        };
        const QColor line(229, 57, 53);
        drag(0, 2, [&] {
            // Positions count the gaps between clips, from 0 before the first to 3 after the last,
            // with the dragged clip still in its place. Dropping row 0 at gap 3 therefore makes it
            // the last of three clips, at row 2.
            EXPECT_EQ(dialog.ImageEnMView1->fDragInsertPos, 3);
            // At the end: just below the last thumbnail, from 10 pixels inside each edge.
            const QImage shot = view->grab().toImage();
            const QRect last = dialog.ImageEnMView1->visualItemRect(dialog.ImageEnMView1->item(2));
            // The grabbed image is in device pixels and the item rectangles are in logical ones.
            // At a ratio of 2 the logical point (10, 5) is read at (20, 10).
            const qreal ratio = shot.devicePixelRatio();
            for (int x : {last.left() + 10, last.center().x(), last.right() - 10})
                for (int y : {last.bottom() + 1, last.bottom() + 2})
                    EXPECT_EQ(shot.pixelColor(QPoint(x, y) * ratio), line) << x << "," << y;
            // Five pixels inside the edge lies before the line's start at ten, so this fails if
            // the line spans the full width of the thumbnail.
            EXPECT_NE(shot.pixelColor(QPoint(last.left() + 5, last.bottom() + 1) * ratio), line);
            SaveScreenshot(dialog, "concat-drag.png");
        });
        // -1 stands for no drag in progress.
        EXPECT_EQ(dialog.ImageEnMView1->fDragInsertPos, -1);
        EXPECT_EQ(Texts(dialog.ImageEnMView1), (QStringList{"Title clip.mp4", "blue.mp4", "red.mp4"}));

        // Two selected clips move together, in their order.
        Select(dialog, {0, 1});
        // The press lands on a clip that is already selected, and it must not reduce the selection
        // to that one. Moving "Title clip.mp4" and "blue.mp4" past "red.mp4" puts red first, and
        // both moved clips stay selected.
        drag(0, 2, [&] {
            EXPECT_EQ(dialog.ImageEnMView1->fDragInsertPos, 3);
            // Between clips: 3 pixels above the thumbnail at the insertion point.
        });
        EXPECT_EQ(Texts(dialog.ImageEnMView1), (QStringList{"red.mp4", "Title clip.mp4", "blue.mp4"}));
        EXPECT_EQ(dialog.ImageEnMView1->selectedItems().size(), 2);

        // A line before a clip in the middle.
        Select(dialog, {2});
        // Written out instead of using `drag`, which always drops on the right half. Here the
        // pointer stops 20 pixels left of the middle of row 1, so the insertion point is gap 1,
        // before that clip.
        const QPoint start = Centre(dialog, 2);
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, start);
        QTest::mouseMove(view, start + QPoint(12, 0));
        QTest::mouseMove(view, Centre(dialog, 1) - QPoint(20, 0));
        EXPECT_EQ(dialog.ImageEnMView1->fDragInsertPos, 1);
        const QImage shot = view->grab().toImage();
        const QRect box = dialog.ImageEnMView1->visualItemRect(dialog.ImageEnMView1->item(1));
        // On the first row the line keeps inside the view.
        EXPECT_EQ(shot.pixelColor(QPoint(box.center().x(), std::max(0, box.top() - 3)) * shot.devicePixelRatio()), line);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, Centre(dialog, 1) - QPoint(20, 0));
        EXPECT_EQ(Texts(dialog.ImageEnMView1), (QStringList{"red.mp4", "blue.mp4", "Title clip.mp4"}));

        // A plain click selects one clip.
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, Centre(dialog, 0));
        EXPECT_EQ(dialog.ImageEnMView1->selectedItems().size(), 1);
        dialog.btnClose->click();
    })});
}

// Every refused OK must show exactly one message and leave the dialog open, so that the next bad
// value can be tried in the same session.
TEST_F(ConcatDialogTest, OKRefusesWhatCannotBeRendered)
{
    OpenSources();
    QStringList messages;
    bool accepted = false;
    DoubleClick({In<TDialog>([&](TDialog& dialog) {
        // Twelve boxes are expected: one for too few clips, eight for the resolutions and three
        // for the rates. The last OK, with a rate of 120, must show none.
        vtest::TModalDriver boxes(Messages(messages, 12));
        Select(dialog, {1, 2});
        QTest::keyClick(dialog.ImageEnMView1, Qt::Key_Delete);
        dialog.btnOK->click();
        EXPECT_TRUE(dialog.isVisible());
        // No clip is selected, so blue.mp4 goes to the end, after red.mp4. These two are the
        // sources found in the stored list at the end of the test.
        dialog.enList->setCurrentRow(2);
        dialog.ImageEnMView1->clearSelection();
        dialog.btnAddAsset->click();
        // Width is checked before height, and both limits are themselves refused: 8000 and 10 fail
        // although they are even. The last text shows that OK reads more strictly than
        // ReadConcatResolution, which accepts the same blanks as 1280 x 720.
        for (const char* text : {"1280-720", "1921x720", "8000x720", "10x720", "1280x1921", "1280x8000", "1280x10",
                                 " 1280 x 720 "}) {
            dialog.cmbResolution->setEditText(text);
            dialog.btnOK->click();
            EXPECT_TRUE(dialog.isVisible()) << text;
        }
        dialog.cmbResolution->setEditText("1280x720");
        // OK doesn't use the fallback of ReadConcatRate: "abc" is refused like 0 instead of
        // becoming 25. The upper limit is inclusive, so 120.5 fails and 120 passes.
        for (const char* rate : {"0", "120.5", "abc"}) {
            dialog.cmbRate->setEditText(rate);
            dialog.btnOK->click();
            EXPECT_TRUE(dialog.isVisible()) << rate;
        }
        dialog.cmbRate->setEditText("120");
        dialog.btnOK->click();
        accepted = !dialog.isVisible();
        EXPECT_EQ(boxes.Handled(), 12u);
    })});
    EXPECT_TRUE(accepted);
    EXPECT_EQ(messages, (QStringList{"Please select at least two assets to concatenate!",
                                     "Resolution must be in this format: WidthxHeight!",
                                     "Resolution Width must be an even number!",
                                     "Resolution Width must be less than 8000!",
                                     "Resolution Width must be greater than 10!",
                                     "Resolution Height must be an even number!",
                                     "Resolution Height must be less than 8000!",
                                     "Resolution Height must be greater than 10!",
                                     "Resolution Width must be greater than 10!",
                                     "Frame Rate must be greater than 0!",
                                     "Frame Rate must be equal to or less than 120!",
                                     "Frame Rate must be greater than 0!"}));
    TConcatParam2 param;
    param.Parse(Filter()->Internal);
    EXPECT_EQ(param.dFrameRate, 120);  // written as entered
    EXPECT_EQ(param.oList, (QStringList{"Source=" + Path(0), "Source=" + Path(2)}));
}

// A first session changes nearly every setting from its initial value, so that a setting which
// isn't stored or read back shows up as a difference. The stored text is then parsed directly, and
// a second session checks what the dialog makes of it.
TEST_F(ConcatDialogTest, WhatOKWritesReopensTheSame)
{
    OpenSources();
    QString first, second;
    DoubleClick({In<TDialog>([&](TDialog& dialog) {
        dialog.ImageEnMView1->clearSelection();
        dialog.btnAddTitle->click();
        // The key ties a card's clip in the stored list to its text and style, which are stored
        // separately. It is noted now because the card's position and text change later.
        first = dialog.CurrentTitle()->sKey();
        // The quotation marks check that a title containing them comes through storing and parsing
        // unchanged.
        QTest::keyClicks(dialog.edtTitle, "Say \"hi\"");
        dialog.rbSec[3]->click();
        dialog.TitleFntSize->setValue(60);
        ChooseColor([&] { QTest::mouseClick(dialog.fntColor, Qt::LeftButton); }, ToQColor(0x00FFFF));
        // A second card before the first clip.
        Select(dialog, {0});
        dialog.btnAddTitle->click();
        second = dialog.CurrentTitle()->sKey();
        EXPECT_NE(first, second);
        dialog.edtTitle->setText("Scene 2");
        dialog.rbSec[0]->click();
        dialog.cmbResolution->setEditText("640x480");
        dialog.cmbRate->setEditText("30");
        dialog.rbPad->setChecked(true);
        dialog.clrPadColor->SetColor(0xFF00FF);
        dialog.cmbInterpolation->setCurrentIndex(1);
        dialog.chkAudio->setChecked(false);
        dialog.btnOK->click();
    })});
    ASSERT_TRUE(Filter()->Configured);
    TConcatParam2 param;
    param.Parse(Filter()->Internal);
    EXPECT_TRUE(param.bVideoStream);
    EXPECT_FALSE(param.bAudioStream);
    EXPECT_EQ(param.iWidth, 640);
    EXPECT_EQ(param.iHeight, 480);
    EXPECT_FALSE(param.bScale);
    EXPECT_EQ(param.iPadColor, 0xFF00FFu);
    EXPECT_EQ(param.sInterpolation, "Bi-linear");
    EXPECT_EQ(param.dFrameRate, 30);
    // The list follows the timeline and not the order of creation: the card made second was
    // inserted before the first clip, so its key comes first.
    EXPECT_EQ(param.oList, (QStringList{"Title=" + second, "Source=" + Path(0), "Source=" + Path(1),
                                        "Source=" + Path(2), "Title=" + first}));
    TTitleVideos titles;
    // AddItems takes all cards as one text separated by character 2, so the parsed list is joined
    // again with that character.
    titles.AddItems(param.oTitles.join(QChar(2)), 0, 0);
    ASSERT_EQ(titles.Count(), 2);
    EXPECT_EQ(titles.GetTitleVideo(first)->Title(), "Say \"hi\"");
    EXPECT_EQ(titles.GetTitleVideo(second)->Title(), "Scene 2");
    // Parsing and writing again must give the identical text, which also covers fields not checked
    // one by one above.
    EXPECT_EQ(param.AsString(), Filter()->Internal);

    DoubleClick({In<TDialog>([&](TDialog& dialog) {
        EXPECT_EQ(Texts(dialog.ImageEnMView1), (QStringList{"Scene 2, 1 second", "red.mp4", "Title clip.mp4",
                                                            "blue.mp4", "Say \"hi\", 4 seconds"}));
        EXPECT_EQ(TDialog::SourceOf(dialog.ImageEnMView1->item(2)), Source(1));
        // A stored size the list holds is chosen where it is; a rate it lacks comes first.
        EXPECT_EQ(Items(dialog.cmbResolution), (QStringList{"1280x720", "1920x540", "640x480"}));
        EXPECT_EQ(dialog.cmbResolution->currentText(), "640x480");
        EXPECT_EQ(Items(dialog.cmbRate), (QStringList{"30", "25"}));
        EXPECT_EQ(dialog.cmbRate->currentText(), "30");
        EXPECT_TRUE(dialog.rbPad->isChecked());
        EXPECT_EQ(dialog.clrPadColor->Color(), 0xFF00FFu);
        EXPECT_EQ(dialog.cmbInterpolation->currentIndex(), 1);
        EXPECT_TRUE(dialog.chkVideo->isChecked());
        EXPECT_FALSE(dialog.chkAudio->isChecked());
        Select(dialog, {4});
        EXPECT_EQ(dialog.edtTitle->text(), "Say \"hi\"");
        EXPECT_TRUE(dialog.rbSec[3]->isChecked());
        EXPECT_EQ(dialog.TitleFntSize->value(), 60);
        EXPECT_EQ(dialog.fntColor->Color(), 0x00FFFFu);
        // The first source would give 1280 x 720, so this size shows that reopened cards are drawn
        // at the stored resolution.
        EXPECT_EQ(Thumbnail(dialog, 4).size(), QSize(640, 480));
        Select(dialog, {0});
        EXPECT_EQ(dialog.edtTitle->text(), "Scene 2");
        EXPECT_TRUE(dialog.rbSec[0]->isChecked());
        dialog.btnClose->click();
    })});
}

class SplitAudioDialogTest : public StackDialogTestBase {};

// The dialog keeps its choice as filter text in Params, one channelsplit step for each ticked
// channel, and must read the boxes back from that text when it opens again.
TEST_F(SplitAudioDialogTest, OneChannelAtLeast)
{
    Open(64, 48);
    AddFilter("Split audio", "");
    const QString left = "[0:a]channelsplit=channel_layout=stereo:channels=FL[left]";
    const QString right = "[0:a]channelsplit=channel_layout=stereo:channels=FR[right]";
    QString message;
    DoubleClick({In<TdlgConfigureSplitAudio>([&](TdlgConfigureSplitAudio& dialog) {
                     vtest::TModalDriver boxes({[&](QWidget* window) {
                         message = vtest::MessageText(window);
                         vtest::Answer(window, QMessageBox::Ok);
                     }});
                     EXPECT_EQ(dialog.windowTitle(), "Configure Split Audio");
                     ASSERT_EQ(dialog.Channels.size(), 19);
                     // Each box that is disabled adds one. With 17 of the 19 disabled, two remain
                     // to choose from.
                     int disabled = 0;
                     for (QCheckBox* box : dialog.Channels)
                         disabled += !box->isEnabled();
                     EXPECT_EQ(disabled, 17);
                     EXPECT_EQ(dialog.Channels[18]->text(), "Wide Right (WR)");
                     EXPECT_FALSE(dialog.chkFL()->isChecked() || dialog.chkFR()->isChecked());
                     dialog.btnOK->click();
                     // The refused OK leaves the dialog open, so the same handler can tick a
                     // channel and press OK again.
                     EXPECT_TRUE(dialog.isVisible());
                     SaveScreenshot(dialog, "split-audio-dialog.png");
                     dialog.chkFL()->setChecked(true);
                     dialog.btnOK->click();
                 })});
    EXPECT_EQ(message, "You must select at least one channel!");
    EXPECT_EQ(Filter()->Params, left);

    // Each case starts from what the previous session stored, so both boxes are set explicitly:
    // the first case has to untick the left channel kept from above. With both ticked, the steps
    // are joined by a semicolon, left before right.
    const struct {
        bool fl, fr;
        QString params;
    } cases[] = {{false, true, right}, {true, true, left + ";" + right}};
    for (const auto& c : cases) {
        DoubleClick({In<TdlgConfigureSplitAudio>([&](TdlgConfigureSplitAudio& dialog) {
            dialog.chkFL()->setChecked(c.fl);
            dialog.chkFR()->setChecked(c.fr);
            dialog.btnOK->click();
        })});
        EXPECT_EQ(Filter()->Params, c.params);
    }
    // Opens once more after both channels were stored. Close must leave Params as it was.
    DoubleClick({In<TdlgConfigureSplitAudio>([&](TdlgConfigureSplitAudio& dialog) {
        EXPECT_TRUE(dialog.chkFL()->isChecked() && dialog.chkFR()->isChecked());
        dialog.btnClose->click();
    })});
    EXPECT_EQ(Filter()->Params, left + ";" + right);
}

}  // namespace
