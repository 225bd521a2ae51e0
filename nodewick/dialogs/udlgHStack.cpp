/*
 * Builds TdlgStack with kHorizontalStackTwin; edtHCanvas points to the same box as edtCanvas.
 */
#include "udlgHStack.h"

TdlgHStack::TdlgHStack(QWidget* owner) : TdlgStack(kHorizontalStackTwin, owner), edtHCanvas(edtCanvas) {}
