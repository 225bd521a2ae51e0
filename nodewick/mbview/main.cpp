// "mb_ffmpeg/ffmpeg": the program the execution runs for macroblock and quantizer views.
#include "uMacroblockView.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return MacroblockViewMain(QCoreApplication::arguments().mid(1));
}
