#include "link/comports.h"

#include "link/devicepath.h"

namespace ktb {

ComNumbering numberComPorts(const PortMappings &mapped, const QString & /*systemRoot*/)
{
    ComNumbering numbering;
    for (int number = 1; number <= 9; ++number) {
        const QString name = QStringLiteral("COM%1").arg(number);
        const QString path = mapped.value(number);
        numbering.ports.append({number, path.isEmpty() ? defaultDevicePath(name) : path, {}});
    }
    return numbering;
}

QString comDevicePath(const ComNumbering &numbering, const QString &deviceName)
{
    for (const ComPort &port : numbering.ports) {
        if (deviceName == QStringLiteral("COM%1").arg(port.number))
            return port.devicePath;
    }
    return {};
}

} // namespace ktb
