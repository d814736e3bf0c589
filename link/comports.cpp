#include "link/comports.h"

#include "core/comnumbers.h"
#include "link/consoles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace ktb {
namespace {

QString underRoot(const QString &systemRoot, const QString &path)
{
    return QDir::cleanPath(systemRoot + u'/' + path);
}

// Every name in `dir` that matches, broken links included: a link whose target
// vanished is still a name the system shows.
// The entries of `dir` whose names start with `prefix`, by name. Matched here rather
// than with QDir's name filters, which compile a regular expression each: the
// scan runs at every start, and the expression library would be paged in for it.
QFileInfoList entriesOf(const QString &dir, QStringView prefix)
{
    const QDir folder(dir);
    QFileInfoList entries;
    for (const QString &name :
         folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        if (name.startsWith(prefix))
            entries << QFileInfo(folder, name);
    }
    return entries;
}

// "ttyUSB10" after "ttyUSB9": the kernel numbers its devices, so do we.
int trailingNumber(const QString &name)
{
    qsizetype start = name.size();
    while (start > 0 && name.at(start - 1).isDigit())
        --start;
    return start < name.size() ? QStringView(name).mid(start).toInt() : -1;
}

// Where one link level leads; the path itself when it is no link.
QString oneLevel(const QString &path)
{
    const QFileInfo info(path);
    return info.isSymLink() ? QDir::cleanPath(info.symLinkTarget()) : QDir::cleanPath(path);
}

// The kernel's name for what `path` reaches: "ttyUSB0", "pts/3".
QString kernelNameOf(const QString &path)
{
    const QString node = oneLevel(path);
    static const QString dev = QStringLiteral("/dev/");
    if (node.startsWith(dev))
        return node.mid(dev.size());
    return QFileInfo(node).fileName();
}

bool sameDevice(const QString &mappedPath, const SerialDevice &device)
{
    const QString mapped = QDir::cleanPath(mappedPath);
    if (mapped == device.path || mapped == oneLevel(device.path))
        return true;
    // A hand mapping may name the node or another link to it.
    const QString canonical = QFileInfo(mapped).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(device.path).canonicalFilePath();
}

QString describe(const SerialDevice &device)
{
    if (device.kind == SerialDevice::Kind::OnBoard)
        return QStringLiteral("on-board (%1)").arg(device.kernelName);
    if (device.adapterName.isEmpty())
        return device.kernelName;
    return QStringLiteral("%1 (%2)").arg(device.adapterName, device.kernelName);
}

// What a [Ports] mapping reaches, for the opened list: the device found there, or
// what the path itself tells.
QString describeMapping(const QString &path, const QList<SerialDevice> &devices)
{
    for (const SerialDevice &device : devices) {
        if (sameDevice(path, device))
            return describe(device);
    }
    const QFileInfo info(path);
    const QString adapter = info.dir().dirName() == QLatin1String("by-id")
                                ? adapterNameFromById(info.fileName())
                                : QString();
    // A remembered adapter that is unplugged keeps its number; say so rather
    // than leave the operator guessing why it does not answer.
    if (!info.exists())
        return adapter.isEmpty() ? QString() : adapter + QStringLiteral(" (unplugged)");
    const QString kernelName = kernelNameOf(path);
    return adapter.isEmpty() ? kernelName : QStringLiteral("%1 (%2)").arg(adapter, kernelName);
}

bool isSerialNumber(const QString &part)
{
    bool digit = false;
    for (const QChar c : part) {
        if (c.isDigit())
            digit = true;
        else if (!(c.isLetter() && c.unicode() < 0x80))
            return false;
    }
    return digit;
}

// Where "-if00" or "-if00-port0" begins at the end of a by-id name (its length when
// there is none): the interface and port that udev appends to tell a multi-port
// adapter's ports apart.
qsizetype withoutInterfaceSuffix(QStringView name)
{
    const auto isDecimal = [](QChar c) { return c >= u'0' && c <= u'9'; };
    const auto isHex = [&](QChar c) {
        return isDecimal(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    qsizetype end = name.size();
    qsizetype digits = end;
    while (digits > 0 && isDecimal(name.at(digits - 1)))
        --digits;
    if (digits < end && name.first(digits).endsWith(u"-port"))
        end = digits - 5;
    const qsizetype interface = name.first(end).lastIndexOf(u"-if");
    const QStringView number = name.first(end).sliced(interface < 0 ? end : interface + 3);
    if (interface >= 0 && !number.isEmpty() && std::all_of(number.begin(), number.end(), isHex))
        return interface;
    return name.size();
}

PortPaths toPaths(const PortMappings &mappings)
{
    PortPaths paths;
    for (auto it = mappings.cbegin(); it != mappings.cend(); ++it)
        paths.emplace(it.key(), QFile::encodeName(it.value()).toStdString());
    return paths;
}

PortAssignment assign(const PortMappings &mapped, const PortMappings &given,
                      const QList<SerialDevice> &devices)
{
    std::vector<FoundPort> found;
    for (const SerialDevice &device : devices) {
        const bool onBoard = device.kind == SerialDevice::Kind::OnBoard;
        found.push_back(
            {QFile::encodeName(device.path).toStdString(), onBoard ? device.onBoardIndex + 1 : 0});
    }
    return assignComNumbers(toPaths(mapped), toPaths(given), found,
                            [&devices](const std::string &path, std::size_t index) {
                                return sameDevice(QFile::decodeName(path.c_str()),
                                                  devices[qsizetype(index)]);
                            });
}

// What an open of COMn uses: the assigned device, else the board's own port of that
// number, so the open fails as it always did, naming that device.
QString pathOf(const PortAssignment &assignment, int number, const QString &systemRoot)
{
    const std::string &path = assignment.paths[std::size_t(number - 1)];
    if (!path.empty())
        return QFile::decodeName(path.c_str());
    return underRoot(systemRoot, QStringLiteral("dev/ttyS%1").arg(number - 1));
}

} // namespace

QString adapterNameFromById(const QString &linkName)
{
    QString name = linkName;
    if (name.startsWith(QLatin1String("usb-")))
        name.remove(0, 4);
    name.truncate(withoutInterfaceSuffix(name));
    // Vendor_Model_Serial, spaces as underscores; the serial number is one word of
    // letters and digits (some adapters have none, then the model ends the name).
    QStringList parts = name.split(u'_', Qt::SkipEmptyParts);
    if (parts.size() >= 2 && isSerialNumber(parts.last()))
        parts.removeLast();
    const QString adapter = parts.join(u' ');
    return adapter.isEmpty() ? linkName : adapter;
}

QList<SerialDevice> findSerialDevices(const QString &systemRoot)
{
    QList<SerialDevice> devices;
    QStringList claimed; // nodes reached through a by-id link, as paths and canonical paths

    for (const QFileInfo &link :
         entriesOf(underRoot(systemRoot, QStringLiteral("dev/serial/by-id")), {})) {
        if (!link.isSymLink())
            continue;
        SerialDevice device;
        device.path = QDir::cleanPath(link.absoluteFilePath());
        const QString node = oneLevel(device.path);
        device.kernelName = kernelNameOf(device.path);
        device.adapterName = adapterNameFromById(link.fileName());
        claimed << node;
        const QString canonical = link.canonicalFilePath();
        if (!canonical.isEmpty())
            claimed << canonical;
        devices << device;
    }

    for (const QString &prefix : {QStringLiteral("ttyUSB"), QStringLiteral("ttyACM")}) {
        QFileInfoList nodes = entriesOf(underRoot(systemRoot, QStringLiteral("dev")), prefix);
        std::stable_sort(nodes.begin(), nodes.end(), [](const QFileInfo &a, const QFileInfo &b) {
            return trailingNumber(a.fileName()) < trailingNumber(b.fileName());
        });
        for (const QFileInfo &node : nodes) {
            const QString path = QDir::cleanPath(node.absoluteFilePath());
            const QString canonical = node.canonicalFilePath();
            if (claimed.contains(path) || (!canonical.isEmpty() && claimed.contains(canonical)))
                continue;
            SerialDevice device;
            device.path = path;
            device.kernelName = node.fileName();
            devices << device;
        }
    }

    // The kernel makes ttyS nodes whether or not a UART is there; its type tells
    // (0 is PORT_UNKNOWN).
    const QString ttyClass = underRoot(systemRoot, QStringLiteral("sys/class/tty"));
    QFileInfoList ports = entriesOf(ttyClass, u"ttyS");
    std::stable_sort(ports.begin(), ports.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return trailingNumber(a.fileName()) < trailingNumber(b.fileName());
    });
    for (const QFileInfo &port : ports) {
        const QString name = port.fileName();
        const int index = trailingNumber(name);
        if (index < 0 || name != QStringLiteral("ttyS%1").arg(index))
            continue;
        QFile type(ttyClass + u'/' + name + QStringLiteral("/type"));
        if (!type.open(QIODevice::ReadOnly))
            continue;
        const QByteArray value = type.readAll().trimmed();
        if (value.isEmpty() || value == "0")
            continue;
        SerialDevice device;
        device.kind = SerialDevice::Kind::OnBoard;
        device.path = underRoot(systemRoot, QStringLiteral("dev/") + name);
        device.kernelName = name;
        device.onBoardIndex = index;
        devices << device;
    }
    return devices;
}

ComNumbering numberComPorts(const PortMappings &mapped, const QString &systemRoot)
{
    return numberComPorts(mapped, {}, findSerialDevices(systemRoot), systemRoot);
}

ComNumbering numberComPorts(const PortMappings &mapped, const PortMappings &given,
                            const QList<SerialDevice> &devices, const QString &systemRoot)
{
    const PortAssignment assignment = assign(mapped, given, devices);
    ComNumbering numbering;
    numbering.devices = devices;
    for (auto it = assignment.added.cbegin(); it != assignment.added.cend(); ++it)
        numbering.added.insert(it->first, QFile::decodeName(it->second.c_str()));

    // Whatever the number reaches, the console is named as such: a send to it is
    // refused, and the list says why before the operator tries.
    const QList<ConsoleDevice> consoles =
        readConsoles(underRoot(systemRoot, QString::fromLatin1(systemConsolesFile)));
    for (int number = 1; number <= portCount; ++number) {
        ComPort port;
        port.number = number;
        port.devicePath = pathOf(assignment, number, systemRoot);
        if (!assignment.paths[std::size_t(number - 1)].empty())
            port.description = describeMapping(port.devicePath, devices);
        const QString console = consoleAt(port.devicePath, consoles);
        if (!console.isEmpty())
            port.description = QStringLiteral("console (%1)").arg(console);
        numbering.ports.append(port);
    }
    return numbering;
}

QString comDevicePath(const QString &deviceName, const PortMappings &mapped,
                      const PortMappings &given, const QList<SerialDevice> &devices,
                      const QString &systemRoot)
{
    const int number = comNumber(deviceName.toStdString());
    return number == 0 ? QString() : pathOf(assign(mapped, given, devices), number, systemRoot);
}

QString comDevicePath(const QString &deviceName, const PortMappings &mapped,
                      const QString &systemRoot)
{
    return comDevicePath(deviceName, mapped, {}, findSerialDevices(systemRoot), systemRoot);
}

PortMappings portMappings(const std::map<int, std::string> &fromSettings)
{
    PortMappings mappings;
    for (const auto &[number, path] : fromSettings)
        mappings.insert(number, QFile::decodeName(path.c_str()));
    return mappings;
}

std::map<int, std::string> settingsPorts(const PortMappings &mappings)
{
    std::map<int, std::string> paths;
    for (auto it = mappings.cbegin(); it != mappings.cend(); ++it)
        paths.emplace(it.key(), QFile::encodeName(it.value()).toStdString());
    return paths;
}

} // namespace ktb
