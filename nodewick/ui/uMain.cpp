/*
 * Keeps the preview players in a vector with at most one record per path. AddPlayer, Get and
 * FreePlayer find a record by path, while ShowPlayer matches the source object itself. Deletion
 * happens in FreePlayer alone, which Clear and the destructor go through. Clear must run before
 * the parent widget is destroyed, because Qt deletes child widgets with their parent and the
 * records would then dangle.
 */
#include "uMain.h"

#include "udlgSingleView.h"

TVideoPlayers::~TVideoPlayers()
{
    Clear();
}

int TVideoPlayers::IndexOf(const QString& filePath) const
{
    for (size_t i = 0; i < m_Records.size(); ++i)
        if (m_Records[i].Path.compare(filePath, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

TdlgSingleView* TVideoPlayers::Get(const QString& filePath) const
{
    const int idx = IndexOf(filePath);
    return idx < 0 ? nullptr : m_Records[idx].Player;
}

TdlgSingleView* TVideoPlayers::AddPlayer(TSourceFile* source, TParentVars* parentVars, QWidget* parent)
{
    if (!source)
        return nullptr;
    if (TdlgSingleView* existing = Get(source->FilePath()))
        return existing;
    auto* player = new TdlgSingleView(parent);
    player->hide();
    player->SetParentVars(parentVars);
    if (parent)
        player->resize(parent->size());
    player->OpenFile(source, QString());
    m_Records.push_back({source->FilePath(), player});
    return player;
}

TdlgSingleView* TVideoPlayers::ShowPlayer(const TSourceFile* source)
{
    TdlgSingleView* shown = nullptr;
    for (const TRecord& record : m_Records) {
        // The null test keeps a null source from matching a player that has no source, so a null
        // source hides them all.
        if (source && record.Player->oSource() == source) {
            record.Player->show();
            record.Player->raise();
            shown = record.Player;
        } else {
            record.Player->hide();
        }
    }
    return shown;
}

void TVideoPlayers::FreePlayer(const QString& filePath)
{
    const int idx = IndexOf(filePath);
    if (idx < 0)
        return;
    TdlgSingleView* player = m_Records[idx].Player;
    // Clear passes the record's own Path by reference, so filePath must not be read once the
    // record is erased.
    m_Records.erase(m_Records.begin() + idx);
    player->hide();
    player->setParent(nullptr);
    // Its core's threads are joined before it goes.
    delete player;
}

void TVideoPlayers::Clear()
{
    while (!m_Records.empty())
        FreePlayer(m_Records.back().Path);
}

void TVideoPlayers::Resize(int width, int height)
{
    for (const TRecord& record : m_Records)
        record.Player->resize(width, height);
}

bool TVideoPlayers::IsBusy() const
{
    for (const TRecord& record : m_Records)
        if (record.Player->IsBusy())
            return true;
    return false;
}
