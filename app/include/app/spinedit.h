/*
 * Declares a spin edit made of a private text field and two arrow buttons. Its typing, stepping
 * and clamping all follow ktb::spin, using the limits built from the minimum, maximum, increment
 * and the field's length limit.
 */
#pragma once

#include "core/spinrules.h"

#include <QWidget>
#include <cstdint>
#include <functional>

class QLineEdit;
class QToolButton;
class SpinEditField;

// A numeric field with two arrow buttons, drawing what ktb::spin decides.
class TSpinEdit : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int MinValue READ MinValue WRITE setMinValue)
    Q_PROPERTY(int MaxValue READ MaxValue WRITE setMaxValue)
    Q_PROPERTY(int Increment READ Increment WRITE setIncrement)
    Q_PROPERTY(int MaxLength READ MaxLength WRITE setMaxLength)
    Q_PROPERTY(int Value READ Value WRITE setValue)

public:
    explicit TSpinEdit(QWidget *parent = nullptr);

    std::int32_t Value() const;
    void setValue(std::int32_t value);

    std::int32_t MinValue() const { return minValue_; }
    // These setters only store the value; the text already shown is not clamped again until a
    // step, a leave or setValue.
    void setMinValue(std::int32_t value) { minValue_ = value; }
    std::int32_t MaxValue() const { return maxValue_; }
    void setMaxValue(std::int32_t value) { maxValue_ = value; }
    std::int32_t Increment() const { return increment_; }
    void setIncrement(std::int32_t value) { increment_ = value; }
    int MaxLength() const;
    void setMaxLength(int length);

    QString text() const;
    QLineEdit *editor() const;
    QToolButton *upButton() const { return up_; }
    QToolButton *downButton() const { return down_; }

    // The sound for a refused character; replaceable so tests can hear it.
    static void setBeeper(std::function<void()> beeper);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // The field calls step on Up and Down and calls clampText when the focus leaves.
    friend class SpinEditField;

    ktb::spin::Limits limits() const;
    // One increment up (+1) or down (-1).
    void step(int direction);
    void clampText();
    // The arrows never take the focus themselves, so pressing one gives the focus to the field.
    void enterFromArrow();

    SpinEditField *field_;
    QToolButton *up_;
    QToolButton *down_;
    std::int32_t minValue_ = 0;
    std::int32_t maxValue_ = 100;
    std::int32_t increment_ = 1;
};
