#include "app/spinedit.h"

#include "core/spinrules.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QToolButton>
#include <algorithm>
#include <limits>

namespace {

std::function<void()> &beeper()
{
    static std::function<void()> beep = [] { QApplication::beep(); };
    return beep;
}

bool isAcceptedCharacter(QChar c)
{
    const QString separator = QLocale().decimalPoint();
    return ktb::spin::acceptsTyped(c.unicode(),
                                   separator.isEmpty() ? 0 : separator.front().unicode());
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

bool leavesTheWindowControls(Qt::FocusReason reason)
{
    // Switching to another program or opening a menu is not leaving the field.
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

} // namespace

// The text part of the spin edit. Its length limit applies to typing and
// pasting only, so it is kept here rather than in QLineEdit, whose limit would
// also cut a value that is set.
class SpinEditField : public QLineEdit
{
public:
    explicit SpinEditField(TSpinEdit *owner) : QLineEdit(owner), owner_(owner) {}

    int maxLength = 0;

protected:
    bool event(QEvent *event) override
    {
        // The field holds the focus, so it is what a screen reader announces:
        // it goes by the name given to the whole control.
        if (event->type() == QEvent::Polish && accessibleName().isEmpty())
            setAccessibleName(owner_->accessibleName());
        return QLineEdit::event(event);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
            owner_->step(event->key() == Qt::Key_Up ? 1 : -1);
            return;
        }
        if (event->matches(QKeySequence::Paste)) {
            pasteWithinLimit(QClipboard::Clipboard);
            return;
        }
        // Delete is an editing key, not a character, though X11 hands it over
        // with the character 127 (keypad Delete and Shift+Delete too).
        if (event->key() == Qt::Key_Delete) {
            QLineEdit::keyPressEvent(event);
            return;
        }
        const QString typed = event->text();
        // With Ctrl held a key is a shortcut (select all, copy, undo), not a character.
        const bool shortcut = event->modifiers() & Qt::ControlModifier;
        if (!shortcut && !typed.isEmpty() &&
            !std::all_of(typed.begin(), typed.end(), isAcceptedCharacter)) {
            beeper()();
            return;
        }
        if (!shortcut && !typed.isEmpty() && typed.front().unicode() >= 32 && room() < typed.size())
            return;
        QLineEdit::keyPressEvent(event);
    }

    void contextMenuEvent(QContextMenuEvent *event) override
    {
        QMenu *menu = createStandardContextMenu();
        if (QAction *paste = pasteAction(*menu)) {
            paste->disconnect();
            connect(paste, &QAction::triggered, this,
                    [this] { pasteWithinLimit(QClipboard::Clipboard); });
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // X11's middle-click pastes the selection at the caret the press placed.
        if (event->button() == Qt::MiddleButton &&
            QGuiApplication::clipboard()->supportsSelection()) {
            if (!isReadOnly()) {
                deselect();
                pasteWithinLimit(QClipboard::Selection);
            }
            event->accept();
            return;
        }
        QLineEdit::mouseReleaseEvent(event);
    }

    void dropEvent(QDropEvent *event) override
    {
        // A drop goes in at the drop point without replacing the selection (a
        // drag out of this field copies), so the room is what the text leaves.
        // Qt's own drop does the placing and selecting, given the text cut to fit.
        const QString dropped = event->mimeData()->text();
        if (dropped.isNull() || isReadOnly() || maxLength <= 0) {
            QLineEdit::dropEvent(event);
            return;
        }
        QMimeData fitting;
        fitting.setText(dropped.left(std::max<qsizetype>(0, maxLength - text().size())));
        QDropEvent within(event->position(), event->possibleActions(), &fitting, event->buttons(),
                          event->modifiers());
        within.setDropAction(event->dropAction());
        QLineEdit::dropEvent(&within);
        event->setDropAction(within.dropAction());
        event->setAccepted(within.isAccepted());
    }

    void focusInEvent(QFocusEvent *event) override
    {
        QLineEdit::focusInEvent(event);
        // Only a click into the text keeps the caret where the click put it.
        if (event->reason() != Qt::MouseFocusReason && event->reason() != Qt::PopupFocusReason)
            selectAll();
    }

    void focusOutEvent(QFocusEvent *event) override
    {
        QLineEdit::focusOutEvent(event);
        if (leavesTheWindowControls(event->reason()))
            owner_->clampText();
    }

private:
    qsizetype room() const
    {
        const std::size_t left = ktb::spin::room(std::size_t(text().size()),
                                                 std::size_t(selectedText().size()), maxLength);
        return qsizetype(std::min<std::size_t>(left, std::numeric_limits<qsizetype>::max()));
    }

    // Qt 6.5 names the menu's actions; 6.4 does not, so its Paste is also
    // known by its caption, which Qt translates in QLineEdit's context.
    static QAction *pasteAction(const QMenu &menu)
    {
        if (auto *named = menu.findChild<QAction *>(QStringLiteral("edit-paste")))
            return named;
        const QString caption = QLineEdit::tr("&Paste");
        for (QAction *action : menu.actions()) {
            if (action->text().section(u'\t', 0, 0) == caption)
                return action;
        }
        return nullptr;
    }

    // Pasting is not filtered by the typing rule, but it stops at the limit.
    void pasteWithinLimit(QClipboard::Mode mode)
    {
        if (isReadOnly())
            return;
        QString pasted = QGuiApplication::clipboard()->text(mode);
        pasted.truncate(std::max<qsizetype>(0, std::min(room(), pasted.size())));
        insert(pasted);
    }

    TSpinEdit *owner_;
};

TSpinEdit::TSpinEdit(QWidget *parent)
    : QWidget(parent), field_(new SpinEditField(this)), up_(new QToolButton(this)),
      down_(new QToolButton(this))
{
    // Tab reaches the field through this widget; a click on an arrow must not
    // count as a click into the text, so the arrows bring the focus themselves.
    // Qt hands a policy on to the focus proxy, so the field's own comes last.
    setFocusPolicy(Qt::TabFocus);
    setFocusProxy(field_);
    field_->setFocusPolicy(Qt::StrongFocus);
    for (QToolButton *arrow : {up_, down_}) {
        arrow->setFocusPolicy(Qt::NoFocus);
        arrow->setAutoRepeat(true);
        arrow->setAutoRepeatDelay(int(ktb::spin::repeatDelay.count()));
        arrow->setAutoRepeatInterval(int(ktb::spin::repeatInterval.count()));
        arrow->setIconSize(QSize(5, 3));
        connect(arrow, &QToolButton::pressed, this, &TSpinEdit::enterFromArrow);
    }
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    connect(up_, &QToolButton::clicked, this, [this] { step(1); });
    connect(down_, &QToolButton::clicked, this, [this] { step(-1); });
}

std::int32_t TSpinEdit::Value() const
{
    return ktb::spin::valueOf(utf8(field_->text()), limits());
}

void TSpinEdit::setValue(std::int32_t value)
{
    field_->setText(QString::fromStdString(ktb::spin::textFor(value, limits())));
}

int TSpinEdit::MaxLength() const
{
    return field_->maxLength;
}

void TSpinEdit::setMaxLength(int length)
{
    field_->maxLength = length;
}

QString TSpinEdit::text() const
{
    return field_->text();
}

QLineEdit *TSpinEdit::editor() const
{
    return field_;
}

void TSpinEdit::setBeeper(std::function<void()> beep)
{
    beeper() = beep ? std::move(beep) : [] { QApplication::beep(); };
}

void TSpinEdit::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The arrows sit inside the field's frame, on its right, like one control.
    constexpr int frame = 2;
    constexpr int arrowWidth = 15;
    const int inner = height() - 2 * frame;
    const int upper = inner / 2;
    field_->setGeometry(rect());
    field_->setTextMargins(0, 0, arrowWidth, 0);
    up_->setGeometry(width() - frame - arrowWidth, frame, arrowWidth, upper);
    down_->setGeometry(width() - frame - arrowWidth, frame + upper, arrowWidth, inner - upper);
}

ktb::spin::Limits TSpinEdit::limits() const
{
    return {minValue_, maxValue_, increment_, field_->maxLength};
}

void TSpinEdit::step(int direction)
{
    field_->setText(
        QString::fromStdString(ktb::spin::steppedText(utf8(field_->text()), direction, limits())));
}

void TSpinEdit::clampText()
{
    if (const auto clamped = ktb::spin::textOnLeaving(utf8(field_->text()), limits()))
        field_->setText(QString::fromStdString(*clamped));
}

void TSpinEdit::enterFromArrow()
{
    if (!field_->hasFocus())
        field_->setFocus(Qt::OtherFocusReason);
}
