#include "uRegisterNodeDialogs.h"

#include "uNodeDialogs.h"
#include "udlgCrop.h"
#include "udlgScale.h"

namespace {

template <typename T>
void Add(const char* className)
{
    TNodeDialogs::Register(QLatin1String(className),
                           [](QWidget* owner) -> std::unique_ptr<INodeDialog> { return std::make_unique<T>(owner); });
}

}  // namespace

void RegisterNodeDialogs()
{
    // One line per dialog; a node whose dialog is not listed keeps the settings it was added with.
    Add<TdlgCrop>("TdlgCrop");
    Add<TdlgScale>("TdlgScale");
}
