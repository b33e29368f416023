// SPDX-License-Identifier: GPL-3.0-or-later
// Lines per second that the panel handles (parse, indicators, log) from a child that floods it
// with port lines, with the event loop's largest delay measured at the same time, and resident
// memory after the first 10,000 lines and at the end.
//   panel_throughput [LINES]     (default 1,000,000; offscreen unless QT_QPA_PLATFORM says otherwise)
// PANEL_BENCH_TRACE=1 records a VCD trace of the run (into a temporary folder) at the same time.
// PANEL_BENCH_STATE_EVERY=N makes the child announce a lost and a new connection after every N
// port lines; the time from the connection line's writing to the caption showing it is reported.
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "panel/DosCommand.h"
#include "panel/KVRARM1.h"

namespace {

double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

} // namespace

int main(int argc, char** argv)
{
    const long lines = argc > 1 ? std::atol(argv[1]) : 1000000L;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qputenv("BOARDPANEL_RELAY", PORT_FLOOD_PATH);
    qputenv("PORT_FLOOD_LINES", QByteArray::number(static_cast<qlonglong>(lines)));
    const QByteArray stateEvery = qgetenv("PANEL_BENCH_STATE_EVERY");
    if (!stateEvery.isEmpty())
        qputenv("PORT_FLOOD_STATE_EVERY", stateEvery);

    // Both views on: the log and the status boxes are laid out and painted as a user would see them.
    TForm1 form;
    form.show();
    const QByteArray views = qgetenv("PANEL_BENCH_VIEWS"); // "none", "log", "status"; both by default
    if (views != "none" && views != "status")
        form.N1->trigger();
    if (views != "none" && views != "log")
        form.FGPIO1->trigger();
    QTemporaryDir traceFolder;
    const bool tracing = qgetenv("PANEL_BENCH_TRACE") == "1";
    if (tracing) {
        QString error;
        if (!form.startTrace(traceFolder.filePath(QStringLiteral("bench.vcd")), &error)) {
            std::fprintf(stderr, "cannot record the trace: %s\n", qPrintable(error));
            return 1;
        }
    }
    // Every connection line names its time of writing in the host field: latency to the caption.
    std::vector<double> stateLatencies;
    QObject::connect(&form, &QWidget::windowTitleChanged, [&] {
        const QString host = form.connection().simulationHost();
        if (form.connection().connected() && host.startsWith(QLatin1Char('t')))
            stateLatencies.push_back((monotonicNs() - host.mid(1).toLongLong()) / 1e6);
    });

    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    qint64 maxGap = 0;
    double rssEarly = -1;
    qint64 earlyAt = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        maxGap = std::max(maxGap, now - lastTick);
        lastTick = now;
        if (rssEarly < 0 && form.handledLines() >= 10000) {
            rssEarly = residentMiB();
            earlyAt = static_cast<qint64>(form.handledLines());
        }
        if (form.handledLines() >= static_cast<quint64>(lines))
            app.quit();
    });
    QObject::connect(form.bridgeRunner(), &TDosCommand::childEnded, &app, [&] { QTimer::singleShot(20, &app, &QApplication::quit); });
    ticker.start();
    app.exec();
    const double seconds = clock.elapsed() / 1000.0;
    const double rssEnd = residentMiB();
    const quint64 handled = form.handledLines();
    form.close();

    const double rate = handled / seconds;
    qint64 traceBytes = 0;
    if (tracing) {
        QString error;
        if (!form.stopTrace(&error))
            std::fprintf(stderr, "trace: %s\n", qPrintable(error));
        traceBytes = QFileInfo(traceFolder.filePath(QStringLiteral("bench.vcd"))).size();
    }
    std::printf("lines handled        %llu of %ld\n", static_cast<unsigned long long>(handled), lines);
    std::printf("time                 %.2f s\n", seconds);
    std::printf("lines per second     %.0f   (target >= 50000)\n", rate);
    std::printf("largest loop delay   %lld ms (target <= 50)\n", static_cast<long long>(maxGap));
    std::printf("resident memory      %.1f MiB after %lld lines, %.1f MiB at the end: %+.1f MiB (target within 10)\n",
                rssEarly, static_cast<long long>(earlyAt), rssEnd, rssEnd - rssEarly);
    if (tracing)
        std::printf("trace recorded       %.1f MiB\n", traceBytes / (1024.0 * 1024.0));
    double worstState = 0;
    if (!stateLatencies.empty()) {
        std::sort(stateLatencies.begin(), stateLatencies.end());
        worstState = stateLatencies.back();
        std::printf("state shown after    median %.2f ms, largest %.2f ms over %zu changes (target <= 100)\n",
                    stateLatencies[stateLatencies.size() / 2], worstState, stateLatencies.size());
    }
    const bool ok = handled >= static_cast<quint64>(lines) && rate >= 50000 && maxGap <= 50 && rssEnd - rssEarly <= 10
                    && worstState <= 100;
    std::printf("%s\n", ok ? "all targets met" : "TARGET MISSED");
    return ok ? 0 : 1;
}
