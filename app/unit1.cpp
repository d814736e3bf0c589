#include "app/unit1.h"

#include "app/application.h"
#include "app/errorreport.h"
#include "app/memotext.h"
#include "app/windowstyle.h"
#include "core/hextext.h"
#include "core/messages.h"
#include "core/ranges.h"
#include "link/consoles.h"
#include "link/failurecause.h"
#include "link/pause.h"
#include "link/stopsignals.h"
#include "link/vacomm.h"
#include "settings/choices.h"
#include "settings/inifile.h"
#include "settings/location.h"
#include "settings/portsection.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTime>

TForm1 *Form1 = nullptr;
std::string ProgramDir;

TForm1::TForm1(QWidget *parent, const QString &systemRoot)
    : QWidget(parent), VaComm1(std::make_unique<TVaComm>()),
      systemRoot_(QFile::encodeName(QDir::cleanPath(systemRoot)).toStdString())
{
    Form1 = this;

    setFont(ktb::windowFont());
    setupUi(this);
    // The fields' ranges and the lists' entries are the core's, which ktbsend
    // checks its options against: the layout places the controls, nothing more.
    for (const auto &[field, range] :
         {std::pair{SpinEdit1, ktb::frequencyRange}, std::pair{SpinEdit2, ktb::levelRange}}) {
        field->setMinValue(range.minValue);
        field->setMaxValue(range.maxValue);
        field->setIncrement(range.increment);
        field->setMaxLength(range.maxLength);
    }
    for (const std::string_view name : ktb::preemphasisNames)
        ComboBox1->addItem(QString::fromUtf8(name.data(), qsizetype(name.size())));
    for (const std::string_view name : ktb::portNames)
        ComboBox2->addItem(QString::fromUtf8(name.data(), qsizetype(name.size())));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(233, 186);
    Image1->adjustSize();
    Memo1->setFocusPolicy(Qt::StrongFocus);
    Memo1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // A long reply grows one paragraph of the box, read by read.
    ktb::prepareForAppends(Memo1);

    VaComm1->setDeviceName("COM%d");
    // The consoles of the system whose devices the list shows.
    VaComm1->setConsolesFile(
        QFile::encodeName(
            QDir::cleanPath(systemRoot + u'/' + QLatin1String(ktb::systemConsolesFile)))
            .toStdString());
    // [Ports] is read afresh at every open, so an edited section takes effect at
    // the next "Send Now"; the devices are those the last scan found, so a send
    // opens what the list showed. The rule is ktbsend's, so the two agree.
    VaComm1->setDevicePathResolver([this](const std::string &deviceName) {
        return ktb::comDevicePath(deviceName,
                                  ktb::readPortMappings(ktb::settingsLocation(ProgramDir)),
                                  portsToAdd_, numbering_.devices, systemRoot_);
    });
    // Each opening of the list looks for devices again, so an adapter plugged in
    // meanwhile is there; never during a send, whose port must stay what it was.
    ComboBox2->OnDropDown = [this] {
        ktb::runGuarded([this] {
            if (!sending_)
                numberPorts();
        });
    };

    connect(BitBtn1, &QPushButton::clicked, this,
            [this] { ktb::runGuarded([this] { BitBtn1Click(BitBtn1); }); });
    VaComm1->OnRxChar = [this](int count) { VaComm1RxChar(count); };
    VaComm1->OnError = [](const std::string &message) {
        ktb::reportFailure(QString::fromStdString(message));
    };
    // The link's arrivals, on this thread: its notifications run only while the
    // window handles events (in the send sequence's drain, never inside a write or
    // a pause), and the link says when to watch and when not.
    auto *arrivals = new QSocketNotifier(QSocketNotifier::Read, this);
    arrivals->setEnabled(false);
    VaComm1->OnWatch = [arrivals](int descriptor) {
        if (descriptor < 0) {
            arrivals->setEnabled(false);
            return;
        }
        arrivals->setSocket(descriptor);
        arrivals->setEnabled(true);
    };
    connect(arrivals, &QSocketNotifier::activated, this, [this] { VaComm1->notify(); });

    // Focus starts in the frequency field when the window is first activated.
    SpinEdit1->setFocus();

    ktb::runGuarded([this] { FormCreate(this); });
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::closeEvent(QCloseEvent *event)
{
    TCloseAction action = TCloseAction::caHide;
    bool saved = false;
    ktb::runGuarded([&] {
        try {
            FormClose(this, action);
        } catch (const EIniFileException &refused) {
            // The box says only which file; the terminal also hears why, in the
            // system's words where it has them.
            QTextStream(stderr) << QCoreApplication::applicationName() << ": cannot save "
                                << QFile::decodeName(refused.fileName().c_str()) << ": "
                                << QString::fromStdString(refused.cause()) << Qt::endl;
            throw;
        }
        saved = true;
    });
    // A failed save keeps the window open, so nothing the operator chose is lost.
    if (saved && action != TCloseAction::caNone)
        event->accept();
    else
        event->ignore();
}

namespace {

// An index outside the list leaves no entry selected rather than a stale one.
void selectEntry(QComboBox *list, int index)
{
    list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

// The window answers nothing until the send is over; the cursor says so, and
// comes back on every way out of the handler.
class BusyCursor
{
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

} // namespace

void TForm1::numberPorts()
{
    numbering_ = ktb::numberComPorts(ktb::readPortMappings(ktb::settingsLocation(ProgramDir)),
                                     portsToAdd_, ktb::findSerialDevices(systemRoot_), systemRoot_);
    portsToAdd_ = numbering_.added;
    for (const ktb::ComPort &port : numbering_.ports) {
        if (port.number - 1 < ComboBox2->count())
            ComboBox2->setDescription(port.number - 1, QFile::decodeName(port.description.c_str()),
                                      QFile::decodeName(port.devicePath.c_str()));
    }
}

// "Send Now": the window's values go to the module as two passes of four
// command frames, each followed by a 100 ms pause.
void TForm1::BitBtn1Click(QObject * /*Sender*/)
{
    // A press handled in this sequence's own event drain would start a second
    // sequence on the open port; while this one runs the button says nothing.
    const QSignalBlocker noNestedSequence(BitBtn1);
    const QScopedValueRollback sending(sending_, true);
    const BusyCursor busy;

    Memo1->clear();
    Memo1->setToolTip(QString());
    received_ = 0;
    VaComm1->setPortNum(ComboBox2->currentIndex() + 1);
    const ktb::SendValues values{SpinEdit1->Value(), SpinEdit2->Value(), ComboBox1->currentIndex()};

    ktb::SendOutcome outcome;
    {
        // A termination signal meanwhile ends the program, once the port is closed.
        const ktb::StopSignalsDuringSend stopSignals;
        outcome = ktb::runSendSequence(*VaComm1, values, ktb::realTimeServices(ktb::drainEvents));
    }
    if (!outcome.sent) {
        ktb::appendLine(Memo1, QString::fromUtf8(ktb::sendFailedLine));
        const QString cause =
            QString::fromStdString(ktb::failureCause(outcome, ktb::causeFacts(outcome)));
        Memo1->setToolTip(cause);
        QTextStream(stderr) << QCoreApplication::applicationName() << ": " << cause << Qt::endl;
    } else {
        // A write the line took nothing of is no failure here, but the summary
        // tells how much went out.
        const QTime now = QTime::currentTime();
        const QString summary = QString::fromStdString(ktb::sendSummary(
            values, outcome, std::size_t(received_), {now.hour(), now.minute(), now.second()}));
        Memo1->setToolTip(summary);
        QTextStream(stderr) << QCoreApplication::applicationName() << ": " << summary << Qt::endl;
    }
}

// The module's replies, shown as they arrive.
void TForm1::VaComm1RxChar(int /*Count*/)
{
    // Count was taken when the notification was dispatched; the read takes
    // whatever is waiting now, which includes anything that came since.
    const std::string received = VaComm1->ReadWaiting();
    received_ += received.size();
    if (!received.empty())
        ktb::appendText(Memo1, QString::fromLatin1(ktb::hexText(received)));
}

// The operator's five choices: loaded into the window when it is created,
// saved from it when it closes.
void TForm1::FormCreate(QObject * /*Sender*/)
{
    ProgramDir = ktb::programDirectory();
    const ktb::Choices choices =
        ktb::loadChoices(TIniFile(ktb::settingsLocation(ProgramDir).readPath));
    SpinEdit1->setValue(choices.frequency);
    SpinEdit2->setValue(choices.level);
    selectEntry(ComboBox1, choices.preemphasisIndex);
    selectEntry(ComboBox2, choices.portIndex);
    CheckBox1->setChecked(choices.send);
    numberPorts();

    if (CheckBox1->isChecked())
        BitBtn1Click(this);
}

void TForm1::FormClose(QObject * /*Sender*/, TCloseAction & /*Action*/)
{
    TIniFile ini(ktb::prepareWritePath(ktb::settingsLocation(ProgramDir)));
    // Each value is taken as the control holds it now: a number typed out of
    // range is stored as typed and clamped by the field at the next start.
    // Numbers given to adapters are remembered, so each keeps its own.
    ktb::saveChoices(ini,
                     {SpinEdit1->Value(), SpinEdit2->Value(), ComboBox1->currentIndex(),
                      ComboBox2->currentIndex(), CheckBox1->isChecked()},
                     portsToAdd_);
}
