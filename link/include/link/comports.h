#pragma once

#include <QList>
#include <QMap>
#include <QString>

namespace ktb {

// The devices written in the settings file's [Ports] section, by COM number (1 to 9),
// as the operator or an earlier run wrote them.
using PortMappings = QMap<int, QString>;

// What one COM number reaches.
struct ComPort
{
    int number = 0;
    // What an open of "COMn" opens.
    QString devicePath;
    // Shown beside "COMn" in the opened port list; empty when there is nothing to say.
    QString description;
};

// COM1 to COM9 and the devices they reach.
struct ComNumbering
{
    QList<ComPort> ports; // COM1 first
    // Numbers given in this numbering that [Ports] does not hold yet, to be
    // remembered there at the next save.
    PortMappings added;
};

// Numbers the serial devices of the system under `systemRoot` ("/" for the real one)
// given the mappings already kept in [Ports].
ComNumbering numberComPorts(const PortMappings &mapped, const QString &systemRoot);

// The device a port name ("COM3") opens; empty when the name is none of the numbered
// ports (COM0 included), so the open reports the device as not found.
QString comDevicePath(const ComNumbering &numbering, const QString &deviceName);

} // namespace ktb
