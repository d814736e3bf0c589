/*
 * Tests the main TForm1 window: its widget tree and geometry, fixed window settings, spin edit and
 * combo box setup, whether captions fit their controls, tab order, first focus, the preemphasis
 * tooltip, and the send button's keys. Each test gets a fresh form built after a settings file has
 * been written next to the executable. In that file every COM port maps to a missing device, so
 * sending can only fail. cleanup() destroys the form and deletes the file. initTestCase() runs the
 * application setup once before any form exists.
 */
#include "app/application.h"
#include "app/unit1.h"
#include "app/windowstyle.h"
#include "link/vacomm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QToolButton>
#include <QtTest>

namespace {

QString settingsPath()
{
    // The settings file sits in the executable's directory under the name ktbctl.ini.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ktbctl.ini");
}

// No port of this machine is ever opened by these tests.
void writeSettings(const QByteArray &general)
{
    // The file holds a [General] section with the given bytes, then a [Ports] section mapping COM1
    // to COM9 to one path that does not exist. Any non-empty general text must end with a newline,
    // because "[Ports]" is written right after it.
    QFile file(settingsPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[General]\n" + general + "[Ports]\n");
    for (int n = 1; n <= 9; ++n)
        file.write(QByteArray("COM") + QByteArray::number(n) + "=/nonexistent/ttyTEST\n");
}

} // namespace

class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void components_data();
    void components();
    void windowSettings();
    void picturesNeedNoImagePlugin();
    void comboEntries();
    void everyCaptionFits();
    void tabOrderCyclesThroughTheControls();
    void firstFocusSelectsFrequency();
    void preemphasisHint();
    void enterAndSpaceClickSendNow();

private:
    // Recreated in init() and reset in cleanup(), so no test sees another's widgets or state.
    std::unique_ptr<TForm1> form_;
};

void TestWindow::initTestCase()
{
    // Runs once, before any TForm1 is constructed, with the running QApplication and the
    // executable's path.
    ktb::setUpApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()),
                          QCoreApplication::applicationFilePath());
}

void TestWindow::init()
{
    // The settings file is in place before the form is constructed, and cleanup() removes it
    // again.
    writeSettings("");
    form_ = std::make_unique<TForm1>();
}

void TestWindow::cleanup()
{
    form_.reset();
    QFile::remove(settingsPath());
}

void TestWindow::components_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");

    // Each row gives an object name, its exact class, its parent's object name, its geometry
    // relative to that parent, and the text the widget shows.
    QTest::newRow("GroupBox1") << "GroupBox1"
                               << "QGroupBox"
                               << "Form1" << QRect(0, 0, 113, 49) << "Frequency [kHz]";
    QTest::newRow("SpinEdit1") << "SpinEdit1"
                               << "TSpinEdit"
                               << "GroupBox1" << QRect(8, 16, 97, 22) << "100000";
    QTest::newRow("GroupBox2") << "GroupBox2"
                               << "QGroupBox"
                               << "Form1" << QRect(120, 0, 113, 49) << "Output Level [dBuV]";
    QTest::newRow("SpinEdit2") << "SpinEdit2"
                               << "TSpinEdit"
                               << "GroupBox2" << QRect(8, 16, 97, 22) << "115";
    QTest::newRow("GroupBox3") << "GroupBox3"
                               << "QGroupBox"
                               << "Form1" << QRect(0, 48, 113, 49) << "Preemphasis";
    QTest::newRow("ComboBox1") << "ComboBox1"
                               << "QComboBox"
                               << "GroupBox3" << QRect(8, 16, 97, 21) << "75 us (US)";
    QTest::newRow("GroupBox4") << "GroupBox4"
                               << "QGroupBox"
                               << "Form1" << QRect(120, 48, 113, 49) << "COM Port";
    QTest::newRow("ComboBox2") << "ComboBox2"
                               << "TPortList"
                               << "GroupBox4" << QRect(8, 16, 97, 21) << "COM1";
    QTest::newRow("CheckBox1") << "CheckBox1"
                               << "QCheckBox"
                               << "Form1" << QRect(7, 102, 105, 17) << "Send on Start-up";
    QTest::newRow("BitBtn1") << "BitBtn1"
                             << "TBitBtn"
                             << "Form1" << QRect(120, 102, 113, 43) << "Send Now";
    QTest::newRow("Image1") << "Image1"
                            << "QLabel"
                            << "Form1" << QRect(8, 123, 93, 20) << "";
    QTest::newRow("Bevel1") << "Bevel1"
                            << "QFrame"
                            << "Form1" << QRect(6, 121, 97, 24) << "";
    QTest::newRow("Memo1") << "Memo1"
                           << "QPlainTextEdit"
                           << "Form1" << QRect(0, 148, 233, 37) << "Response:\n";
}

void TestWindow::components()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);

    // findChild searches every descendant of the form by object name, not only its direct
    // children.
    auto *widget = form_->findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), geometry);

    QString shown;
    // The shown text is chosen by widget kind. The check box and TBitBtn are read through
    // QAbstractButton, while the picture and bevel match no branch and compare as empty.
    if (auto *group = qobject_cast<QGroupBox *>(widget))
        shown = group->title();
    else if (auto *spin = qobject_cast<TSpinEdit *>(widget))
        shown = spin->text();
    else if (auto *combo = qobject_cast<QComboBox *>(widget))
        shown = combo->currentText();
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        shown = button->text();
    else if (auto *memo = qobject_cast<QPlainTextEdit *>(widget))
        shown = memo->toPlainText();
    QCOMPARE(shown, caption);
    // An ampersand in a caption would turn the next letter into a keyboard shortcut, so none may
    // appear.
    QVERIFY2(!shown.contains(u'&'), "no caption has a keyboard accelerator");
}

void TestWindow::windowSettings()
{
    QCOMPARE(form_->windowTitle(), QStringLiteral("KTB7840 TX Control"));
    // Equal minimum and maximum sizes fix the window at 233x186, and the missing maximize hint
    // matches that.
    QCOMPARE(form_->minimumSize(), QSize(233, 186));
    QCOMPARE(form_->maximumSize(), QSize(233, 186));
    const Qt::WindowFlags flags = form_->windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    // The global Form1 has to point at the form that was just built.
    QCOMPARE(Form1, form_.get());
    QCOMPARE(form_->VaComm1->DeviceName(), std::string("COM%d"));
    QVERIFY(!form_->VaComm1->Active());

    QCOMPARE(form_->SpinEdit1->MinValue(), 76000);
    QCOMPARE(form_->SpinEdit1->MaxValue(), 108000);
    QCOMPARE(form_->SpinEdit1->Increment(), 10);
    QCOMPARE(form_->SpinEdit1->MaxLength(), 6);
    QCOMPARE(form_->SpinEdit2->MinValue(), 88);
    QCOMPARE(form_->SpinEdit2->MaxValue(), 120);
    QCOMPARE(form_->SpinEdit2->Increment(), 1);
    QCOMPARE(form_->SpinEdit2->MaxLength(), 3);

    QVERIFY(form_->Memo1->isReadOnly());
    QCOMPARE(form_->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(form_->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(form_->Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QVERIFY(!form_->CheckBox1->isChecked());
    QVERIFY(!form_->BitBtn1->isDefault());
    QVERIFY(!form_->BitBtn1->autoDefault());
    QCOMPARE(form_->BitBtn1->iconSize(), QSize(18, 18));
    // The picture keeps its 93x20 size, and the bevel check below needs exactly that.
    QCOMPARE(form_->Image1->pixmap().size(), QSize(93, 20));

    // The logo sits in the bevel with two pixels to spare on every side.
    QCOMPARE(form_->Bevel1->geometry().adjusted(2, 2, -2, -2), form_->Image1->geometry());
    // The family is what QFontInfo resolves, so this needs that font installed on the test
    // machine.
    QCOMPARE(QFontInfo(form_->SpinEdit1->font()).family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(form_->font().pixelSize(), 11);
}

void TestWindow::picturesNeedNoImagePlugin()
{
    QVERIFY(!form_->Image1->pixmap().isNull());
    QVERIFY(!form_->BitBtn1->icon().isNull());
    QVERIFY(!QApplication::windowIcon().isNull());
    // A picture read with format detection has every installed image plugin
    // loaded to be asked about it; none of ours needs one.
    QFile maps(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    QVERIFY(mapped.contains("libQt6Gui"));
    QVERIFY2(!mapped.contains("/imageformats/"), "an image plugin was loaded");
}

void TestWindow::comboEntries()
{
    // Collects the items of a combo box in display order.
    auto entries = [](QComboBox *combo) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        return items;
    };
    QCOMPARE(entries(form_->ComboBox1), (QStringList{"75 us (US)", "50 us (EU, JP)", "none"}));
    QCOMPARE(entries(form_->ComboBox2),
             (QStringList{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9"}));
    // ComboBox1 shows all three of its entries at once, while the port list scrolls after eight of
    // its nine.
    QCOMPARE(form_->ComboBox1->maxVisibleItems(), 3);
    QCOMPARE(form_->ComboBox2->maxVisibleItems(), 8);
    QVERIFY(!form_->ComboBox1->isEditable());
    QVERIFY(!form_->ComboBox2->isEditable());
}

void TestWindow::everyCaptionFits()
{
    // The form is shown so that style metrics and font metrics use the real widget state.
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));

    for (QComboBox *combo :
         std::initializer_list<QComboBox *>{form_->ComboBox1, form_->ComboBox2}) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        // The edit field is measured as for a non-editable combo, and every item must fit inside
        // it.
        option.editable = false;
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, combo);
        for (int i = 0; i < combo->count(); ++i) {
            const int needed = combo->fontMetrics().horizontalAdvance(combo->itemText(i));
            QVERIFY2(needed <= field.width(), qPrintable(QStringLiteral("%1 needs %2 px of %3")
                                                             .arg(combo->itemText(i))
                                                             .arg(needed)
                                                             .arg(field.width())));
        }
    }

    for (QGroupBox *group :
         {form_->GroupBox1, form_->GroupBox2, form_->GroupBox3, form_->GroupBox4}) {
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        // Asking for both the label and the frame gives the label rectangle. It must be wide
        // enough for the title and end inside the group.
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect label = group->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                           QStyle::SC_GroupBoxLabel, group);
        const int needed = group->fontMetrics().horizontalAdvance(group->title());
        QVERIFY2(label.width() >= needed && label.right() < group->width(),
                 qPrintable(group->title()));
    }

    {
        QCheckBox *box = form_->CheckBox1;
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        // The contents rectangle is cut to the box's own rectangle, so space beyond the widget's
        // edge does not count as room for the text.
        const QRect contents =
            box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        QVERIFY2(box->fontMetrics().horizontalAdvance(box->text()) <=
                     contents.intersected(box->rect()).width(),
                 "Send on Start-up");
    }

    {
        TBitBtn *button = form_->BitBtn1;
        // Icon width, a 4 px gap and the text must fit within the width less 8 px. With an 18 px
        // icon on the 113 px button, that leaves 113 - 8 - 18 - 4 = 83 px for "Send Now".
        const int needed = button->iconSize().width() + 4 +
                           button->fontMetrics().horizontalAdvance(button->text());
        QVERIFY(needed <= button->width() - 8);
    }

    // The spin edits' text stays clear of their arrow buttons.
    for (TSpinEdit *spin : {form_->SpinEdit1, form_->SpinEdit2}) {
        // "108000" is the widest value either field allows, and it must end more than 4 px before
        // the up button.
        const int needed = spin->fontMetrics().horizontalAdvance(QStringLiteral("108000"));
        QVERIFY(needed < spin->upButton()->x() - 4);
    }
}

void TestWindow::tabOrderCyclesThroughTheControls()
{
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));

    // Focus usually lands on an inner widget, such as a spin edit's editor. This climbs to the
    // nearest ancestor that is a direct child of the form, a TSpinEdit or a QComboBox, and returns
    // that ancestor's name.
    auto current = [this]() -> QString {
        QWidget *focus = QApplication::focusWidget();
        while (focus && focus->parentWidget() != form_.get() && !qobject_cast<TSpinEdit *>(focus) &&
               !qobject_cast<QComboBox *>(focus))
            focus = focus->parentWidget();
        return focus ? focus->objectName() : QString();
    };
    // The list starts and ends with SpinEdit1, so seven Tab presses must come back to the start.
    // The backward run then starts there and walks the same cycle in reverse.
    const QStringList order{"SpinEdit1", "SpinEdit2", "ComboBox1", "BitBtn1",
                            "ComboBox2", "Memo1",     "CheckBox1", "SpinEdit1"};
    QCOMPARE(current(), order.first());
    QStringList forward{current()};
    for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        forward << current();
    }
    QCOMPARE(forward, order);

    QStringList backward{current()};
    for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        backward << current();
    }
    QStringList reversed(order.rbegin(), order.rend());
    QCOMPARE(backward, reversed);
}

void TestWindow::firstFocusSelectsFrequency()
{
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    // On first show, focus lands in SpinEdit1's editor with the whole value selected, ready to be
    // overwritten.
    QCOMPARE(QApplication::focusWidget(), form_->SpinEdit1->editor());
    QCOMPARE(form_->SpinEdit1->editor()->selectedText(), QStringLiteral("100000"));
}

void TestWindow::preemphasisHint()
{
    const QString hint =
        QStringLiteral("Setting no preemphasis may not work due to error in the KTB7840 module.");
    QCOMPARE(form_->GroupBox3->toolTip(), hint);
    // The hint stays up for 2500 ms, and the style's wake-up delay before it appears is 500 ms.
    QCOMPARE(form_->GroupBox3->toolTipDuration(), 2500);
    // The list has no hint of its own: Qt passes its tooltip request to the group.
    QVERIFY(form_->ComboBox1->toolTip().isEmpty());
    QCOMPARE(form_->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 500);
    QCOMPARE(form_->GroupBox3->cursor().shape(), Qt::WhatsThisCursor);
    QCOMPARE(form_->ComboBox1->cursor().shape(), Qt::ArrowCursor);
    // Every widget other than GroupBox3 must have no tooltip of its own.
    for (QWidget *other : form_->findChildren<QWidget *>()) {
        if (other != form_->GroupBox3)
            QVERIFY2(other->toolTip().isEmpty(), qPrintable(other->objectName()));
    }
}

void TestWindow::enterAndSpaceClickSendNow()
{
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    // The TBitBtn is given focus the way Tab would give it.
    form_->BitBtn1->setFocus(Qt::TabFocusReason);
    // Every port of this test's settings is missing, so each click shows the failure line.
    QSignalSpy clicks(form_->BitBtn1, &QPushButton::clicked);
    // Return and Space each click the focused button once. Because every configured port is
    // missing, the first click writes the failure line to the memo.
    QTest::keyClick(form_->BitBtn1, Qt::Key_Return);
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(form_->Memo1->toPlainText(), QStringLiteral("Unable to open the COM port!\n"));
    QTest::keyClick(form_->BitBtn1, Qt::Key_Space);
    QCOMPARE(clicks.count(), 2);
    // Shift+Return does not click, so the count stays at 2.
    QTest::keyClick(form_->BitBtn1, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(clicks.count(), 2);
}

QTEST_MAIN(TestWindow)
#include "test_window.moc"
