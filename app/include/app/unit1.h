#pragma once

#include "link/comports.h"
#include "ui_unit1.h"

#include <QString>
#include <QWidget>
#include <cstddef>
#include <memory>
#include <string>

class TVaComm;

// What closing the window does once the close handler has run.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// The program's one window. Its controls come from the layout (unit1.ui) under
// the names they carry there; its four handlers hold all of the program's logic.
class TForm1 : public QWidget, public Ui::TForm1
{
    Q_OBJECT

public:
    const std::unique_ptr<TVaComm> VaComm1;

    // `systemRoot` is where the serial devices are looked for: the system's own
    // "/" except in tests, which give a tree of their own.
    explicit TForm1(QWidget *parent = nullptr, const QString &systemRoot = QStringLiteral("/"));
    ~TForm1() override;

    void BitBtn1Click(QObject *Sender);
    void VaComm1RxChar(int Count);
    void FormCreate(QObject *Sender);
    void FormClose(QObject *Sender, TCloseAction &Action);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Numbers the serial devices afresh and shows in the port list what each
    // number reaches.
    void numberPorts();

    // As bytes, as the link takes it.
    std::string systemRoot_;
    ktb::ComNumbering numbering_;
    // Numbers given to adapters in this run, remembered in [Ports] at the close.
    ktb::PortPaths portsToAdd_;
    bool sending_ = false;
    // What the send under way received, for its summary.
    std::size_t received_ = 0;
};

// The one window; set as soon as its construction begins, so that the create
// handler can already reach it.
extern TForm1 *Form1;

// The directory of the running program with its trailing '/', found once when
// the window is created and kept for the save at closing.
extern std::string ProgramDir;
