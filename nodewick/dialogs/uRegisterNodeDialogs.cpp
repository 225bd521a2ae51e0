/*
 * Fills the TNodeDialogs registry with a factory for each listed dialog, keyed by the dialog's
 * class name as text. RegisterNodeDialogs must run before a dialog is looked up by name. No dialog
 * is built here: each factory makes a new one when it is called.
 */
#include "uRegisterNodeDialogs.h"

#include "uNodeDialogs.h"
#include "udlgAvgBlur.h"
#include "udlgConfigureConcatenate.h"
#include "udlgConfigureFLAC.h"
#include "udlgConfigureMagnifier.h"
#include "udlgConfigureMOV.h"
#include "udlgConfigureMP3.h"
#include "udlgConfigureMP4.h"
#include "udlgConfigureOverlay.h"
#include "udlgConfigureSplitAudio.h"
#include "udlgCrop.h"
#include "udlgDeinterlace.h"
#include "udlgDrawgrid.h"
#include "udlgDrawText.h"
#include "udlgHStack.h"
#include "udlgHue.h"
#include "udlgImage2Video.h"
#include "udlgMacroblock.h"
#include "udlgReplaceAudio.h"
#include "udlgRotate.h"
#include "udlgScale.h"
#include "udlgSpectrum.h"
#include "udlgStreamHash.h"
#include "udlgUnsharp.h"
#include "udlgVStack.h"
#include "udlgWaveform.h"

namespace {

// T must be constructible from a QWidget pointer and convert to INodeDialog. The name is plain
// text that the compiler does not compare with T, so a misspelt one still builds.
template <typename T>
void Add(const char* className)
{
    // The lambda captures nothing, so it stays usable after Add returns; the caller receives
    // ownership of the dialog it makes.
    TNodeDialogs::Register(QLatin1String(className),
                           [](QWidget* owner) -> std::unique_ptr<INodeDialog> { return std::make_unique<T>(owner); });
}

}  // namespace

void RegisterNodeDialogs()
{
    // One line per dialog; a node whose dialog is not listed keeps the settings it was added with.
    Add<TdlgStreamHash>("TdlgStreamHash");
    // A new dialog needs its header included above and a line here; forgetting the line gives no
    // build error.
    Add<TdlgMacroblock>("TdlgMacroblock");
    Add<TdlgConfigureFLAC>("TdlgConfigureFLAC");
    Add<TdlgConfigureMP3>("TdlgConfigureMP3");
    Add<TdlgConfigureMP4>("TdlgConfigureMP4");
    Add<TdlgConfigureMOV>("TdlgConfigureMOV");
    Add<TdlgImage2Video>("TdlgImage2Video");
    Add<TdlgCrop>("TdlgCrop");
    Add<TdlgScale>("TdlgScale");
    Add<TdlgHStack>("TdlgHStack");
    Add<TdlgVStack>("TdlgVStack");
    Add<TdlgAvgBlur>("TdlgAvgBlur");
    Add<TdlgDrawgrid>("TdlgDrawgrid");
    Add<TdlgDrawText>("TdlgDrawText");
    Add<TdlgWaveform>("TdlgWaveform");
    Add<TdlgSpectrum>("TdlgSpectrum");
    Add<TdlgHue>("TdlgHue");
    Add<TdlgRotate>("TdlgRotate");
    Add<TdlgUnsharp>("TdlgUnsharp");
    Add<TdlgDeinterlace>("TdlgDeinterlace");
    Add<TdlgConfigureOverlay>("TdlgConfigureOverlay");
    Add<TdlgReplaceAudio>("TdlgReplaceAudio");
    Add<TdlgConfigureConcatenate>("TdlgConfigureConcatenate");
    Add<TdlgConfigureSplitAudio>("TdlgConfigureSplitAudio");
    Add<TdlgConfigureMagnifier>("TdlgConfigureMagnifier");
}
