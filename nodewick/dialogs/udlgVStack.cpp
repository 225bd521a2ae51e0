/*
 * Builds the shared stack dialog as its vertical twin; edtWCanvas is another name for edtCanvas.
 */
#include "udlgVStack.h"

TdlgVStack::TdlgVStack(QWidget* owner) : TdlgStack(kVerticalStackTwin, owner), edtWCanvas(edtCanvas) {}
