// The image-to-video dialog as the user meets it: an image folder dropped on the main window, its
// Image2Video node double-clicked, the real dialog driven through its controls.
#include "udlgImage2Video.h"

#include "MainWindowTestSupport.h"

#include "ModalDriver.h"
#include "TestSupport.h"
#include "uDialogParts.h"
#include "uImageThumbnails.h"
#include "uNodeDialogs.h"
#include "uNodePanel.h"
#include "uRegisterNodeDialogs.h"
#include "uSourceFile.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <functional>

using vtest::TModalDriver;

namespace {

// What OK writes when nothing is changed. Fields are separated by colons, and WithField relies on
// that form to exchange a single value.
const char kDefaults[] = "SortBy=File:FrameRate=25:Resolution=1920x1080:Interpolation=NN:BkColor=0:"
                         "Segmentation=0:SegmentBy=Images:Naming=:Range=:Wrap=Yes";

// Twelve 1920 by 1080 frames made once for the whole run: Frame1 ... Frame12.
QString Frames()
{
    // Both statics last until the program ends, when QTemporaryDir removes the frames. The flag is
    // set on success alone, so after a failed run the next call tries again.
    static QTemporaryDir made;
    static bool ready = false;
    if (!ready) {
        // The numbers in the names are not padded: plain text order would put Frame10 before
        // Frame2, which is what the tests of the name order need.
        const vtest::ProcessResult result = vtest::RunFFmpeg(
            {"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=25", "-frames:v", "12", "-start_number", "1",
             made.filePath("Frame%d.png")});
        EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
        ready = result.exitCode == 0;
    }
    return made.path();
}

// The frames' folder: Frame1 ... Frame10 in "a", Frame11 and Frame12 in "b" (or all in one folder),
// each later frame written earlier.
QString MakeImageFolder(const QString& folder, bool twoFolders = true)
{
    for (int i = 1; i <= 12; ++i) {
        // Even with a single folder the images lie in "a" below the given folder and not in the
        // folder itself.
        const QString sub = folder + (twoFolders && i > 10 ? "/b" : "/a");
        QDir().mkpath(sub);
        const QString path = QString("%1/Frame%2.png").arg(sub).arg(i);
        // QFile::copy does not overwrite, so the folder must be a new one for each test.
        EXPECT_TRUE(QFile::copy(QString("%1/Frame%2.png").arg(Frames()).arg(i), path));
        // The seconds are 60 - i: Frame1 gets 59 and Frame12 gets 48. They stay at two digits, and
        // the order by modification is exactly the reverse of the order by name.
        const vtest::ProcessResult touched =
            vtest::RunProcess("touch", {"-d", QString("2024-01-01 00:00:%1").arg(60 - i), path});
        EXPECT_EQ(touched.exitCode, 0);
    }
    return folder;
}

// The images of the grid, relative to the folder and without extension, in order.
QStringList GridNames(const TdlgImage2Video* dialog, const QString& folder)
{
    QStringList names;
    const TImageThumbnailModel* model = dialog->Thumbnails();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QString path = model->index(row).data(TImageThumbnailModel::PathRole).toString();
        // Cuts the four characters of ".png", so a row reads like "a/Frame1".
        names << QDir(folder).relativeFilePath(path).chopped(4);
        // Checked along the way for every caller: the number shown must follow the row, starting
        // at 1, whatever the sorting.
        EXPECT_EQ(model->index(row).data(TImageThumbnailModel::NumberRole).toInt(), row + 1);
    }
    return names;
}

// The expected order by name: folder "a" before "b", and inside a folder by the number's value, so
// a/Frame2 comes before a/Frame10.
QStringList Natural()
{
    QStringList names;
    for (int i = 1; i <= 12; ++i)
        names << QString("%1/Frame%2").arg(i > 10 ? "b" : "a").arg(i);
    return names;
}

// Averages each channel over all pixels, so that pictures of different sizes can be compared. The
// picture must not be empty, as the sums are divided by its number of pixels.
QColor MeanColor(const QImage& image)
{
    // RGB888 has three bytes to a pixel and no alpha, which the index x * 3 + c relies on.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    double sum[3] = {0, 0, 0};
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            for (int c = 0; c < 3; ++c)
                sum[c] += rgb.constScanLine(y)[x * 3 + c];
    const double count = double(rgb.width()) * rgb.height();
    return QColor(int(sum[0] / count), int(sum[1] / count), int(sum[2] / count));
}

// Types into an edit as the user does after clearing it.
void Type(QLineEdit* edit, const QString& text)
{
    // Goes through key events, so the edit's own limits and its handlers for typing take part as
    // they do for a user. Deleting first leaves the edit empty even when no text follows.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Picks an item of a list with the keyboard, which is a pick by the user.
void Pick(QComboBox* list, const QString& item)
{
    const int target = list->findText(item);
    // A failed ASSERT leaves this function alone; the calling test goes on.
    ASSERT_GE(target, 0) << item.toStdString();
    // Each key press is a pick of its own, so items passed on the way also have their effect, and
    // the target has the last word. The loops end because a press moves the selection by one.
    while (list->currentIndex() < target)
        QTest::keyClick(list, Qt::Key_Down);
    while (list->currentIndex() > target)
        QTest::keyClick(list, Qt::Key_Up);
}

// Runs the dialog inside a real main window. Open must come first, since it makes the window and
// the node; Configure then works the dialog, and Filter reads what OK left in the node.
class Image2VideoDialogTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // Numbers typed with "." unless a test picks another locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The double click finds its dialog through this registration, which TearDown takes back.
        RegisterNodeDialogs();
    }
    void TearDown() override
    {
        // The window goes first, while the dialogs are still registered and the test's locale is
        // still in force.
        m_window.reset();
        // The default locale belongs to the whole process and would otherwise carry over into
        // later tests.
        QLocale::setDefault(m_savedLocale);
        for (const QString& name : TNodeDialogs::ClassNames())
            TNodeDialogs::Unregister(name);
    }

    // The window with the folder as its one source, its Image2Video node added and selected.
    TFilterInfo* Open(const QString& folder)
    {
        m_window = Start();
        m_window->show();
        // Calls the drop handler directly with the folder, in place of a real drag.
        m_window->JvDropTarget1DragDrop({folder});
        EXPECT_EQ(m_window->m_Project->SourceCount(), 1);
        // The selection comes before the next lines because the current player and SelectedSource
        // are both read after it.
        m_window->lvInputs->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        EXPECT_TRUE(m_window->m_CurrentPlayer);
        m_source = m_window->SelectedSource();
        EXPECT_TRUE(m_source);
        // ASSERT macros need a function that returns nothing, so a failure is passed on as a null
        // pointer and the tests stop on it with ASSERT_TRUE(Open(...)).
        if (!m_source)
            return nullptr;
        EXPECT_EQ(m_source->m_SourceType, TSourceType::Image);
        TFilterInfo* filter = m_source->Filters().Add("Image2Video");
        // The node was added to the source's filters behind the window's back. Configure looks for
        // it in the window's list, so the list has to be brought up to date.
        m_window->RefreshDiagram();
        return filter;
    }

    // Double-clicks the node while `act` works the dialog; any further windows go to `more`.
    void Configure(std::function<void(TdlgImage2Video*)> act, std::vector<TModalDriver::THandler> more = {})
    {
        // The click must land on the node's row: the height comes from the item's own rectangle,
        // and the test stops if there is not exactly one such item.
        QListWidget* list = m_window->lvVideoFilters;
        const QList<QListWidgetItem*> found = list->findItems("Image2Video", Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        list->setCurrentItem(found.first(), QItemSelectionModel::ClearAndSelect);
        const QPoint at(30, list->visualItemRect(found.first()).center().y());
        std::vector<TModalDriver::THandler> handlers{[act](QWidget* window) {
            auto* dialog = dynamic_cast<TdlgImage2Video*>(window);
            ASSERT_TRUE(dialog) << window->windowTitle().toStdString();
            EXPECT_EQ(dialog->windowTitle(), "Image to Video");
            // From an event of its own, so that the driver's timer answers what it opens.
            QTimer::singleShot(0, dialog, [act, dialog] { act(dialog); });
        }};
        // The handlers are used in the order the windows appear: the dialog first, then whatever
        // it opens.
        handlers.insert(handlers.end(), more.begin(), more.end());
        // Taken before the vector is moved into the driver, as it cannot be relied on afterwards.
        const size_t count = handlers.size();
        // Must exist before the double click, which does not return until the modal dialog has
        // closed.
        TModalDriver driver(std::move(handlers));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        // A message that never came leaves a handler unused, so the number also proves that each
        // expected window appeared.
        EXPECT_EQ(driver.Handled(), count);
    }

    // Looked up by name at each call, so it needs a source set by Open.
    TFilterInfo* Filter() const { return m_source->Filters().Get("Image2Video"); }

    std::unique_ptr<TfrmMain> m_window;
    // Not owned: set by Open from the window's selection, and not to be used once m_window is
    // reset.
    TSourceFile* m_source = nullptr;
    // A default-constructed QLocale is the default of that moment. The fixture is constructed
    // before SetUp runs, so this holds the locale from before the test changed it.
    const QLocale m_savedLocale;
};

// Records a message box's text and closes it.
TModalDriver::THandler Message(QStringList& texts)
{
    // Holds the list by reference, so the list must outlive the Configure call. One handler
    // answers one box; a test that expects two needs two.
    return [&texts](QWidget* window) {
        texts << vtest::MessageText(window);
        vtest::Answer(window, QMessageBox::Ok);
    };
}

TEST_F(Image2VideoDialogTest, OpensWithTheFoldersFactsAndItsImagesInTheChosenOrder)
{
    const QString folder = MakeImageFolder(TempPath("images"));
    ASSERT_TRUE(Open(folder));
    // The order of creation depends on the file system, so it is read from the source's own files
    // and not assumed like the other two.
    QStringList byCreation;
    for (int i = 0; i < 12; ++i)
        byCreation << QDir(folder).relativeFilePath(m_source->Files().GetByCreatedEx(i)->FileName).chopped(4);
    QStringList reversed = Natural();
    std::reverse(reversed.begin(), reversed.end());

    Configure([&](TdlgImage2Video* dialog) {
        EXPECT_EQ(dialog->edtResolution->text(), "1920x1080");
        EXPECT_EQ(dialog->edtNaming->text(), "");
        EXPECT_EQ(dialog->edtFrameRate->text(), "25");
        EXPECT_EQ(dialog->edtSegment->text(), "0");
        EXPECT_EQ(dialog->cmbSegment->currentText(), "Images");
        EXPECT_EQ(dialog->cmbInterpolation->currentText(), "Nearest Neighbor");
        EXPECT_TRUE(dialog->chkRewrap->isChecked());
        EXPECT_EQ(dialog->BkColor(), 0u);
        EXPECT_EQ(dialog->lblFolderPath->text(), folder);
        EXPECT_EQ(dialog->lblFileCount->text(), "File Count: 12");
        EXPECT_EQ(dialog->lblFolderCount->text(), "Folder Count: 2");
        EXPECT_TRUE(dialog->rbFileName->isChecked());
        EXPECT_EQ(GridNames(dialog, folder), Natural());

        // The thumbnails come without the window waiting: 1920 by 1080 fitted into the cell.
        TImageThumbnailModel* model = dialog->Thumbnails();
        // Waits with the event loop running, for up to 20 seconds, until all twelve have been
        // loaded.
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->LoadedOnce() == 12; }, 20000));
        const QImage first = model->index(0).data(Qt::DecorationRole).value<QImage>();
        EXPECT_EQ(first.width(), 312);
        // 312 * 1080 / 1920 is 175.5, so the height may be rounded either way.
        EXPECT_NEAR(first.height(), 175, 1);
        // The same picture at the small size: its mean colour is the full picture's.
        const QImage full(QString(Frames() + "/Frame1.png"));
        const QColor big = MeanColor(full), small = MeanColor(first);
        // Scaling down averages neighbouring pixels and nearly keeps the mean. A wrong picture or
        // swapped channels would move it further than 6 steps.
        EXPECT_NEAR(big.red(), small.red(), 6);
        EXPECT_NEAR(big.green(), small.green(), 6);
        EXPECT_NEAR(big.blue(), small.blue(), 6);

        dialog->rbModified->click();
        EXPECT_EQ(GridNames(dialog, folder), reversed);
        dialog->rbCreated->click();
        EXPECT_EQ(GridNames(dialog, folder), byCreation);
        // Back to the first order after two others, which shows that sorting loses no image.
        dialog->rbFileName->click();
        EXPECT_EQ(GridNames(dialog, folder), Natural());
        dialog->btnClose->click();
    });
    // The sorting was changed and changed back, but Close writes nothing: the node has no text and
    // does not count as configured.
    EXPECT_EQ(Filter()->Internal, "");
    EXPECT_FALSE(Filter()->Configured);
}

TEST_F(Image2VideoDialogTest, OkWithoutChangesWritesTheDefaultsAndAnEmptyParams2)
{
    ASSERT_TRUE(Open(MakeImageFolder(TempPath("images"))));
    // Put there so that an empty Params2 afterwards proves that OK clears it.
    Filter()->Params2 = "left over";
    Configure([](TdlgImage2Video* dialog) { dialog->btnOK->click(); });
    EXPECT_EQ(Filter()->Internal, kDefaults);
    EXPECT_EQ(Filter()->Params2, "");
    EXPECT_TRUE(Filter()->Configured);
}

// One input to the dialog and what OK must make of it. A case either writes text and closes, or
// shows a message and stays open.
struct OkCase {
    const char* name;
    std::function<void(TdlgImage2Video*)> enter;
    // The message boxes in the order they must appear. A case can have one and still be accepted,
    // as the odd height does.
    QStringList messages;
    // A part of the written text is enough here; it is looked for with contains().
    const char* internal;  // null: the dialog stays open and nothing is written
    // The edit that must have the focus after a refusal, so that the user can correct it at once.
    // Null for the cases that close.
    QLineEdit* TdlgImage2Video::*focus = nullptr;
};

// Gives the default text with one value exchanged. The key must be one of those in kDefaults.
QString WithField(const QString& key, const QString& value)
{
    QString text = kDefaults;
    const qsizetype from = text.indexOf(key + "=") + key.size() + 1;
    // The value runs to the next colon, or to the end of the text for the last field. For
    // Resolution the nine characters "1920x1080" are replaced and ":Interpolation=" follows as
    // before.
    return text.replace(from, text.indexOf(':', from) < 0 ? text.size() - from : text.indexOf(':', from) - from, value);
}

// A notice and not a refusal: after it the dialog closes and writes the raised height.
const QString kFYI = "FYI: The height must be an even number,\ntherefore was incremented by 1 pixel to meet this "
                     "requirement!";
const QString kRate = "Please enter a valid frame rate!";
const QString kLarger = "Please enter a segment number larger than frame rate!";
const QString kSegment = "Please enter a valid segment number!";
const QString kResolution = "Please enter a valid resolution (WidthxHeight)!";

TEST_F(Image2VideoDialogTest, OkChecksWhatWasTypedInOrder)
{
    const auto rate = [](const char* text) { return [=](TdlgImage2Video* d) { Type(d->edtFrameRate, text); }; };
    const auto size = [](const char* text) { return [=](TdlgImage2Video* d) { Type(d->edtResolution, text); }; };
    const auto segment = [](const char* by, const char* text) {
        return [=](TdlgImage2Video* d) {
            // The pick comes first because it rewrites the number, which would undo what was
            // typed.
            Pick(d->cmbSegment, by);
            Type(d->edtSegment, text);
        };
    };
    // The rate must be above 0 and below 120: 119.88 passes, 120 does not. Blanks around a size or
    // its x are dropped, but the x must be lower case. Counting images, 0 is accepted and so is 25
    // at the default rate of 25, while 10 is too few; counting seconds, 0 is refused. A naming
    // loses colons, bars, question marks and outer blanks: " a|b? " becomes "ab".
    const std::vector<OkCase> cases = {
        {"odd height raised", size("1280 x 721"), {kFYI}, "Resolution=1280x722"},
        {"even size kept", size(" 640x480 "), {}, "Resolution=640x480"},
        {"rate 120", rate("120"), {kRate}, nullptr, &TdlgImage2Video::edtFrameRate},
        {"rate 119.88", rate("119.88"), {}, "FrameRate=119.88"},
        {"rate trimmed", rate(" 30 "), {}, "FrameRate=30"},
        {"negative rate", rate("-25"), {kRate}, nullptr, &TdlgImage2Video::edtFrameRate},
        {"rate 0", rate("0"), {kRate}, nullptr, &TdlgImage2Video::edtFrameRate},
        {"rate not a number", rate("fast"), {kRate}, nullptr, &TdlgImage2Video::edtFrameRate},
        {"negative width", size("-1280x720"), {kResolution}, nullptr, &TdlgImage2Video::edtResolution},
        {"height 0", size("1280x0"), {kResolution}, nullptr, &TdlgImage2Video::edtResolution},
        {"no x", size("1280"), {kResolution}, nullptr, &TdlgImage2Video::edtResolution},
        {"negative odd height", size("1280x-721"), {kResolution}, nullptr, &TdlgImage2Video::edtResolution},
        {"capital X", size("1280X720"), {kResolution}, nullptr, &TdlgImage2Video::edtResolution},
        {"10 images at 25 fps", segment("Images", "10"), {kLarger}, nullptr, &TdlgImage2Video::edtSegment},
        {"0 images", segment("Images", "0"), {}, "Segmentation=0"},
        {"25 images", segment("Images", "25"), {}, "Segmentation=25"},
        {"0 seconds", segment("Seconds", "0"), {kSegment}, nullptr, &TdlgImage2Video::edtSegment},
        {"7 seconds", segment("Seconds", "7"), {}, "Segmentation=7:SegmentBy=Seconds"},
        {"naming with a colon", [](TdlgImage2Video* d) { Type(d->edtNaming, "clip:1"); }, {}, "Naming=clip1"},
        {"naming of blanks and bars", [](TdlgImage2Video* d) { Type(d->edtNaming, " a|b? "); }, {}, "Naming=ab"},
        {"the rate before the size", [](TdlgImage2Video* d) {
             // Both fields are wrong, yet one message is expected: checking stops at the first
             // failure, and the rate comes before the size.
             Type(d->edtFrameRate, "0");
             Type(d->edtResolution, "0x0");
         }, {kRate}, nullptr, &TdlgImage2Video::edtFrameRate},
        {"the segment before the size", [](TdlgImage2Video* d) {
             // The height of 99 would bring the notice about even numbers if the size were checked
             // first. Just the segment's message may appear, so the order is rate, segment, size.
             Type(d->edtResolution, "100x99");
             Pick(d->cmbSegment, "Seconds");
             Type(d->edtSegment, "0");
         }, {kSegment}, nullptr, &TdlgImage2Video::edtSegment},
    };
    ASSERT_TRUE(Open(MakeImageFolder(TempPath("images"))));
    for (const OkCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One window serves all cases. Clearing the text makes each case open on the defaults and
        // keeps an earlier result from passing for this one.
        Filter()->Internal.clear();
        QStringList messages;
        QWidget* focused = nullptr;
        bool stayed = false;
        std::vector<TModalDriver::THandler> more;
        // One handler for each expected message; Configure fails if any is left over.
        for (qsizetype i = 0; i < c.messages.size(); ++i)
            more.push_back(Message(messages));
        Configure(
            [&](TdlgImage2Video* dialog) {
                c.enter(dialog);
                dialog->btnOK->click();
                // Read straight after the click on OK: a dialog that is still visible has refused
                // the input.
                stayed = dialog->isVisible();
                if (stayed) {
                    focused = dialog->focusWidget();
                    if (c.focus) {
                        EXPECT_EQ(focused, dialog->*c.focus);
                    }
                    // Needed after a refusal, since the modal dialog would otherwise stay open and
                    // Configure would not return.
                    dialog->btnClose->click();
                }
            },
            more);
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(stayed, c.internal == nullptr);
        if (c.internal) {
            EXPECT_TRUE(Filter()->Internal.contains(c.internal)) << Filter()->Internal.toStdString();
        } else {
            EXPECT_EQ(Filter()->Internal, "");
        }
    }
    // The whole text of one case, each other field at its default.
    Filter()->Internal.clear();
    QStringList messages;
    Configure([](TdlgImage2Video* d) {
        Type(d->edtResolution, "1280 x 721");
        d->btnOK->click();
    }, {Message(messages)});
    EXPECT_EQ(Filter()->Internal, WithField("Resolution", "1280x722"));
}

TEST_F(Image2VideoDialogTest, TheFrameRateKeepsTheSeparatorOfTheUsersLocale)
{
    // Replaces the locale chosen in SetUp, before the window and its dialog are made. TearDown
    // restores the saved one.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ASSERT_TRUE(Open(MakeImageFolder(TempPath("images"))));
    Configure([](TdlgImage2Video* d) {
        Type(d->edtFrameRate, "119,88");
        d->btnOK->click();
    });
    // The comma is a decimal separator in this locale, and the text is stored as it was typed,
    // without turning it into a point.
    EXPECT_EQ(Filter()->Internal, WithField("FrameRate", "119,88"));
    // 120 is refused whichever way it is written.
    Filter()->Internal.clear();
    QStringList messages;
    Configure([](TdlgImage2Video* d) {
        Type(d->edtFrameRate, "120,0");
        d->btnOK->click();
        d->btnClose->click();
    }, {Message(messages)});
    // "120,0" is read as the number 120 and meets the same limit as "120".
    EXPECT_EQ(messages, QStringList{kRate});
    EXPECT_EQ(Filter()->Internal, "");
}

TEST_F(Image2VideoDialogTest, PickingHowToCutSetsTheSegmentationAndTheNaming)
{
    ASSERT_TRUE(Open(MakeImageFolder(TempPath("images"))));
    Configure([](TdlgImage2Video* d) {
        // Typed first, to show that picking Folders replaces a name the user has entered.
        Type(d->edtNaming, "mine");
        Pick(d->cmbSegment, "Folders");
        EXPECT_EQ(d->edtSegment->text(), "1");
        EXPECT_EQ(d->edtNaming->text(), "[FOLDER_NAME]");
        // With Folders both values are fixed by the choice, so the edits are locked. The next pick
        // must unlock them again.
        EXPECT_TRUE(d->edtSegment->isReadOnly());
        EXPECT_TRUE(d->edtNaming->isReadOnly());
        Pick(d->cmbSegment, "Seconds");
        EXPECT_EQ(d->edtSegment->text(), "5");
        EXPECT_EQ(d->edtNaming->text(), "");
        EXPECT_FALSE(d->edtSegment->isReadOnly());
        EXPECT_FALSE(d->edtNaming->isReadOnly());
        // Gives the pick of Images something to clear; the naming was already empty after Seconds.
        Type(d->edtNaming, "x");
        Pick(d->cmbSegment, "Images");
        EXPECT_EQ(d->edtSegment->text(), "0");
        EXPECT_EQ(d->edtNaming->text(), "");
        // The interpolation changes nothing else.
        Pick(d->cmbSegment, "Folders");
        Pick(d->cmbInterpolation, "Bi-Cubic");
        EXPECT_EQ(d->edtNaming->text(), "[FOLDER_NAME]");
        d->btnOK->click();
    });
    // The locked values of Folders are written like typed ones, and Bi-Cubic is stored under its
    // short code BC.
    EXPECT_EQ(Filter()->Internal, "SortBy=File:FrameRate=25:Resolution=1920x1080:Interpolation=BC:BkColor=0:"
                                  "Segmentation=1:SegmentBy=Folders:Naming=[FOLDER_NAME]:Range=:Wrap=Yes");
}

TEST_F(Image2VideoDialogTest, FoldersOnASourceOfOneFolderIsRefused)
{
    // The false puts all twelve images into the single folder "a".
    ASSERT_TRUE(Open(MakeImageFolder(TempPath("images"), false)));
    QStringList messages;
    Configure([](TdlgImage2Video* d) {
        EXPECT_EQ(d->lblFolderCount->text(), "Folder Count: 1");
        Pick(d->cmbSegment, "Folders");
        // Picking Folders is allowed even here; the refusal comes with OK, and the dialog stays
        // open.
        d->btnOK->click();
        EXPECT_TRUE(d->isVisible());
        d->btnClose->click();
    }, {Message(messages)});
    EXPECT_EQ(messages, QStringList{"You can't segment by folder because there is only one folder!"});
    EXPECT_EQ(Filter()->Internal, "");
    EXPECT_FALSE(Filter()->Configured);
}

TEST_F(Image2VideoDialogTest, ReopeningShowsTheStoredSettingsAndOkWritesThemAgain)
{
    ASSERT_TRUE(Open(MakeImageFolder(TempPath("images"))));
    const QString stored = "SortBy=Modified:FrameRate=30:Resolution=1280x720:Interpolation=BC:BkColor=1193046:"
                           "Segmentation=7:SegmentBy=Seconds:Naming=clipA:Range=:Wrap=No";
    Configure([](TdlgImage2Video* d) {
        d->rbModified->click();
        Type(d->edtFrameRate, "30");
        Type(d->edtResolution, "1280x720");
        Pick(d->cmbInterpolation, "Bi-Cubic");
        // Picked before the number and the naming are typed, because the pick sets them to 5 and
        // to nothing.
        Pick(d->cmbSegment, "Seconds");
        Type(d->edtSegment, "7");
        Type(d->edtNaming, "clipA");
        d->chkRewrap->click();
        // Opens the colour window, which the second handler answers. The click returns after that
        // window has closed, so the colour can be checked on the next line.
        d->bkColor->click();
        EXPECT_EQ(d->BkColor(), 0x123456u);
        d->btnOK->click();
    }, {[](QWidget* window) {
        auto* colours = qobject_cast<QColorDialog*>(window);
        ASSERT_TRUE(colours);
        EXPECT_FALSE(colours->testOption(QColorDialog::ShowAlphaChannel));
        // Red 0x56, green 0x34 and blue 0x12 give 0x123456 with red in the lowest byte, and that
        // is the decimal 1193046 in the stored text.
        colours->setCurrentColor(QColor(0x56, 0x34, 0x12));
        colours->accept();
    }});
    // Ends the test on a difference, since everything after it depends on this text being in the
    // node.
    ASSERT_EQ(Filter()->Internal, stored);

    Configure([&](TdlgImage2Video* d) {
        EXPECT_TRUE(d->rbModified->isChecked());
        EXPECT_EQ(d->edtFrameRate->text(), "30");
        EXPECT_EQ(d->edtResolution->text(), "1280x720");
        EXPECT_EQ(d->cmbInterpolation->currentText(), "Bi-Cubic");
        EXPECT_EQ(d->cmbSegment->currentText(), "Seconds");
        EXPECT_EQ(d->edtSegment->text(), "7");
        EXPECT_EQ(d->edtNaming->text(), "clipA");
        EXPECT_FALSE(d->chkRewrap->isChecked());
        EXPECT_EQ(d->BkColor(), 0x123456u);
        QStringList reversed = Natural();
        std::reverse(reversed.begin(), reversed.end());
        // The grid opens in the stored order by modification, without a click on its button.
        EXPECT_EQ(GridNames(d, m_source->FilePath()), reversed);
        d->btnOK->click();
    });
    EXPECT_EQ(Filter()->Internal, stored);

    // A stored naming survives reopening with "Folders": only a pick by the user rewrites it.
    const QString byFolders = "SortBy=Created:FrameRate=25:Resolution=1920x1080:Interpolation=None:BkColor=oops:"
                              "Segmentation=1:SegmentBy=Folders:Naming=kept:Range=:Wrap=Yes";
    // Written straight into the node. It pairs Folders with a name that picking Folders would have
    // replaced, and its colour is not a number.
    Filter()->Internal = byFolders;
    Configure([](TdlgImage2Video* d) {
        EXPECT_TRUE(d->rbCreated->isChecked());
        EXPECT_EQ(d->cmbSegment->currentText(), "Folders");
        EXPECT_EQ(d->cmbInterpolation->currentText(), "None (no resize)");
        EXPECT_EQ(d->edtNaming->text(), "kept");
        EXPECT_EQ(d->BkColor(), 0u);
        d->btnOK->click();
    });
    // The unreadable colour was taken as 0 and is written as 0. All other fields come back as they
    // were stored.
    EXPECT_EQ(Filter()->Internal, QString(byFolders).replace("oops", "0"));

    // Close after changes leaves the node as it was.
    Configure([](TdlgImage2Video* d) {
        Type(d->edtFrameRate, "50");
        Pick(d->cmbSegment, "Images");
        d->btnClose->click();
    });
    EXPECT_EQ(Filter()->Internal, QString(byFolders).replace("oops", "0"));
}

// Two thousand images: the first cells on screen show their thumbnails soon, and the window's own
// timers keep running while the rest load.
TEST_F(Image2VideoDialogTest, ALargeFolderOpensAtOnceAndLoadsItsThumbnailsBehind)
{
    const QString folder = TempPath("many");
    QDir().mkpath(folder);
    // Small pictures of 96 by 64 keep the making quick; it is their number that matters here.
    const vtest::ProcessResult made = vtest::RunFFmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=25", "-frames:v", "2000", "-q:v", "8", folder + "/%04d.jpg"});
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    ASSERT_TRUE(Open(folder));
    Configure([](TdlgImage2Video* d) {
        TImageThumbnailModel* model = d->Thumbnails();
        EXPECT_EQ(model->rowCount(), 2000);
        QElapsedTimer sinceTick;
        sinceTick.start();
        // The longest time between two ticks of a timer set to 10 ms. If loading blocked the
        // window's thread, no tick would come and the gap would grow.
        qint64 longestGap = 0;
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            // restart() returns the milliseconds since the last tick and begins the next
            // measurement in one step.
            longestGap = std::max(longestGap, sinceTick.restart());
            ++ticks;
        });
        timer.start(10);
        QListView* view = d->imgList;
        const auto screenful = [&] {
            int shown = 0;
            for (int row = 0; row < model->rowCount(); ++row) {
                // Rows outside the visible part are passed over; one visible row without its
                // thumbnail makes the whole screen unfinished.
                if (!view->viewport()->rect().intersects(view->visualRect(model->index(row))))
                    continue;
                ++shown;
                if (!model->IsLoaded(row))
                    return false;
            }
            // A view that has not laid out its cells yet may show none, and that must not count as
            // a finished screen.
            return shown > 0;
        };
        // The visible cells have 2 seconds and the whole folder 50, so the cells on screen cannot
        // simply wait their turn behind all the others.
        EXPECT_TRUE(QTest::qWaitFor(screenful, 2000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->LoadedOnce() == 2000; }, 50000));
        // Without a single tick the longest gap would still be 0, and the next check would pass
        // with nothing measured.
        EXPECT_GT(ticks, 0);
        EXPECT_LT(longestGap, 1000);
        d->btnClose->click();
    });
}

}  // namespace
