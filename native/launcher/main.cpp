// Varnstart takes no arguments.
#include "Launcher.h"

int main()
{
    return varnstart::Run();
}
