#include "uRegisterNodeDialogs.h"

#include "uNodeDialogs.h"

void RegisterNodeDialogs()
{
    // One line per dialog: TNodeDialogs::Register("TdlgCrop", factory). None is built yet, so
    // every node keeps the settings it was added with.
}
