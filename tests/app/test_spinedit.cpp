/*
 * Tests the TSpinEdit field by driving it with real key, mouse, clipboard and drag events and
 * checking its text, its Value() and how often it beeps. A Host window holds two fields set up
 * like the window's frequency and level fields, plus a plain line edit that focus can leave to.
 * init() builds a fresh Host for each test function and row, and installs a beeper that counts
 * into beeps_; cleanup() removes both. The table-driven behaviour test turns each row's step names
 * into events through perform(). On X11 builds the suite starts its own Xvfb server before the
 * QApplication exists, so middle-click selection paste can be tested.
 */
#include "app/spinedit.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#ifdef KTB_SPINEDIT_ON_X11
#include "xsession.h"
#endif

// Two fields like the window's frequency and level fields, and a line edit after
// them so that Tab has somewhere to go.
class Host : public QWidget
{
public:
    Host()
    {
        // The frequency field allows 76000 to 108000 in steps of 10 with at most 6 characters, and
        // the level field allows 88 to 120 in steps of 1 with at most 3. These match what
        // test_window expects of SpinEdit1 and SpinEdit2.
        auto *layout = new QVBoxLayout(this);
        frequency->setMinValue(76000);
        frequency->setMaxValue(108000);
        frequency->setIncrement(10);
        frequency->setMaxLength(6);
        frequency->setValue(100000);
        level->setMinValue(88);
        level->setMaxValue(120);
        level->setIncrement(1);
        level->setMaxLength(3);
        level->setValue(115);
        for (QWidget *w : {static_cast<QWidget *>(frequency), static_cast<QWidget *>(level),
                           static_cast<QWidget *>(other)}) {
            // All three widgets get 97x22, the size the window gives its spin edits. The click
            // points used later (y 11, x width minus 20) depend on this size.
            w->setFixedSize(97, 22);
            layout->addWidget(w);
        }
    }
    // These members are created by their default initializers before the constructor body runs, so
    // the body can configure them. They are parented to the Host, so they are destroyed with it.
    TSpinEdit *frequency = new TSpinEdit(this);
    TSpinEdit *level = new TSpinEdit(this);
    QLineEdit *other = new QLineEdit(this);
};

namespace {

// A key as X11 hands it over: Delete, also on the keypad and with Shift or
// Ctrl, comes with the character 127.
void pressAsX11(QWidget *target, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    // The events go to the target synchronously through sendEvent, so both are handled before this
    // returns. The text travels exactly as given rather than being derived from the key.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

// Text dragged from another program and dropped at the end of the field.
void dropText(QWidget *target, const QString &text)
{
    // The mime data lives on this stack frame, which is enough because all three events are
    // delivered synchronously. The drop point is 20 px from the right edge at mid height, past the
    // end of a short value. If a QVERIFY fails, it leaves only this helper, but the test is still
    // marked failed.
    QMimeData data;
    data.setText(text);
    const QPointF at(target->width() - 20, target->height() / 2);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QVERIFY(move.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QVERIFY(drop.isAccepted());
}

} // namespace

class TestSpinEdit : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void behaviour_data();
    void behaviour();
    void valueRules_data();
    void valueRules();
    void equalBoundsDoNotClamp();
    void mouseClickIntoTextKeepsCaret();
    void arrowClickStepsOnceAndTakesFocus();
    void holdingAnArrowRepeats();
#ifdef KTB_SPINEDIT_ON_X11
    void selectionPasteStopsAtTheLimit();
#endif

private:
    // Runs one step of a scripted session on the field.
    void perform(TSpinEdit *field, const QString &step);

    // Created in init() and destroyed in cleanup(), so every test function and data row starts
    // with fresh fields.
    std::unique_ptr<Host> host_;
    // Counts calls to the beeper that init() installs, and is reset to zero there.
    int beeps_ = 0;
};

void TestSpinEdit::init()
{
    host_ = std::make_unique<Host>();
    host_->show();
#ifdef KTB_SPINEDIT_ON_X11
    // No window manager on the private server, so nothing makes the window active.
    QVERIFY(QTest::qWaitForWindowExposed(host_.get()));
#else
    // An active window is needed for keyboard focus to reach the fields. The X11 branch can only
    // wait for exposure.
    QVERIFY(QTest::qWaitForWindowActive(host_.get()));
#endif
    beeps_ = 0;
    // The beeper is set through a static function and captures this. cleanup() clears it so that
    // no later field calls into a finished test object.
    TSpinEdit::setBeeper([this] { ++beeps_; });
}

void TestSpinEdit::cleanup()
{
    TSpinEdit::setBeeper(nullptr);
    host_.reset();
}

void TestSpinEdit::perform(TSpinEdit *field, const QString &step)
{
    // A step is a name and an optional argument after the first colon. section(':', 1) keeps
    // everything after that colon, so "menu-paste:$7A" gives "$7A", and steps without a colon get
    // an empty argument.
    QLineEdit *editor = field->editor();
    const QString argument = step.section(u':', 1);
    if (step.startsWith(u"type:")) {
        // keyClicks sends one key per character, so each character is accepted or refused on its
        // own, as the "1z2" row relies on.
        QTest::keyClicks(editor, argument);
    } else if (step.startsWith(u"paste:")) {
        QGuiApplication::clipboard()->setText(argument);
        QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    } else if (step.startsWith(u"menu-paste:")) {
        // Through the field's own context menu: P is the mnemonic of its Paste.
        QGuiApplication::clipboard()->setText(argument);
        // A keyboard-reason context menu event opens the editor's own menu. QTRY_VERIFY keeps the
        // event loop running until a QMenu is the active popup, and then until it has closed after
        // P is pressed.
        QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, QPoint(5, 5),
                                    editor->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(editor, &menuEvent);
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_P);
        QTRY_VERIFY(!QApplication::activePopupWidget());
    } else if (step.startsWith(u"middle-paste:")) {
        // The primary selection is filled here, not the clipboard. The middle click lands near the
        // right end at half of the 22 px height.
        QGuiApplication::clipboard()->setText(argument, QClipboard::Selection);
        QTest::mouseClick(editor, Qt::MiddleButton, {}, QPoint(editor->width() - 20, 11));
    } else if (step.startsWith(u"drop:")) {
        dropText(editor, argument);
    } else if (step == u"paste-back") {
        // Pastes whatever the clipboard already holds, such as the text an earlier shift-del cut.
        QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    } else if (step == u"home") {
        QTest::keyClick(editor, Qt::Key_Home);
    } else if (step == u"del" || step == u"shift-del" || step == u"ctrl-del") {
        // Maps "del", "shift-del" and "ctrl-del" to no modifier, Shift and Ctrl. Each is sent with
        // the character 127, as X11 delivers it.
        const Qt::KeyboardModifiers modifiers = step == u"del"         ? Qt::NoModifier
                                                : step == u"shift-del" ? Qt::ShiftModifier
                                                                       : Qt::ControlModifier;
        pressAsX11(editor, Qt::Key_Delete, modifiers, QStringLiteral("\x7f"));
    } else if (step == u"keypad-del") {
        pressAsX11(editor, Qt::Key_Delete, Qt::KeypadModifier, QStringLiteral("\x7f"));
    } else if (step == u"clear") {
        // Ctrl+A selects all of the text and Backspace removes it, leaving the field empty.
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Backspace);
    } else if (step == u"tab") {
        // The key goes to whichever widget has focus, because earlier steps may have moved focus
        // off the editor.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    } else if (step == u"up" || step == u"down") {
        QTest::keyClick(editor, step == u"up" ? Qt::Key_Up : Qt::Key_Down);
    } else if (step == u"enter") {
        QTest::keyClick(editor, Qt::Key_Return);
    } else if (step == u"space") {
        QTest::keyClick(editor, Qt::Key_Space, Qt::NoModifier);
    } else if (step == u"arrow-up" || step == u"arrow-down") {
        QTest::mouseClick(step == u"arrow-up" ? field->upButton() : field->downButton(),
                          Qt::LeftButton);
    } else {
        // An unknown step name fails the row outright, so a typo in the table cannot pass
        // silently.
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

void TestSpinEdit::behaviour_data()
{
    QTest::addColumn<bool>("level");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("beeps");

    // The beeps column defaults to 0, so only rows that expect refused input need to give it.
    auto row = [](const char *name, bool level, const char *start, QStringList steps,
                  const char *text, int value, int beeps = 0) {
        QTest::newRow(name) << level << QString::fromLatin1(start) << steps
                            << QString::fromLatin1(text) << value << beeps;
    };
    // Leaving the field clamps out-of-range text: 5 is below 76000 and becomes 76000, and 999999
    // is above 108000 and becomes 108000. While focus stays, the text and Value() remain 5.
    row("5 then Tab clamps up", false, "100000", {"type:5", "tab"}, "76000", 76000);
    row("999999 then Tab clamps down", false, "100000", {"type:999999", "tab"}, "108000", 108000);
    row("5 reads as 5 while focused", false, "100000", {"type:5"}, "5", 5);
    // An emptied field stays empty when left, yet Value() reports the minimum. The up arrow then
    // steps from that minimum: 76000 + 10 = 76010.
    row("emptied then Tab stays empty", false, "100000", {"clear", "tab"}, "", 76000);
    row("emptied, then up arrow", false, "100000", {"clear", "tab", "arrow-up"}, "76010", 76010);
    // Stepping adds the increment to whatever is there, 100005 + 10 = 100015, without snapping to
    // a multiple of 10. At a bound the step leaves the value in place.
    row("100005 plus a step, not snapped", false, "100000", {"type:100005", "up"}, "100015",
        100015);
    row("level 120 plus a step stays", true, "120", {"up"}, "120", 120);
    row("level arrow up at 120 stays", true, "120", {"arrow-up"}, "120", 120);
    row("frequency 76000 step down stays", false, "76000", {"down"}, "76000", 76000);
    row("down arrow steps by increment", false, "100000", {"arrow-down"}, "99990", 99990);
    // MaxLength cuts both typing and pasting: only the first six characters survive, and a level
    // field takes only three.
    row("seventh character typed is not taken", false, "100000", {"type:1234567"}, "123456",
        123456);
    row("seventh character pasted is not taken", false, "100000", {"paste:7654321"}, "765432",
        765432);
    row("fourth character into level not taken", true, "115", {"type:1000"}, "100", 100);
    // Refused input beeps once per refused character. In "1z2" only z is refused, so the text
    // reads "12" with one beep.
    row("letter dropped with beep", false, "100000", {"type:a"}, "100000", 100000, 1);
    row("space dropped with beep", false, "100000", {"space"}, "100000", 100000, 1);
    row("enter dropped with beep", false, "100000", {"enter"}, "100000", 100000, 1);
    row("only refused characters beep", false, "100000", {"type:1z2"}, "12", 12, 1);
    // From Home, Delete removes the first character, 115 to 15. Ctrl+Delete removes everything up
    // to the end, and the empty field reports the minimum 88.
    row("Home then Delete", true, "115", {"home", "del"}, "15", 15);
    row("keypad Delete", true, "115", {"home", "keypad-del"}, "15", 15);
    row("Ctrl+Delete to the end", true, "115", {"home", "ctrl-del"}, "", 88);
    // The Tab entry selects "115", Shift+Delete cuts it to the clipboard, and 9 replaces the
    // selection. Pasting "115" is then cut by MaxLength 3 to "911", which is not clamped while
    // focused.
    row("Shift+Delete cuts, Ctrl+V puts back", true, "115", {"shift-del", "type:9", "paste-back"},
        "911", 911);
    row("menu paste stops at the limit", false, "100000", {"menu-paste:7654321"}, "765432", 765432);
    // Menu paste also stops at MaxLength but is not filtered. "$7A" is read as hexadecimal 122,
    // which stays unclamped above the maximum of 120 while focus remains.
    row("menu paste is not filtered", true, "115", {"menu-paste:$7A"}, "$7A", 122);
    // After clearing and typing 9, two more characters fit, so dropping "87654321" gives "987".
    row("dropped text stops at the limit", true, "115", {"clear", "type:9", "drop:87654321"}, "987",
        987);
    // "$186A0" and "x186A0" are both read as hexadecimal 100000. Text that cannot be read as a
    // number, such as "1-2" or "1.5", reports the minimum and stays as typed even after Tab.
    row("paste is not filtered", false, "100000", {"paste:$186A0"}, "$186A0", 100000);
    row("hex prefix x reads while focused", false, "100000", {"paste:x186A0"}, "x186A0", 100000);
    row("minus between digits reads as minimum", false, "100000", {"type:1-2"}, "1-2", 76000);
    row("decimal separator typed", false, "100000", {"type:1.5"}, "1.5", 76000);
    row("unreadable text stays when left", false, "100000", {"type:1.5", "tab"}, "1.5", 76000);
    // "-5" is readable, so leaving the field clamps it up to the minimum 88.
    row("negative typed then left", true, "115", {"type:-5", "tab"}, "88", 88);
}

void TestSpinEdit::behaviour()
{
    QFETCH(bool, level);
    QFETCH(QString, start);
    QFETCH(QStringList, steps);
    QFETCH(QString, text);
    QFETCH(int, value);
    QFETCH(int, beeps);

    TSpinEdit *field = level ? host_->level : host_->frequency;
    field->setValue(start.toInt());
    // Focus is moved away first, so that giving it back to the field counts as a Tab entry. That
    // entry selects the whole text, as the next check confirms.
    host_->other->setFocus(Qt::TabFocusReason);
    // Entering by Tab selects the whole text, so typing replaces it.
    field->setFocus(Qt::TabFocusReason);
    QVERIFY(field->editor()->hasFocus());
    QCOMPARE(field->editor()->selectedText(), start);

    for (const QString &step : steps)
        perform(field, step);

    QCOMPARE(field->text(), text);
    QCOMPARE(field->Value(), value);
    QCOMPARE(beeps_, beeps);
}

void TestSpinEdit::valueRules_data()
{
    QTest::addColumn<int>("set");
    QTest::addColumn<QString>("text");
    // setValue clamps to the bounds but keeps in-range values that are off the step, and it clamps
    // -1 up to 76000.
    QTest::newRow("in range unchanged, off the step") << 100005 << "100005";
    QTest::newRow("below clamps") << 50000 << "76000";
    QTest::newRow("above clamps") << 200000 << "108000";
    QTest::newRow("negative clamps") << -1 << "76000";
}

void TestSpinEdit::valueRules()
{
    QFETCH(int, set);
    QFETCH(QString, text);
    host_->frequency->setValue(set);
    QCOMPARE(host_->frequency->text(), text);
}

void TestSpinEdit::equalBoundsDoNotClamp()
{
    // Equal bounds switch the clamp off, and setting is not cut by MaxLength.
    TSpinEdit unbounded;
    unbounded.setMinValue(0);
    unbounded.setMaxValue(0);
    unbounded.setMaxLength(3);
    unbounded.setValue(-123456);
    QCOMPARE(unbounded.text(), QStringLiteral("-123456"));
}

void TestSpinEdit::mouseClickIntoTextKeepsCaret()
{
    TSpinEdit *field = host_->frequency;
    host_->other->setFocus(Qt::TabFocusReason);
    // A mouse click at (5, 11) gives focus without selecting all, unlike a Tab entry.
    QTest::mouseClick(field->editor(), Qt::LeftButton, {}, QPoint(5, 11));
    QVERIFY(field->editor()->hasFocus());
    QVERIFY(!field->editor()->hasSelectedText());
}

void TestSpinEdit::arrowClickStepsOnceAndTakesFocus()
{
    TSpinEdit *field = host_->frequency;
    host_->other->setFocus(Qt::TabFocusReason);
    // The press brings the focus, with the whole text selected; the release steps.
    QTest::mousePress(field->upButton(), Qt::LeftButton);
    QVERIFY(field->editor()->hasFocus());
    QCOMPARE(field->editor()->selectedText(), QStringLiteral("100000"));
    QCOMPARE(field->text(), QStringLiteral("100000"));
    QTest::mouseRelease(field->upButton(), Qt::LeftButton);
    QCOMPARE(field->text(), QStringLiteral("100010"));
    // After the click, focus stays in the editor and does not move to the arrow button.
    QVERIFY(!field->upButton()->hasFocus());
}

void TestSpinEdit::holdingAnArrowRepeats()
{
    TSpinEdit *field = host_->level;
    // From 90, at least two steps are expected, the step on release and at least one repeat, so
    // the check passes whether or not the repeats start at the press. The 120 maximum is far
    // enough away not to interfere.
    field->setValue(90);
    QTest::mousePress(field->upButton(), Qt::LeftButton);
    // Held well past the first repeat; only a lower bound, since timers can be late.
    QTest::qWait(900);
    QTest::mouseRelease(field->upButton(), Qt::LeftButton);
    QVERIFY2(field->Value() >= 92, qPrintable(field->text()));
}

#ifdef KTB_SPINEDIT_ON_X11

// X11's middle-click pastes the primary selection, which only a real X server
// has: this build of the suite runs on a private Xvfb.
void TestSpinEdit::selectionPasteStopsAtTheLimit()
{
    // The test is meaningful only when the clipboard has a selection mode, which this build's X
    // server provides.
    QVERIFY(QGuiApplication::clipboard()->supportsSelection());
    TSpinEdit *field = host_->frequency;
    // The text is set directly without a Tab entry, so nothing is selected. Appending "234567890"
    // is then cut by MaxLength 6 to "123456", and cutting at the limit does not beep.
    field->editor()->setText(QStringLiteral("1"));
    perform(field, QStringLiteral("middle-paste:234567890"));
    QCOMPARE(field->text(), QStringLiteral("123456"));
    QCOMPARE(beeps_, 0);
}

int main(int argc, char *argv[])
{
    // The server must be running, and DISPLAY and QT_QPA_PLATFORM set, before QApplication is
    // constructed, because the xcb platform connects then. If the server fails to start, the error
    // is printed and the suite exits with 1.
    ktb::test::Xvfb xvfb;
    if (const QString error = xvfb.start(); !error.isEmpty()) {
        qCritical("%s", qPrintable(error));
        return 1;
    }
    qputenv("DISPLAY", xvfb.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestSpinEdit test;
    return QTest::qExec(&test, argc, argv);
}

#else
// Without X11, the usual Qt Test main builds the application and runs the suite.
QTEST_MAIN(TestSpinEdit)
#endif
#include "test_spinedit.moc"
