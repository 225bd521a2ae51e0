// The main window's node configuration: a double-click on a filter, video-output, audio-output or
// report node (or a click on its gear) opens the node's dialog from the registry, gives it the
// node's texts and the preview frame, and on OK writes the results back into the node.
#include "ufrmMain.h"

#include "SysUtils.h"
#include "uNodeDialogRules.h"
#include "uNodeDialogs.h"
#include "uNodePanel.h"
#include "uPictureView.h"
#include "udlgSingleView.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>

#include <functional>
#include <optional>

namespace {

// The sources of the selected rows of the source list other than `source`.
QList<TSourceFile*> OtherSelectedSources(const TNodeList* list, const TSourceFile* source)
{
    QList<TSourceFile*> others;
    for (int row = 0; row < list->count(); ++row) {
        if (!list->item(row)->isSelected())
            continue;
        TSourceFile* other = list->Node<TSourceFile>(row);
        if (other && other != source)
            others << other;
    }
    return others;
}

// Copies a configured filter to the other selected sources that have a filter of its name.
void CopyFilterSettings(const TNodeList* lvInputs, const TFilterInfo& filter, const TSourceFile* source)
{
    for (TSourceFile* other : OtherSelectedSources(lvInputs, source))
        if (TFilterInfo* target = other->Filters().Get(filter.ListName))
            CopyFilterTexts(filter, *target);
}

// The filter dialog of the row, filled from the node; on OK what it gave. Nothing when the dialog
// is not registered or closes without OK; `prefilter` runs only once the dialog exists.
std::optional<TFilterDialogResult> RunFilterDialog(const TFilterDialogRow& row, QWidget* owner, TProject& project,
                                                   TSourceFile& source, TFilterInfo& filter, QImage& frame,
                                                   const std::function<void()>& prefilter)
{
    const QString className = QString::fromLatin1(row.ClassName);
    TFilterDialogResult result;
    switch (row.Kind) {
    case TFilterDialogKind::Frame:
    case TFilterDialogKind::FrameWithFPS: {
        auto dialog = TNodeDialogs::Create<INodeFrameDialog>(className, owner);
        if (!dialog)
            return std::nullopt;
        prefilter();
        if (row.Kind == TFilterDialogKind::FrameWithFPS)
            dialog->SetFPS(source.FrameRate());
        dialog->SetParams(frame, filter.Params);
        if (!ExecNodeDialog(*dialog))
            return std::nullopt;
        result.Params = dialog->GetParams();
        return result;
    }
    case TFilterDialogKind::ReplaceAudio: {
        auto dialog = TNodeDialogs::Create<IReplaceAudioDialog>(className, owner);
        if (!dialog)
            return std::nullopt;
        dialog->LoadFile(&source, &filter);
        if (!ExecNodeDialog(*dialog))
            return std::nullopt;
        result.Params = dialog->GetParams();
        result.Internal = dialog->chkSilence()->isChecked() ? QString() : dialog->ReplaceFile();
        return result;
    }
    case TFilterDialogKind::Layout:
    case TFilterDialogKind::Overlay: {
        auto dialog = TNodeDialogs::Create<ILayoutDialog>(className, owner);
        if (!dialog)
            return std::nullopt;
        if (row.Kind == TFilterDialogKind::Overlay)
            dialog->SetParams(project, filter.Params, filter.Internal);
        else
            dialog->SetParams(project, filter.Internal, filter.Params2);
        if (!ExecNodeDialog(*dialog))
            return std::nullopt;
        result.Internal = dialog->GetInternal();
        if (row.Writes & ffParams2)
            result.Params2 = dialog->GetParam2();
        if (row.Writes & ffBmp)
            dialog->DrawToBitmap(result.bmp);
        return result;
    }
    case TFilterDialogKind::Image2Video: {
        auto dialog = TNodeDialogs::Create<IImage2VideoDialog>(className, owner);
        if (!dialog)
            return std::nullopt;
        dialog->SetParams(&source, filter.Internal, filter.Params2);
        if (!ExecNodeDialog(*dialog))
            return std::nullopt;
        result.Internal = dialog->Internal();
        result.Params2 = dialog->Param2();
        return result;
    }
    case TFilterDialogKind::Magnifier: {
        auto dialog = TNodeDialogs::Create<IMagnifierDialog>(className, owner);
        if (!dialog)
            return std::nullopt;
        // The magnifier places its window on the picture as the player shows it.
        dialog->SetParams(frame, filter.Params, filter.Internal);
        if (!ExecNodeDialog(*dialog))
            return std::nullopt;
        result.Internal = dialog->GetInternal();
        result.Params = MagnifyParams(result.Internal);
        dialog->DrawToBitmap(result.bmp);
        return result;
    }
    case TFilterDialogKind::Macroblock: {
        auto dialog = TNodeDialogs::Create<IMacroblockDialog>(className, owner);
        if (!dialog)
            return std::nullopt;
        dialog->chkMacroblock()->setChecked(filter.Params.contains(QStringLiteral("vis_mb_type")));
        dialog->chkPF()->setChecked(filter.Params.contains(QStringLiteral("pf")));
        dialog->chkBF()->setChecked(filter.Params.contains(QStringLiteral("bf")));
        dialog->chkBB()->setChecked(filter.Params.contains(QStringLiteral("bb")));
        if (!ExecNodeDialog(*dialog))
            return std::nullopt;
        result.Params = MacroblockParams(dialog->chkMacroblock()->isChecked(), dialog->GetSelectedMV());
        return result;
    }
    case TFilterDialogKind::SplitAudio: {
        auto dialog = TNodeDialogs::Create<ISplitAudioDialog>(className, owner);
        if (!dialog)
            return std::nullopt;
        dialog->chkFL()->setChecked(filter.Params.contains(QStringLiteral("FL")));
        dialog->chkFR()->setChecked(filter.Params.contains(QStringLiteral("FR")));
        if (!ExecNodeDialog(*dialog))
            return std::nullopt;
        result.Params = SplitAudioParams(dialog->chkFL()->isChecked(), dialog->chkFR()->isChecked());
        return result;
    }
    case TFilterDialogKind::AudioPicture: {
        auto dialog = TNodeDialogs::Create<IAudioPictureDialog>(className, owner);
        if (!dialog)
            return std::nullopt;
        dialog->SetParams(&source, &filter);
        if (!ExecNodeDialog(*dialog))
            return std::nullopt;
        result.Params = dialog->GetParams();
        result.Params2 = dialog->GetParams2();
        if (row.Writes & ffInternal)
            result.Internal = dialog->GetInternal();
        result.Duration = dialog->Duration();
        result.CursorColor = dialog->CursorColor();
        // A copy: the dialog's picture goes with the dialog.
        result.bmp = dialog->bmpWave().copy();
        return result;
    }
    }
    return std::nullopt;
}

// The MP4 dialog set from the output's options; on OK the new options, else nothing.
std::optional<QString> RunMp4Dialog(QWidget* owner, const QStringList& hardware, const TOutputInfo& output)
{
    auto dialog = TNodeDialogs::Create<IMP4Dialog>(QStringLiteral("TdlgConfigureMP4"), owner);
    if (!dialog)
        return std::nullopt;
    dialog->SetHardwareSupport(hardware);
    QRadioButton* const gpuButtons[] = {dialog->opnVidiaH264(), dialog->opnVidiaH265(), dialog->opQSV(),
                                        dialog->opAMD()};
    if (Mp4UsesGpu(output.Params)) {
        dialog->opLossless()->setChecked(true);
        const TMp4Gpu gpu = Mp4GpuEncoder(output.Params);
        if (gpu != TMp4Gpu::None)
            gpuButtons[int(gpu)]->setChecked(true);
    } else {
        dialog->tkQV()->setValue(Mp4Quality(output.Params));
        dialog->SetPosition(Mp4AudioRate(output.Params));
    }
    if (!ExecNodeDialog(*dialog))
        return std::nullopt;
    if (dialog->opLossy()->isChecked())
        return Mp4LossyParams(dialog->tkQV()->value(), dialog->edtQA()->text());
    for (QRadioButton* button : gpuButtons)
        if (button->isChecked())
            return button->toolTip();
    return std::nullopt;
}

std::optional<QString> RunMovDialog(QWidget* owner, const TOutputInfo& output)
{
    auto dialog = TNodeDialogs::Create<IMOVDialog>(QStringLiteral("TdlgConfigureMOV"), owner);
    if (!dialog)
        return std::nullopt;
    const bool qtrle = output.Params.contains(QStringLiteral("qtrle"));
    (qtrle ? dialog->rbQTRLE() : dialog->rbRawVideo())->setChecked(true);
    if (!ExecNodeDialog(*dialog))
        return std::nullopt;
    return MovParams(dialog->rbQTRLE()->isChecked());
}

// FLAC and MP3 keep their setting in Internal and build Params from it; true on OK.
bool RunFlacDialog(QWidget* owner, TOutputInfo& output)
{
    auto dialog = TNodeDialogs::Create<IFLACDialog>(QStringLiteral("TdlgConfigureFLAC"), owner);
    if (!dialog)
        return false;
    dialog->tkFLAC()->setValue(FlacLevel(output.Internal));
    // The box shows the bar's level, so a stored level the bar cannot take is not offered again.
    dialog->edtFLAC()->setText(QString::number(dialog->tkFLAC()->value()));
    if (!ExecNodeDialog(*dialog))
        return false;
    output.Internal = dialog->edtFLAC()->text();
    output.Params = FlacParams(output.Internal);
    return true;
}

bool RunMp3Dialog(QWidget* owner, TOutputInfo& output)
{
    auto dialog = TNodeDialogs::Create<IMP3Dialog>(QStringLiteral("TdlgConfigureMP3"), owner);
    if (!dialog)
        return false;
    if (output.Internal.isEmpty()) {
        dialog->tkQA()->setValue(3);
        dialog->edtQA()->setText(QStringLiteral("192k"));
    } else {
        // The bar first: moving it writes its own text into the box.
        dialog->SetPosition(output.Internal);
        dialog->edtQA()->setText(output.Internal);
    }
    if (!ExecNodeDialog(*dialog))
        return false;
    output.Internal = dialog->edtQA()->text();
    output.Params = Mp3Params(output.Internal);
    return true;
}

bool RunStreamHashDialog(QWidget* owner, TOutputInfo& output)
{
    auto dialog = TNodeDialogs::Create<IStreamHashDialog>(QStringLiteral("TdlgStreamHash"), owner);
    if (!dialog)
        return false;
    const auto untickFileHashes = [&dialog] {
        for (QCheckBox* box : {dialog->chkMD5(), dialog->chkSHA1(), dialog->chkSHA256(), dialog->chkSHA512()})
            box->setChecked(false);
    };
    const bool frameHash = output.ListName.contains(QStringLiteral("Frame Hash"));
    if (frameHash) {
        dialog->gbStreamHash()->setTitle(QStringLiteral("Frame Hash Algorithm"));
        dialog->gbFileHash()->hide();
        untickFileHashes();
    }
    if (!output.HashType.isEmpty()) {
        dialog->SelectHash(output.HashType);
        // A node that has been through the dialog has its file digests in Internal: they are shown
        // again, or OK would put back the dialog's default and the PDF would lose the chosen ones.
        if (!frameHash) {
            untickFileHashes();
            dialog->SelectFileHashes(output.Internal);
        }
    }
    if (!ExecNodeDialog(*dialog))
        return false;
    output.Configured = true;
    output.HashType = dialog->GetSelectedHash();
    if (frameHash) {
        output.Params = FrameHashParams(output.HashType);
    } else {
        output.Internal = dialog->GetSelectedFileHash();
        output.Params = StreamHashParams(output.HashType);
    }
    return true;
}

}  // namespace

void TfrmMain::lvVideoFiltersDblClick()
{
    TSourceFile* source = SelectedSource();
    TFilterInfo* filter = SelectedFilter();
    if (!source || !filter)
        return;
    if (m_CurrentPlayer) {
        if (m_CurrentPlayer->IsPlaying())
            m_CurrentPlayer->StopPlayback();
        if (m_CurrentPlayer->IsBusy()) {
            ShowMessage(QStringLiteral("Busy saving..."));
            return;
        }
    }
    // The dialogs work on the picture the player shows.
    if (!m_CurrentPlayer)
        return;
    const TFilterDialogRow* row = FindFilterDialogRow(filter->ListName);
    if (!row)
        return;
    TPictureView* view = m_CurrentPlayer->ImageEnView1;
    QImage& frame = view->LayerBitmap(0);
    // The player then shows the frame as the filters before this one leave it.
    const auto prefilter = [&] {
        if (ApplyPrecedingFilters(*source, frame, filter))
            view->Update();
    };
    std::optional<TFilterDialogResult> result;
    try {
        result = RunFilterDialog(*row, this, *m_Project, *source, *filter, frame, prefilter);
    } catch (const EConvertError& error) {
        // A node text the dialog cannot read (a colour that is no colour): said, and the node
        // stays as it is.
        ShowMessage(error.Message);
        return;
    }
    if (!result)
        return;
    WriteFilterDialogResult(row->Writes, *result, *filter);
    if (lvInputs->selectedItems().size() > 1)
        CopyFilterSettings(lvInputs, *filter, source);
    lblCommand->setText(filter->Params);
    RefreshDiagram();
    if (m_CurrentPlayer)
        m_CurrentPlayer->SetVideoFilters(source->Filters().GetCommands());
}

void TfrmMain::lvVideosDblClick()
{
    TSourceFile* source = SelectedSource();
    TOutputInfo* output = lvVideos->Node<TOutputInfo>(lvVideos->FirstSelectedRow());
    if (!source || !output)
        return;
    std::optional<QString> params;
    if (output->ListName.contains(QStringLiteral("MP4")))
        params = RunMp4Dialog(this, m_HardwareEncoders, *output);
    else if (output->ListName.contains(QStringLiteral("MOV")))
        params = RunMovDialog(this, *output);
    if (params) {
        output->Params = *params;
        for (TSourceFile* other : OtherSelectedSources(lvInputs, source))
            if (TOutputInfo* target = other->GetOutput(output->ListName))
                target->Params = output->Params;
    }
    lblCommand->setText(output->Params);
}

void TfrmMain::lvAudiosDblClick()
{
    TOutputInfo* output = lvAudios->Node<TOutputInfo>(lvAudios->FirstSelectedRow());
    if (!SelectedSource() || !output)
        return;
    bool confirmed = false;
    if (output->ListName.contains(QStringLiteral("FLAC")))
        confirmed = RunFlacDialog(this, *output);
    else if (output->ListName.contains(QStringLiteral("MP3")))
        confirmed = RunMp3Dialog(this, *output);
    if (confirmed)
        lblCommand->setText(output->Params);
}

void TfrmMain::lvReportsDblClick()
{
    TOutputInfo* output = lvReports->Node<TOutputInfo>(lvReports->FirstSelectedRow());
    if (!SelectedSource() || !output || !output->ListName.contains(QStringLiteral("Hash")))
        return;
    if (RunStreamHashDialog(this, *output))
        lblCommand->setText(output->Params);
}
