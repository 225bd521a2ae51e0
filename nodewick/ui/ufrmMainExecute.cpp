// The main window's Execute: the checks of the diagram, then the execution dialog over the sources
// that have outputs.
#include "ufrmMain.h"

#include "UIntList.h"
#include "uCommonLibs.h"
#include "uNodePanel.h"
#include "uSourceFile.h"
#include "udlgExecuteDiagram.h"
#include "udlgReport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>

#include <memory>

// Checks the whole diagram before anything runs: the first check that fails ends the attempt, so
// no source runs while another one with outputs is unconfigured. The sources that pass go into one
// local list, which feeds the execution dialog and then the report loop. Reports come last, once
// the dialog has closed without being stopped.
void TfrmMain::btnExecuteClick()
{
    if (!m_Project)
        return;
    const QString folder = edtOutputFolder->text();
    if (folder.trimmed().isEmpty() || !FolderExists(folder)) {
        ShowMessage("Output folder does not exist!");
        return;
    }
    if (lvInputs->count() == 0) {
        ShowMessage("The sources bin is empty, therefore nothing to execute");
        return;
    }
    // Value: the row of the source list; object: its source, not owned.
    TIntList sources;
    for (int row = 0; row < lvInputs->count(); ++row) {
        TSourceFile* source = lvInputs->Node<TSourceFile>(row);
        // Skipped before the filter check, so an unconfigured filter on a source without outputs
        // blocks nothing. With three rows and no outputs on row 1, the list holds the values 0 and
        // 2.
        if (!source || source->GetOutputCount() == 0)
            continue;
        for (int i = 0; i < source->Filters().Count(); ++i) {
            const TFilterInfo* filter = source->Filters().Get(i);
            if (filter && !filter->Configured) {
                ShowMessage("Please configure the filter for source \"" + source->FileName() + "\"");
                return;
            }
        }
        if (!source->ConfiguredReports()) {
            ShowMessage("Please configure your output for source \"" + source->FileName() + "\"");
            return;
        }
        sources.AddObject(row, source);
    }
    if (sources.Count() == 0) {
        ShowMessage("Please assign an output format for a source!");
        return;
    }

    auto dialog = std::make_unique<TdlgExecuteDiagram>(this);
    dialog->SetParams(&sources, edtProjectTitle->text(), folder, m_Project.get());
    // The metadata outputs run the FFmpeg programs that start-up checked.
    dialog->Execution().SetProgramFolder(m_Startup.ProgramFolder);
    dialog->exec();
    // Both results are read before the reset below, which destroys the dialog they are reached
    // through.
    const QString failures = dialog->Execution().FailureSummary();
    const bool stopped = dialog->Execution().Stopped();
    dialog.reset();
    if (!failures.isEmpty())
        ShowMessage(failures);
    // Failures alone do not prevent the reports; only a stop or the unticked box does.
    if (stopped || !chkReports->isChecked())
        return;

    // A workflow report beside every output of the sources that ran.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TdlgReport report(m_Startup.ProgramFolder);
    const TReportOwner owner = ReadReportOwner(AppSettingPath);
    // The cast holds because the loop above stores nothing but TSourceFile pointers.
    for (int i = 0; i < sources.Count(); ++i)
        report.GenerateReport(m_Project.get(), *static_cast<TSourceFile*>(sources.GetObject(i)),
                              edtProjectTitle->text(), owner, chkIncludeCommands->isChecked());
    QApplication::restoreOverrideCursor();
    const QString reportFailures = report.FailureSummary();
    if (!reportFailures.isEmpty())
        ShowMessage(reportFailures);
}
