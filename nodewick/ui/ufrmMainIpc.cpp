// Requests from other programs of the same user: a list of files that becomes a new diagram
// with the "Concatenate" filter on its last source.
#include "ufrmMain.h"

#include "IPC.h"

#include <QListWidget>

void TfrmMain::OnIpcData(QObject*, QString&, bool&, QByteArray& Data)
{
    if (!m_Project || !m_Players)
        return;
    const TConcatRequest request = ReadConcatRequest(Data);
    if (!request.IsRequest)
        return;
    // A busy player keeps the diagram (ResetDiagram says so); the files join it.
    ResetDiagram();
    for (const TRequestFile& file : request.Files) {
        if (file.Whole && m_Project->IndexOf(file.Path) >= 0)
            continue;
        // The names come from another program: only whole, absolute names of local files are
        // opened. A relative name would depend on this program's working folder, a cut one may
        // name some other file; the probe reads local files only, never an address.
        QString forced, info;
        QImage picture;
        if (!file.Whole || !file.Path.startsWith(QLatin1Char('/'))
            || !ProbeMediaFile(file.Path, forced, info, picture)) {
            ShowMessage("Unknown file format!");
            continue;
        }
        AddVideoSource(file.Path, forced, info, picture);
    }
    RefreshSourceList();
    for (int row = 0; row < lstFilters->count(); ++row) {
        if (lstFilters->item(row)->text().contains(QLatin1String("Concat"))) {
            lstFilters->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
            break;
        }
    }
    lstFiltersDblClick();
}
