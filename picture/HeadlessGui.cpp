#include "picture/HeadlessGui.h"

#include <QGuiApplication>

namespace picture {

namespace {

char PROGRAM[] = "board-picture";
char PLATFORM_OPTION[] = "-platform";
char OFFSCREEN[] = "offscreen";

} // namespace

HeadlessGui::HeadlessGui()
    : m_argv{PROGRAM, PLATFORM_OPTION, OFFSCREEN, nullptr}
{
    if (!QCoreApplication::instance())
        m_application = std::make_unique<QGuiApplication>(m_argc, m_argv);
}

HeadlessGui::~HeadlessGui() = default;

bool canDraw()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace picture
