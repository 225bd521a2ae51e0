// The video steps of an execution and the renderers of the split-audio, macroblock and
// quantization filters.
#include "TDiagramExecution.h"

// Not built yet: their outputs are gone through and produce nothing.
void TDiagramExecution::ExportMov(TSourceFile&, TOutputInfo&, const QString&, bool) {}
void TDiagramExecution::ExportMkv(TSourceFile&, TOutputInfo&, const QString&, bool) {}
void TDiagramExecution::ExportMp4(TSourceFile&, TOutputInfo&, const QString&, bool) {}
void TDiagramExecution::ExportSameAsSource(TSourceFile&, TOutputInfo&, const QString&, bool) {}

void TDiagramExecution::RenderSplitAudio(TSourceFile& source, TFilterInfo&, TOutputInfo& output, const QString&)
{
    Fail(source, output, QStringLiteral("not built yet"));
}
void TDiagramExecution::RenderMacroblocks(TSourceFile& source, TFilterInfo&, TOutputInfo& output, const QString&)
{
    Fail(source, output, QStringLiteral("not built yet"));
}
void TDiagramExecution::RenderQuantizations(TSourceFile& source, TFilterInfo&, TOutputInfo& output,
                                            const QString&)
{
    Fail(source, output, QStringLiteral("not built yet"));
}
