// The main baseline for start-up time and memory: a Qt window of the program's
// size showing the same kinds of text widgets (a label, a line edit and a list),
// with nothing else, built with the program's flags. A bare window (the other
// baseline) lays out no text at all, so it leaves out the fonts and the text
// shaping that any window with words in it pays for.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Text window"));
    window.resize(233, 186);

    auto *label = new QLabel(QStringLiteral("Frequency [kHz]"), &window);
    label->setGeometry(8, 8, 217, 16);
    auto *edit = new QLineEdit(QStringLiteral("100000"), &window);
    edit->setGeometry(8, 28, 217, 22);
    auto *list = new QListWidget(&window);
    list->addItems(
        {QStringLiteral("75 us (US)"), QStringLiteral("50 us (EU, JP)"), QStringLiteral("none")});
    list->setGeometry(8, 58, 217, 120);

    window.show();
    return QApplication::exec();
}
