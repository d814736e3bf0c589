#include "app/application.h"

#include "app/errorreport.h"
#include "app/windowframe.h"
#include "app/windowstyle.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QWindow>
#include <algorithm>

namespace ktb {

QString applicationTitle(const QString &executablePath)
{
    const QString fileName = executablePath.mid(executablePath.lastIndexOf(u'/') + 1);
    const QString stem = fileName.left(fileName.indexOf(u'.'));
    if (stem.isEmpty())
        return stem;
    return stem.left(1) + stem.mid(1).toLower();
}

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
    QCoreApplication::setApplicationName(applicationTitle(executablePath));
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

namespace {

// Centres the window once more when the first map shows that its frame is not
// the one it was placed for (a window manager that does not tell the frame in
// advance); never again after that.
class CentreOnceFramed : public QObject
{
public:
    CentreOnceFramed(QWidget &window, QRect screen)
        : QObject(&window), window_(window), screen_(screen)
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!done_ && event->type() == QEvent::Expose && window_.windowHandle() &&
            window_.windowHandle()->isExposed()) {
            done_ = true;
            const QRect frame = shownFrameGeometry(window_);
            const QPoint corner = screen_.topLeft() + centredPosition(screen_.size(), frame.size());
            if (frame.topLeft() != corner)
                window_.setGeometry(window_.geometry().translated(corner - frame.topLeft()));
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QWidget &window_;
    QRect screen_;
    bool done_ = false;
};

} // namespace

void showCentred(QWidget &window)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The window manager's frame counts in the centring. Where it can tell the
    // frame before the first map the window appears in its place at once.
    window.winId();
    const QMargins frame = expectedFrameMargins(window);
    const QPoint corner =
        screen.topLeft() + centredPosition(screen.size(), window.size().grownBy(frame));
    window.setGeometry(QRect(corner + QPoint(frame.left(), frame.top()), window.size()));
    window.windowHandle()->installEventFilter(new CentreOnceFramed(window, screen));
    window.show();
}

} // namespace ktb
