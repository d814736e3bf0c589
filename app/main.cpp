#include "app/application.h"
#include "app/displaycheck.h"
#include "app/unit1.h"
#include "core/titles.h"

#include <QApplication>
#include <algorithm>
#include <cstdio>

int main(int argc, char *argv[])
{
    // Qt would abort on a missing display, with a core dump and a page about
    // platform plugins; a boot script or an ssh login deserves one plain line.
    if (const QString problem =
            ktb::displayProblem(ktb::currentDisplayEnvironment(), ktb::x11DisplayOpens);
        !problem.isEmpty()) {
        const QString program =
            QString::fromLocal8Bit(ktb::applicationTitle(argc > 0 ? argv[0] : ""));
        std::fputs(qPrintable(program + QStringLiteral(": ") + problem + u'\n'), stderr);
        return 1;
    }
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
