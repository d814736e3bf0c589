#pragma once

#include "core/seriallink.h"
#include "posix/uniquefd.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

class QSocketNotifier;

namespace ktb {
// Where the lock files of serial ports are looked for and created: /run/lock, then
// /var/lock.
QStringList defaultLockFolders();
// Whether a character device of this major number is the terminal side of a
// pseudo-terminal (/dev/pts/N, or an old-style /dev/ttyp0).
bool isPseudoTerminalSlave(unsigned deviceMajor);
} // namespace ktb

// The serial link: one port, opened on demand, written on the calling thread,
// and watched on the UI thread so that received bytes are announced only while
// that thread handles its events (never inside a write or a pause).
class TVaComm : public QObject, public ktb::SerialLink
{
    Q_OBJECT

public:
    // Maps a port name ("COM3") to a device path; an empty path means no such device.
    using DevicePathResolver = std::function<QString(const QString &deviceName)>;

    explicit TVaComm(QObject *parent = nullptr);
    ~TVaComm() override;

    int PortNum() const { return portNum_; }
    void setPortNum(int portNum);
    QString DeviceName() const { return deviceName_; }
    void setDeviceName(const QString &pattern) { deviceName_ = pattern; }
    // Asked at every Open; the default is ktb::defaultDevicePath.
    void setDevicePathResolver(DevicePathResolver resolver);
    // The port's name, DeviceName with the number.
    std::string PortName() const override;
    // The device path that the last Open resolved the port name to, whether or not
    // the open succeeded; empty when the name maps to no device.
    std::string DevicePath() const override { return devicePath_.toStdString(); }
    // Where lock files are looked for and ours created; ktb::defaultLockFolders()
    // unless set.
    QStringList LockFolders() const { return lockFolders_; }
    void setLockFolders(const QStringList &folders) { lockFolders_ = folders; }
    // Where the system's consoles are listed, read at every Open; a device listed
    // there is never opened. /proc/consoles unless set.
    QString ConsolesFile() const { return consolesFile_; }
    void setConsolesFile(const QString &path) { consolesFile_ = path; }

    // How long a write waits for the line to take its bytes (Buffers.WriteTimeout).
    std::chrono::milliseconds WriteTimeout() const { return writeTimeout_; }
    void setWriteTimeout(std::chrono::milliseconds timeout) { writeTimeout_ = timeout; }

    void Open() override;
    // True when every byte went out within the write time-out.
    bool WriteBytes(QByteArrayView data);
    // Writes as WriteBytes does and returns how many bytes the line took: fewer
    // than asked when it gave up, and then possibly part of them.
    std::size_t WriteCounted(std::span<const std::uint8_t> data) override;
    QByteArray ReadWaiting();
    int WaitingCount();
    void Close() override;
    bool Active() const { return fd_ >= 0; }

    // Runs OnRxChar for every byte received so far, as notifications would, until
    // nothing is left waiting: a queue refilled from the driver while it is read
    // is read again, within a bound so that a peer that never stops sending
    // cannot hold the caller. Failures take the notification's path.
    void DeliverWaiting() override;

    // Run on the UI thread with the number of bytes waiting (at least 1) after bytes
    // arrived. A failure it raises is announced by errorOccurred.
    std::function<void(QObject *sender, int count)> OnRxChar;

signals:
    // A failure inside a receive notification, where no caller is there to catch it.
    void errorOccurred(const QString &message);

private:
    // Runs OnRxChar once for what is waiting; false when nothing was.
    bool deliverOnce();
    void notify();

    int portNum_ = 0;
    QString deviceName_ = QStringLiteral("COM%d");
    DevicePathResolver resolver_;
    QString devicePath_;
    QStringList lockFolders_ = ktb::defaultLockFolders();
    std::chrono::milliseconds writeTimeout_{1000};
    QString consolesFile_;
    int fd_ = -1;
    // What we set while the port is open, to undo that and no more: the marks we
    // set, and the line settings it had before ours.
    struct HeldMarks;
    std::unique_ptr<HeldMarks> held_;
    ktb::UniqueFd epollFd_;
    QSocketNotifier *notifier_ = nullptr;
};
