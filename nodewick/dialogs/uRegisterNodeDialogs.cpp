#include "uRegisterNodeDialogs.h"

#include "uNodeDialogs.h"
#include "udlgImage2Video.h"

void RegisterNodeDialogs()
{
    // One line per dialog: TNodeDialogs::Register("TdlgCrop", factory). A node whose dialog is
    // not registered keeps the settings it was added with.
    TNodeDialogs::Register("TdlgImage2Video", [](QWidget* owner) { return std::make_unique<TdlgImage2Video>(owner); });
}
