// The time to show a burst of reply bytes, from the first byte written at the
// far end of the line until every byte is in the response box, laid out and
// painted: through the program's own receive handler, on a pseudo-terminal, with
// the event loop running as it does in the program. Beside it the ideal, the
// same text inserted at once into a stock QPlainTextEdit of the same make, and
// the way the box was filled before: one insert per read into the stock box.
//
//   bench_response ROUNDS
//
// Prints one line per figure: a label, then one value per round. In each round
// the three ways take turns at going first. The window reads the settings file
// beside this executable, so there must be none there: the defaults are
// harmless (nothing is sent at creation).

#include "app/application.h"
#include "app/unit1.h"
#include "hexof.h"
#include "link/vacomm.h"
#include "ptypair.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The most a Linux terminal queue holds, and so the most one read returns.
constexpr int queueBytes = 4095;
// The stock box needs seconds for 256 KiB one read at a time; a few rounds of it
// show its growth well enough.
constexpr int stockRoundsAtLargest = 3;
constexpr int largest = 256 * 1024;

QByteArray reply(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + 3);
    return bytes;
}

// Whether the box's layout covers all of its text, as it does once the text is
// on show; a layout that is still due covers less.
bool laidOut(QPlainTextEdit *box)
{
    const QTextBlock last = box->document()->lastBlock();
    const QTextLayout *layout = last.layout();
    if (last.length() <= 1)
        return true;
    if (layout == nullptr || layout->lineCount() == 0)
        return false;
    const QTextLine line = layout->lineAt(layout->lineCount() - 1);
    return line.textStart() + line.textLength() >= last.length() - 1;
}

// Runs events until `done`, waking at least every 50 ms; false after 120 s.
bool runEventsUntil(const std::function<bool()> &done)
{
    QTimer wake;
    wake.start(50);
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 120000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Writes the burst to the far end from a thread of its own, as a module would;
// gives up when told to, so that a display that never finishes cannot leave it
// waiting for room in the line forever.
class Sender
{
public:
    Sender(int master, const QByteArray &bytes)
        : thread_([this, master, bytes] { sent_ = send(master, bytes); })
    {}

    // True when every byte was written.
    bool finish()
    {
        stop_ = true;
        thread_.join();
        return sent_;
    }

private:
    bool send(int master, const QByteArray &bytes)
    {
        qsizetype at = 0;
        while (at < bytes.size() && !stop_) {
            const ssize_t n = ::write(master, bytes.constData() + at, size_t(bytes.size() - at));
            if (n > 0) {
                at += n;
            } else if (n < 0 && errno == EAGAIN) {
                pollfd room{master, POLLOUT, 0};
                ::poll(&room, 1, 50);
            } else if (!(n < 0 && errno == EINTR)) {
                return false;
            }
        }
        return at == bytes.size();
    }

    std::atomic<bool> stop_ = false;
    bool sent_ = false;
    std::thread thread_;
};

void empty(QPlainTextEdit *box)
{
    box->clear();
    ktb::drainEvents();
    runEventsUntil([box] { return laidOut(box); });
}

// The program's path; returns nanoseconds, or -1 when not every byte was shown.
qint64 programRun(ktb::test::PtyPair &pty, const QByteArray &bytes)
{
    QPlainTextEdit *memo = Form1->Memo1;
    empty(memo);
    const int shownWhenDone = 3 * int(bytes.size()) + 1;
    QElapsedTimer timer;
    timer.start();
    Sender sender(pty.masterFd(), bytes);
    const bool shown = runEventsUntil([memo, shownWhenDone] {
        return memo->document()->characterCount() >= shownWhenDone && laidOut(memo);
    });
    memo->viewport()->repaint();
    const qint64 ns = timer.nsecsElapsed();
    const bool written = sender.finish();
    if (!shown || !written || memo->toPlainText() != hexOf(bytes))
        return -1;
    return ns;
}

// The ideal: the whole text inserted at once into the stock box.
qint64 idealRun(QPlainTextEdit &box, const QByteArray &bytes)
{
    empty(&box);
    QElapsedTimer timer;
    timer.start();
    QTextCursor end(box.document());
    end.movePosition(QTextCursor::End);
    end.insertText(hexOf(bytes));
    box.viewport()->repaint();
    const qint64 ns = timer.nsecsElapsed();
    return box.toPlainText() == hexOf(bytes) ? ns : -1;
}

// Before: the stock box, one insert at its end per read, events run between reads.
qint64 stockRun(QPlainTextEdit &box, const QByteArray &bytes)
{
    empty(&box);
    QElapsedTimer timer;
    timer.start();
    for (qsizetype at = 0; at < bytes.size(); at += queueBytes) {
        QTextCursor end(box.document());
        end.movePosition(QTextCursor::End);
        end.insertText(hexOf(bytes.mid(at, queueBytes)));
        ktb::drainEvents();
    }
    box.viewport()->repaint();
    const qint64 ns = timer.nsecsElapsed();
    return box.toPlainText() == hexOf(bytes) ? ns : -1;
}

void print(const std::string &label, const std::vector<double> &values)
{
    std::printf("%s", label.c_str());
    for (double value : values)
        std::printf(" %.1f", value);
    std::printf("\n");
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ktb::setUpApplication(app, QCoreApplication::applicationFilePath());
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 0;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: bench_response ROUNDS\n");
        return 2;
    }
    if (QFileInfo::exists(QCoreApplication::applicationDirPath() + "/ktbctl.ini")) {
        std::fprintf(stderr, "bench_response: remove the ktbctl.ini beside this program first\n");
        return 1;
    }

    TForm1 window;
    ktb::showCentred(window);
    window.activateWindow();
    // A box with focus also answers the input method's questions about the
    // cursor after every change: the dearer case.
    window.Memo1->setFocus();
    ktb::drainEvents();
    if (QApplication::focusWidget() != window.Memo1)
        std::fprintf(stderr, "bench_response: the response box did not take the focus\n");
    ktb::test::PtyPair pty;
    if (!pty.isValid()) {
        std::fprintf(stderr, "bench_response: no pseudo-terminal pair\n");
        return 1;
    }
    const std::string slave = QFile::encodeName(pty.slavePath()).toStdString();
    window.VaComm1->setDevicePathResolver([slave](const std::string &) { return slave; });
    window.VaComm1->setPortNum(1);
    int reads = 0;
    const auto handler = window.VaComm1->OnRxChar;
    window.VaComm1->OnRxChar = [&reads, handler](int count) {
        ++reads;
        handler(count);
    };
    try {
        window.VaComm1->Open();
    } catch (const EVaCommError &failure) {
        std::fprintf(stderr, "bench_response: %s\n", failure.what());
        return 1;
    }

    // A box of the same make as the window's, with Qt's own layout.
    QPlainTextEdit stock;
    stock.setFont(window.Memo1->font());
    stock.setWordWrapMode(window.Memo1->wordWrapMode());
    stock.setLineWrapMode(window.Memo1->lineWrapMode());
    stock.setVerticalScrollBarPolicy(window.Memo1->verticalScrollBarPolicy());
    stock.setHorizontalScrollBarPolicy(window.Memo1->horizontalScrollBarPolicy());
    stock.setReadOnly(true);
    stock.resize(window.Memo1->size());
    stock.show();
    ktb::drainEvents();

    const std::vector<int> sizes = {1024, 16 * 1024, 64 * 1024, largest};
    std::map<std::string, std::vector<double>> figures;
    // Round 0 warms caches and is not counted.
    for (int round = 0; round <= rounds; ++round) {
        for (int size : sizes) {
            const QByteArray bytes = reply(size);
            const std::string kib = std::to_string(size / 1024);
            const bool withStock = size < largest || round <= stockRoundsAtLargest;
            std::vector<std::function<bool()>> ways = {
                [&] {
                    reads = 0;
                    const qint64 ns = programRun(pty, bytes);
                    if (round > 0) {
                        figures["program_" + kib + "_us"].push_back(ns / 1000.0);
                        figures["program_" + kib + "_reads"].push_back(reads);
                    }
                    return ns >= 0;
                },
                [&] {
                    const qint64 ns = idealRun(stock, bytes);
                    if (round > 0)
                        figures["ideal_" + kib + "_us"].push_back(ns / 1000.0);
                    return ns >= 0;
                },
                [&] {
                    if (!withStock)
                        return true;
                    const qint64 ns = stockRun(stock, bytes);
                    if (round > 0)
                        figures["stock_" + kib + "_us"].push_back(ns / 1000.0);
                    return ns >= 0;
                },
            };
            std::rotate(ways.begin(), ways.begin() + round % int(ways.size()), ways.end());
            for (const auto &way : ways) {
                if (!way()) {
                    std::fprintf(stderr, "bench_response: %d bytes were not all shown\n", size);
                    return 1;
                }
            }
        }
    }
    window.VaComm1->Close();
    for (const auto &[label, values] : figures)
        print(label, values);
    return 0;
}
