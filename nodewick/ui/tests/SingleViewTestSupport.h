#pragma once
// Helpers of the preview player's tests: a source as the main window makes it, menu entries, and
// a player in a parent like the main window's video pane.

#include "udlgSingleView.h"
#include "uCommonLibs.h"
#include "uMain.h"
#include "uSourceFile.h"
#include "TestSupport.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace vtest {

// A source as the main window makes it from the probe.
inline std::unique_ptr<TSourceFile> Source(const QString& path)
{
    QString forced, info;
    QImage picture;
    EXPECT_TRUE(ProbeMediaFile(path, forced, info, picture)) << path.toStdString();
    auto source = std::make_unique<TSourceFile>();
    source->SetFilePath(path);
    source->SetFirstFrame(picture);
    source->SetWidth(picture.width());
    source->SetHeight(picture.height());
    source->SetForceFormat(forced);
    source->SetFileInfo(info);
    return source;
}

// Triggers the entry of a menu by its text.
inline void Choose(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions())
        if (action->text() == text) {
            action->trigger();
            return;
        }
    ADD_FAILURE() << "no menu entry " << text.toStdString();
}

// Tests play into the test run's one null sink, whose monitor other tests listen to: sound at
// volume 0 (the wave is drawn from the decoded samples all the same).
inline void Silence(TdlgSingleView* view)
{
    if (view->trkVolume->isEnabled())
        view->trkVolume->setValue(0);
}

// A parent like the main window's video pane, with a player in it.
class SingleViewTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        m_pane = std::make_unique<QWidget>();
        m_pane->resize(480, 400);
        m_pane->show();
        m_vars.OutputFolder = TempPath("out");
        QDir().mkpath(m_vars.OutputFolder);
        m_vars.OutputPath = JoinPath(m_vars.OutputFolder, "Case");
    }
    void TearDown() override
    {
        m_view.reset();
        m_pane.reset();
    }

    // Opens path in a new player (the one before goes), silenced, once its first picture shows.
    TdlgSingleView* Open(const QString& path, const QString& filters = {})
    {
        m_view.reset();
        m_source = Source(path);
        m_view = std::make_unique<TdlgSingleView>(m_pane.get());
        m_view->SetParentVars(&m_vars);
        m_view->resize(m_pane->size());
        m_view->show();
        EXPECT_TRUE(m_view->OpenFile(m_source.get(), filters));
        Silence(m_view.get());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !m_view->ShownPicture().isNull(); }, 10000));
        QTest::qWait(50);  // the opened file's report
        return m_view.get();
    }

    std::unique_ptr<QWidget> m_pane;
    TParentVars m_vars;
    std::unique_ptr<TSourceFile> m_source;
    std::unique_ptr<TdlgSingleView> m_view;
};

}  // namespace vtest
