// Nodewick: builds and runs processing diagrams for media files.

#include "MemoryStatus.h"
#include "uAquaGraphite.h"
#include "uCloseOnSignal.h"
#include "uRegisterNodeDialogs.h"
#include "ufrmMain.h"

#include <QApplication>

int main(int argc, char** argv)
{
    platform::KeepFewMemoryArenas();
    QApplication application(argc, argv);
    ApplyAquaGraphite(application);
    QApplication::setApplicationDisplayName(QString::fromLatin1(kNodewickTitle));
    RegisterNodeDialogs();
    TfrmMain frmMain;
    // A request to end made before the message loop runs would be lost.
    if (frmMain.AskedToEnd())
        return 0;
    TCloseOnSignal closeOnSignal(&frmMain);
    frmMain.show();
    return application.exec();
}
