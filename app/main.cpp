#include "app/application.h"
#include "app/unit1.h"
#include "link/terminationrelease.h"

#include <QApplication>
#include <algorithm>

int main(int argc, char *argv[])
{
    // Before anything can open the port: a stop by signal must not leave it blocked.
    ktb::releasePortOnTerminationSignals();
    // The program takes nothing from its command line, Qt's own options
    // (-reverse, -stylesheet, -qwindowgeometry, ...) included: Qt sees the
    // program name only.
    int programNameOnly = std::min(argc, 1);
    QApplication app(programNameOnly, argv);
    ktb::setUpApplication(app, QCoreApplication::applicationFilePath());

    TForm1 window;
    ktb::showCentred(window);
    return QApplication::exec();
}
