// Lines per second that the panel handles (parse, indicators, log) from a child that floods it
// with port lines, with the event loop's largest delay measured at the same time, and resident
// memory after the first 10,000 lines and at the end.
//   panel_throughput [LINES]     (default 1,000,000; offscreen unless QT_QPA_PLATFORM says otherwise)
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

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

} // namespace

int main(int argc, char** argv)
{
    const long lines = argc > 1 ? std::atol(argv[1]) : 1000000L;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qputenv("BOARDPANEL_RELAY", PORT_FLOOD_PATH);
    qputenv("PORT_FLOOD_LINES", QByteArray::number(static_cast<qlonglong>(lines)));

    // Both views on: the log and the status boxes are laid out and painted as a user would see them.
    TForm1 form;
    form.show();
    const QByteArray views = qgetenv("PANEL_BENCH_VIEWS"); // "none", "log", "status"; both by default
    if (views != "none" && views != "status")
        form.N1->trigger();
    if (views != "none" && views != "log")
        form.FGPIO1->trigger();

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
    std::printf("lines handled        %llu of %ld\n", static_cast<unsigned long long>(handled), lines);
    std::printf("time                 %.2f s\n", seconds);
    std::printf("lines per second     %.0f   (target >= 50000)\n", rate);
    std::printf("largest loop delay   %lld ms (target <= 50)\n", static_cast<long long>(maxGap));
    std::printf("resident memory      %.1f MiB after %lld lines, %.1f MiB at the end: %+.1f MiB (target within 10)\n",
                rssEarly, static_cast<long long>(earlyAt), rssEnd, rssEnd - rssEarly);
    const bool ok = handled >= static_cast<quint64>(lines) && rate >= 50000 && maxGap <= 50 && rssEnd - rssEarly <= 10;
    std::printf("%s\n", ok ? "all targets met" : "TARGET MISSED");
    return ok ? 0 : 1;
}
