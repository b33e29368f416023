// Makes the README's picture of the panel: both views on, fed by the fake bridge with a few port
// lines so that the LED, the digits and the OUTPUT boxes show values.
//   panel_screenshot OUTPUT.png
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#include "panel/DosCommand.h"
#include "panel/KVRARM1.h"

// Feeds the panel from a fake bridge, clicks it into the wanted state and saves a grab of the form
// as the picture named on the command line. The play file and the environment come first, then the
// form. Returns 2 for a wrong call and 1 when the play file or the picture cannot be written.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: panel_screenshot OUTPUT.png\n");
        return 2;
    }
    // Has to come before QApplication, which picks its platform when it is built. A platform set
    // by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(TForm1::CAPTION);

    // Declared before the form, so the folder is removed only after the form is destroyed.
    QTemporaryDir dir;
    const QString play = dir.filePath(QStringLiteral("play.txt"));
    QFile file(play);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write("Waiting for simulation to get ready....\n"
               "0:$ffffff3f\n1:$fffbffff\n2:$000000a4\n3:$00000019\n4:$ffffff5a\n"
               "IN:0:$ffffff1f\n0:$ffffff1f\nIN:0:$ffffff3f\n0:$ffffff3f\n"
               "IN:4:$ffffff7f\n4:$ffffff7f\n");
    file.close();
    qputenv("BOARDPANEL_RELAY", FAKE_RELAY_PATH);
    qputenv("FAKE_RELAY_MODE", "play");
    qputenv("FAKE_RELAY_PLAY", play.toLocal8Bit());
    qputenv("FAKE_RELAY_FILE", dir.filePath(QStringLiteral("stdin.txt")).toLocal8Bit());

    TForm1 form;
    form.show();
    form.N1->trigger();
    form.FGPIO1->trigger();
    form.DipBoxes[0]->click();
    form.DipBoxes[2]->click();
    QElapsedTimer timer;
    timer.start();
    // The play file has 12 lines: the waiting text, five port values and six echo lines. After 5
    // seconds the picture is taken with whatever has arrived.
    while (form.handledLines() < 12 && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const bool saved = form.grab().save(QString::fromLocal8Bit(argv[1]));
    form.close();
    return saved ? 0 : 1;
}
