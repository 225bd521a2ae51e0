// The report and audio steps of an execution: metadata texts, frame and stream hashes, and the
// audio files.
#include "TDiagramExecution.h"

// Not built yet: their outputs are gone through and produce nothing.
void TDiagramExecution::ExportFramesXml(TSourceFile&, TOutputInfo&, const QString&, bool) {}
void TDiagramExecution::ExportContainersTxt(TSourceFile&, TOutputInfo&, const QString&, bool) {}
void TDiagramExecution::ExportFrameHashes(TSourceFile&, TOutputInfo&, const QString&, bool) {}
void TDiagramExecution::ExportStreamHashes(TSourceFile&, TOutputInfo&, const QString&, bool) {}
void TDiagramExecution::ExportFlac(TSourceFile&, TOutputInfo&, const QString&, bool) {}
void TDiagramExecution::ExportWav(TSourceFile&, TOutputInfo&, const QString&, bool) {}
void TDiagramExecution::ExportMp3(TSourceFile&, TOutputInfo&, const QString&, bool) {}
