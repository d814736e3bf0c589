#include "app/application.h"

#include "app/errorreport.h"
#include "app/windowframe.h"
#include "app/windowstyle.h"
#include "core/titles.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <algorithm>

namespace ktb {

namespace {

void showErrorBox(const QString &text)
{
    // Owned by the application rather than by a window: while it is open no
    // other window of the program takes input, and focus returns where it was.
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), text,
                    QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace

void setUpApplication(QApplication &app, const QString &executablePath)
{
    QCoreApplication::setApplicationName(
        QString::fromLocal8Bit(applicationTitle(executablePath.toLocal8Bit().toStdString())));
    // Lets the desktop match the window to the installed launcher and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.ktbctl.Ktbctl"));
    app.setStyle(new WindowStyle);
    // The window's font as the application's, before any widget exists: each
    // widget starts in it, so no text is laid out in the desktop's font first,
    // whose file would be opened only to be dropped. Error boxes keep the
    // desktop's font, taken before the first change.
    static const QFont desktopFont = QApplication::font();
    QApplication::setFont(windowFont());
    QApplication::setFont(desktopFont, "QMessageBox");
    QApplication::setWindowIcon(QIcon(windowPicture(":/icon.png")));
    setFailureReporter(showErrorBox);
}

void drainEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QPoint centredPosition(QSize screen, QSize frame)
{
    return {std::max(0, (screen.width() - frame.width()) / 2),
            std::max(0, (screen.height() - frame.height()) / 2)};
}

QPoint centredWindowPosition(QRect screen, QSize window, QMargins frame, qreal ratio)
{
    // Centred in the screen's own pixels, which at 96 dpi are the layout's.
    const QSize outer = (window * ratio).grownBy(frame);
    const QPoint corner = centredPosition(screen.size() * ratio, outer);
    const QPoint client = corner + QPoint(frame.left(), frame.top());
    return screen.topLeft() + QPoint(qRound(client.x() / ratio), qRound(client.y() / ratio));
}

namespace {

void placeCentred(QWidget &window, QMargins frame)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    window.setGeometry(QRect(
        centredWindowPosition(screen->geometry(), window.size(), frame, screen->devicePixelRatio()),
        window.size()));
}

} // namespace

void showCentred(QWidget &window)
{
    // Centred with the frame the window manager tells, each time it tells it
    // until the map. One that answers the question before the map is waited
    // for, so that the window appears in its place at once; one that tells only
    // as it frames the window moves it once; one that promised an answer and
    // gives none costs a quarter of a second.
    window.winId();
    placeCentred(window, {});
    const bool asked = followFrameUntilMapped(window, [&window](QMargins frame) {
        placeCentred(window, frame);
        window.show();
    });
    if (asked)
        QTimer::singleShot(250, &window, &QWidget::show);
    else
        window.show();
}

} // namespace ktb
