#include "app/application.h"
#include "app/unit1.h"
#include "link/terminationrelease.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Before anything can open the port: a stop by signal must not leave it blocked.
    ktb::releasePortOnTerminationSignals();
    QApplication app(argc, argv);
    ktb::setUpApplication(app, QCoreApplication::applicationFilePath());

    TForm1 window;
    ktb::showCentred(window);
    return QApplication::exec();
}
