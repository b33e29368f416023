// BoardPanel: the front panel of the simulated evaluation board.
// The bridge program PinRelay is started from the panel's own folder, else from PATH;
// BOARDPANEL_RELAY=/path/to/program names another program instead (tests, other installs).
#include <QApplication>

#include "KVRARM1.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("BoardPanel"));
    QApplication::setApplicationDisplayName(TForm1::CAPTION);
    TForm1 form;
    form.show();
    return application.exec();
}
