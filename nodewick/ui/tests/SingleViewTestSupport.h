#pragma once
// Helpers of the preview player's tests: a source as the main window makes it, and menu entries.

#include "uSourceFile.h"

#include <QAction>
#include <QMenu>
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

}  // namespace vtest
