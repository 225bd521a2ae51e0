#pragma once
// TVideoPlayers: the main window's preview players, one per source, keyed by the source's file
// path with letter case ignored as the project compares paths. The players are the main window's
// children; this list frees them.

#include <QString>
#include <QStringList>

#include <vector>

class QWidget;
class TdlgSingleView;
class TParentVars;
class TSourceFile;

class TVideoPlayers {
public:
    TVideoPlayers() = default;
    TVideoPlayers(const TVideoPlayers&) = delete;
    TVideoPlayers& operator=(const TVideoPlayers&) = delete;
    ~TVideoPlayers();

    // Creates the source's player, parented to parent and opened paused without filters, hidden
    // until shown; nothing when the path has one. Returns the path's player.
    TdlgSingleView* AddPlayer(TSourceFile* source, TParentVars* parentVars, QWidget* parent);
    // Shows the players of this source and hides all others; its player, or null.
    TdlgSingleView* ShowPlayer(const TSourceFile* source);
    // Closes and frees the path's player.
    void FreePlayer(const QString& filePath);
    // Frees every player, last first.
    void Clear();
    void Resize(int width, int height);
    bool IsBusy() const;
    int Count() const { return int(m_Records.size()); }
    TdlgSingleView* Get(const QString& filePath) const;

private:
    int IndexOf(const QString& filePath) const;
    struct TRecord {
        QString Path;
        TdlgSingleView* Player;
    };
    std::vector<TRecord> m_Records;
};
