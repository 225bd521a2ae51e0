#pragma once
// The main window with real sources of small test clips and real preview players, for the tests
// that configure nodes: adding filters and outputs, selecting them in their panels and running
// a panel's double-click while a TModalDriver answers the dialogs.

#include "MainWindowTestSupport.h"

#include "ModalDriver.h"
#include "TestMedia.h"
#include "uNodePanel.h"
#include "uPictureView.h"
#include "udlgSingleView.h"

#include <QFile>
#include <QListWidget>
#include <QTest>
#include <QUrl>

#include <functional>
#include <vector>

// An answer for a dialog of class T: fails the test when another window opens.
template <typename T>
vtest::TModalDriver::THandler On(std::function<void(T*)> act)
{
    return [act](QWidget* window) {
        auto* dialog = dynamic_cast<T*>(window);
        ASSERT_TRUE(dialog) << window->windowTitle().toStdString();
        act(dialog);
    };
}

class NodeWindowTest : public MainWindowTest {
protected:
    void TearDown() override { m_window.reset(); }

    // The window with `count` sources of small clips, the first selected, its player showing.
    TfrmMain& Open(int count = 1, bool audio = true)
    {
        m_window = Start();
        m_window->show();
        vtest::ClipSpec clip;
        clip.width = 96;
        clip.height = 72;
        clip.duration = 1.0;
        clip.audioCodec = audio ? "aac" : "";
        const QString made = vtest::MakeClip(clip);
        QList<QUrl> urls;
        for (int i = 0; i < count; ++i) {
            const QString path = TempPath(QString("clip%1.mp4").arg(i));
            EXPECT_TRUE(QFile::copy(made, path));
            urls << QUrl::fromLocalFile(path);
        }
        QStringList paths;
        for (const QUrl& url : urls)
            paths << url.toLocalFile();
        m_window->JvDropTarget1DragDrop(paths);
        EXPECT_EQ(m_window->m_Project->SourceCount(), count);
        m_window->lvInputs->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        EXPECT_TRUE(m_window->m_CurrentPlayer);
        if (m_window->m_CurrentPlayer) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !Player()->ShownPicture().isNull(); }, 10000));
        }
        return *m_window;
    }

    TSourceFile* Source(int index = 0) const { return m_window->m_Project->GetSource(index); }
    TdlgSingleView* Player() const { return m_window->m_CurrentPlayer; }
    QImage& Shown() const { return Player()->ImageEnView1->LayerBitmap(0); }

    // A filter added to the selected source's chain and selected in the filter panel.
    TFilterInfo* AddFilter(const QString& name, const QString& params = {})
    {
        TFilterInfo* filter = m_window->SelectedSource()->Filters().Add(name);
        EXPECT_TRUE(filter) << name.toStdString();
        if (filter && !params.isNull())
            filter->Params = params;
        m_window->RefreshDiagram();
        m_filterName = name;
        SelectNode(m_window->lvVideoFilters, name);
        return filter;
    }

    // An output of the selected source at its level, selected in its panel.
    TOutputInfo* AddOutput(TNodeList* list, const QString& name, const QString& params = {})
    {
        TOutputInfo* output = m_window->SelectedSource()->Outputs().Add(name);
        EXPECT_TRUE(output) << name.toStdString();
        if (output && !params.isNull())
            output->Params = params;
        m_window->RefreshDiagram();
        SelectNode(list, name);
        return output;
    }

    static void SelectNode(QListWidget* list, const QString& text)
    {
        const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << text.toStdString();
        list->setCurrentItem(found.first(), QItemSelectionModel::ClearAndSelect);
    }

    // Runs a dispatch slot while the driver answers; every answer must be used.
    void Run(void (TfrmMain::*slot)(), std::vector<vtest::TModalDriver::THandler> answers)
    {
        const size_t count = answers.size();
        vtest::TModalDriver driver(std::move(answers));
        (m_window.get()->*slot)();
        EXPECT_EQ(driver.Handled(), count);
    }
    // Configures the filter added last; OK rebuilds the panel, so it is selected again each time.
    void ConfigureFilter(std::vector<vtest::TModalDriver::THandler> answers)
    {
        SelectNode(m_window->lvVideoFilters, m_filterName);
        Run(&TfrmMain::lvVideoFiltersDblClick, std::move(answers));
    }

    std::unique_ptr<TfrmMain> m_window;
    QString m_filterName;
};

// A user's double-click on a node's row in its panel while the driver answers what opens; every
// answer must be used.
inline void DoubleClickNode(QListWidget* list, const QString& text, std::vector<vtest::TModalDriver::THandler> answers)
{
    const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text.toStdString();
    list->setCurrentItem(found.first(), QItemSelectionModel::ClearAndSelect);
    const size_t count = answers.size();
    vtest::TModalDriver driver(std::move(answers));
    // The first click's press and release, then the second press as a double-click, on the
    // row's text (its right end holds the gear).
    const QPoint at(30, list->visualItemRect(found.first()).center().y());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(driver.Handled(), count);
}
