#pragma once

#include <QComboBox>
#include <functional>

// The port list: closed, it shows the COM name alone; opened, each entry also
// shows what it reaches ("FTDI FT232R USB UART (ttyUSB0)", "on-board (ttyS0)"),
// and the opened list is as wide as its longest entry needs, wider than the
// control if it must.
class TPortList : public QComboBox
{
    Q_OBJECT

public:
    // Where an entry keeps what it reaches.
    static constexpr int DescriptionRole = Qt::UserRole + 1;

    explicit TPortList(QWidget *parent = nullptr);

    // Run just before the list opens, so what it shows is found afresh.
    std::function<void()> OnDropDown;

    // What entry `index` reaches, shown beside its name when the list is open;
    // the device path is the entry's tooltip there.
    void setDescription(int index, const QString &description, const QString &devicePath);
    QString description(int index) const;

    // The width the opened list needs to show every entry whole.
    int popupWidthHint() const;

    void showPopup() override;
};
