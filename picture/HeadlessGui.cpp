// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/HeadlessGui.h"

#include <QGuiApplication>
#include <QString>
#include <QtGlobal>

namespace picture {

namespace {

char PROGRAM[] = "board-picture";
char PLATFORM_OPTION[] = "-platform";
char OFFSCREEN[] = "offscreen";

QtMessageHandler g_next = nullptr;

// Where XDG_RUNTIME_DIR is unset (CI, containers, SSH sessions) Qt says where it would keep
// runtime files instead. A program that only draws offscreen keeps none there, and the user of a
// board can do nothing about it: that line stays here, everything else goes on as before.
void withoutRuntimeFolderNotes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: ")) &&
        (message.contains(QLatin1String("XDG_RUNTIME_DIR")) || message.contains(QLatin1String("runtime directory"))))
        return;
    g_next(type, context, message);
}

} // namespace

HeadlessGui::HeadlessGui()
    : m_argv{PROGRAM, PLATFORM_OPTION, OFFSCREEN, nullptr}
{
    // Once per process, and kept: Qt may look for the folder again whenever it draws. A static's
    // own initialisation, not std::call_once, whose thread-local state would make every program
    // that draws link the dynamic loader itself.
    static const bool installed = [] {
        g_next = qInstallMessageHandler(withoutRuntimeFolderNotes);
        return true;
    }();
    (void)installed;
    if (!QCoreApplication::instance())
        m_application = std::make_unique<QGuiApplication>(m_argc, m_argv);
}

HeadlessGui::~HeadlessGui() = default;

bool canDraw()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace picture
