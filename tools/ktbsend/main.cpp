// ktbsend: what the window's "Send Now" does, from a script or a service, with no
// display. See ktb::sendUsageText().

#include "core/hextext.h"
#include "core/messages.h"
#include "core/sendoptions.h"
#include "link/comports.h"
#include "link/failurecause.h"
#include "link/pause.h"
#include "link/stopsignals.h"
#include "link/vacomm.h"
#include "settings/choices.h"
#include "settings/inifile.h"
#include "settings/location.h"
#include "settings/portsection.h"
#include "settingsfile.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTime>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

using namespace ktbsend;

constexpr int exitSent = 0;
constexpr int exitLinkFailure = 1;
constexpr int exitUsage = 2;

// Flushed at once: a script or the journal reads replies as they come.
void writeOut(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

void writeErrorLine(const QString &text)
{
    std::fputs((QStringLiteral("ktbsend: ") + text + u'\n').toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

int usageError(const QString &error)
{
    writeErrorLine(error + QStringLiteral(" (see ktbsend --help)"));
    return exitUsage;
}

// [Ports] as the link takes it; the settings keep paths as bytes.
ktb::PortMappings portMappings(const ktb::SettingsLocation &location)
{
    return ktb::portMappings(ktb::readPortMappings(location));
}

int list(const ktb::SettingsLocation &location)
{
    const ktb::ComNumbering numbering =
        ktb::numberComPorts(portMappings(location), QStringLiteral("/"));
    QString text;
    for (const ktb::ComPort &port : numbering.ports) {
        text += QStringLiteral("COM%1\t%2").arg(port.number).arg(port.devicePath);
        if (!port.description.isEmpty())
            text += u'\t' + port.description;
        text += u'\n';
    }
    writeOut(text);
    return exitSent;
}

int send(const ktb::SendPlan &plan, const ktb::SettingsLocation &location, int waitMs)
{
    const ktb::SendValues values{plan.frequencyKHz, plan.levelDBuV, plan.preemphasisIndex};
    TVaComm link;
    if (!plan.port.devicePath.empty()) {
        // The path itself is the port's name, so every message names what was opened.
        const QString devicePath = QFile::decodeName(plan.port.devicePath.c_str());
        link.setDeviceName(devicePath);
        link.setDevicePathResolver([devicePath](const QString &) { return devicePath; });
    } else {
        link.setDeviceName(QStringLiteral("COM%d"));
        link.setPortNum(plan.port.comNumber);
        // As the window: [Ports] is read when the port is opened.
        link.setDevicePathResolver([&location](const QString &name) {
            return ktb::comDevicePath(name, portMappings(location), QStringLiteral("/"));
        });
    }

    qsizetype received = 0;
    link.OnRxChar = [&link, &received](QObject *, int) {
        const QByteArray replies = link.ReadWaiting();
        if (replies.isEmpty())
            return;
        writeOut(QString::fromLatin1(
            ktb::hexText(std::string_view(replies.constData(), std::size_t(replies.size())))));
        received += replies.size();
    };
    QObject::connect(&link, &TVaComm::errorOccurred, &link,
                     [](const QString &message) { writeErrorLine(message); });

    // The sequence lets events through once, after the last pause and before it
    // reads what is left and closes: the place to keep listening for late replies.
    bool waited = false;
    const auto drain = [waitMs, &waited] {
        QCoreApplication::processEvents();
        if (waitMs <= 0 || waited)
            return;
        waited = true;
        QEventLoop loop;
        QTimer::singleShot(waitMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        // A service being stopped must not wait out a long --wait: the signal only
        // notes itself, so it is looked for now and then.
        QTimer stopCheck;
        QObject::connect(&stopCheck, &QTimer::timeout, &loop, [&loop] {
            if (ktb::StopSignalsDuringSend::requested())
                loop.quit();
        });
        stopCheck.start(ktb::framePause);
        loop.exec();
    };
    ktb::SendOutcome outcome;
    {
        // A termination signal meanwhile ends the program, once the port is closed.
        const ktb::StopSignalsDuringSend stopSignals;
        outcome = ktb::runSendSequence(link, values, ktb::realTimeServices(drain));
    }
    // The replies are one line of text, as in the window's response box.
    if (received > 0)
        writeOut(QStringLiteral("\n"));
    if (!outcome.sent) {
        writeErrorLine(
            QString::fromStdString(ktb::failureCause(outcome, ktb::causeFacts(outcome))));
        return exitLinkFailure;
    }
    const QTime now = QTime::currentTime();
    writeErrorLine(QString::fromStdString(ktb::sendSummary(
        values, outcome, std::size_t(received), {now.hour(), now.minute(), now.second()})));
    // A script must not take a send the line took only part of for done.
    return outcome.complete() ? exitSent : exitLinkFailure;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The arguments as the bytes they are: a path is passed on unchanged.
    const ktb::SendOptions options = ktb::parseSendOptions({argv + std::min(argc, 1), argv + argc});

    switch (options.action) {
    case ktb::SendAction::Help:
        writeOut(QString::fromStdString(ktb::sendUsageText()));
        return exitSent;
    case ktb::SendAction::Version:
        writeOut(QString::fromStdString(ktb::sendVersionText(KTBCTL_VERSION)));
        return exitSent;
    case ktb::SendAction::UsageError:
        return usageError(QString::fromLocal8Bit(options.error));
    default:
        break;
    }

    // Only ever read: the window owns the file and is the one that writes it.
    ktb::SettingsLocation location;
    if (options.settingsFile.empty()) {
        location = ktb::settingsLocation(ktb::programDirectory());
    } else {
        // A name mistyped in a service file must not quietly send the defaults, nor
        // a FIFO hold a boot service up for ever.
        const std::string &file = options.settingsFile;
        if (const QString error = settingsFileError(file); !error.isEmpty())
            return usageError(error);
        location = {file, file, {file}};
    }

    if (options.action == ktb::SendAction::List)
        return list(location);

    const ktb::Choices choices = ktb::loadChoices(TIniFile(location.readPath));
    const ktb::SendPlan plan =
        ktb::withOptions(ktb::windowPlan(choices.frequency, choices.level, choices.preemphasisIndex,
                                         choices.portIndex),
                         options);
    if (options.action == ktb::SendAction::DryRun) {
        std::string lines;
        for (const std::string &line : ktb::frameLines(plan, ktb::sendPasses))
            lines += line + '\n';
        writeOut(QString::fromStdString(lines));
        return exitSent;
    }
    return send(plan, location, options.waitMs);
}
