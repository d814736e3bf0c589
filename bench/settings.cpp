// One load (the five keys of [General] read) and one save (the five written) of a
// realistic settings file, as the window makes them, against QSettings doing the
// same on the same file.
//
// Prints one line per figure: a label, then the time of each iteration in
// microseconds. The file lives beside this executable, on the disk the program's
// own settings file would be on, since a save syncs it to that disk.

#include "settings/choices.h"
#include "settings/inifile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>
#include <vector>

namespace {

// A save syncs the file and its folder to disk, which takes milliseconds to tens
// of them; a load is one read. Enough of each for a
// stable median in a few seconds.
constexpr int loads = 200;
constexpr int saves = 25;

const char realisticFile[] = "[General]\r\n"
                             "Frequency=100000\r\n"
                             "Level=115\r\n"
                             "Preemphasis=0\r\n"
                             "PortNum=0\r\n"
                             "Send=0\r\n"
                             "\r\n"
                             "[Ports]\r\n"
                             "; the adapter on the bench\r\n"
                             "COM1=/dev/serial/by-id/usb-bench-adapter-if00-port0\r\n";

const char *const keys[] = {"Frequency", "Level", "Preemphasis", "PortNum", "Send"};

template <typename Body> qint64 timed(Body &body, int iteration)
{
    QElapsedTimer timer;
    timer.start();
    body(iteration);
    return timer.nsecsElapsed();
}

void print(const char *label, const std::vector<qint64> &samples)
{
    std::printf("%s", label);
    for (qint64 ns : samples)
        std::printf(" %.3f", ns / 1000.0);
    std::printf("\n");
}

// Both sides run in every iteration, taking turns at going first, so that a busy
// moment of the machine touches both alike; sample i of one pairs with sample i
// of the other.
template <typename Ours, typename Theirs>
void compare(const char *ourLabel, const char *theirLabel, int iterations, Ours ours, Theirs theirs)
{
    std::vector<qint64> mine, others;
    for (int i = 0; i < iterations; ++i) {
        if (i % 2 == 0) {
            mine.push_back(timed(ours, i));
            others.push_back(timed(theirs, i));
        } else {
            others.push_back(timed(theirs, i));
            mine.push_back(timed(ours, i));
        }
    }
    print(ourLabel, mine);
    print(theirLabel, others);
}

bool writeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(realisticFile) == qint64(sizeof realisticFile - 1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(QCoreApplication::applicationDirPath() + "/settings-XXXXXX");
    const QString path = dir.filePath("ktbctl.ini");
    const QString qtPath = dir.filePath("qsettings.ini");
    if (!dir.isValid() || !writeFile(path) || !writeFile(qtPath)) {
        std::fprintf(stderr, "bench_settings: cannot write a settings file beside the program\n");
        return 1;
    }

    std::int32_t sink = 0;
    compare(
        "tinifile_load_us", "qsettings_load_us", loads,
        [&](int) {
            const ktb::Choices choices = ktb::loadChoices(TIniFile(path.toStdString()));
            sink += choices.frequency + choices.level + choices.preemphasisIndex +
                    choices.portIndex + int(choices.send);
        },
        [&](int) {
            const QSettings ini(qtPath, QSettings::IniFormat);
            for (const char *key : keys)
                sink += ini.value(QStringLiteral("General/") + key).toInt();
        });
    compare(
        "tinifile_save_us", "qsettings_save_us", saves,
        [&](int i) {
            ktb::saveChoices(TIniFile(path.toStdString()), {i, i, i, i, i % 2 != 0});
        },
        [&](int i) {
            QSettings ini(qtPath, QSettings::IniFormat);
            for (const char *key : keys)
                ini.setValue(QStringLiteral("General/") + key, i);
            ini.sync();
        });

    // What was read must have been read, or the loads could be dropped as unused.
    if (ktb::loadChoices(TIniFile(path.toStdString())).level != saves - 1 || sink < 0) {
        std::fprintf(stderr, "bench_settings: the saved values did not read back\n");
        return 1;
    }
    return 0;
}
