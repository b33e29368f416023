// SPDX-License-Identifier: GPL-3.0-or-later
#include "SwitchKeys.h"

#include <QApplication>
#include <QKeyEvent>

namespace SwitchKeyMap {

// Filters the application's events, turns number and function keys into calls of the two handlers,
// and keeps in m_held which tact switches a key holds. eventFilter() passes key events of the
// window's widgets to keyEvent(), where a result of true keeps the event from its widget. When the
// window is deactivated or hidden, releaseAll() ends what is still held.
int tactSwitchOfKey(int key)
{
    // Relies on the digit keys having consecutive codes: Key_3 gives 2 + 1 = 3.
    return key >= Qt::Key_1 && key <= Qt::Key_4 ? key - Qt::Key_1 + 1 : 0;
}

int dipSwitchOfKey(int key)
{
    return key >= Qt::Key_F1 && key <= Qt::Key_F8 ? key - Qt::Key_F1 + 1 : 0;
}

} // namespace SwitchKeyMap

using namespace SwitchKeyMap;

SwitchKeys::SwitchKeys(QWidget* window, TactHandler tact, DipHandler dip, QList<QWidget*> dipBoxes)
    : QObject(window)
    , m_window(window)
    , m_tact(std::move(tact))
    , m_dip(std::move(dip))
    , m_dipBoxes(std::move(dipBoxes))
{
    qApp->installEventFilter(this);
}

SwitchKeys::~SwitchKeys()
{
    qApp->removeEventFilter(this);
}

void SwitchKeys::releaseAll()
{
    for (int n = 1; n <= board::TACT_COUNT; ++n) {
        if (held(n)) {
            // Cleared before the handler runs, so a handler that asks held() already finds the
            // switch released.
            m_held[static_cast<size_t>(n - 1)] = false;
            m_tact(n, false);
        }
    }
}

bool SwitchKeys::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // Qt sends a key event to the QWindow as well; the cast turns that one away, so a key is
        // not handled twice.
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && m_window && widget->window() == m_window)
            return keyEvent(widget, event);
        return false;
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
        // The release of a key held now would go to another window.
        if (watched == m_window)
            releaseAll();
        return false;
    default:
        return false;
    }
}

bool SwitchKeys::keyEvent(QWidget* target, QEvent* event)
{
    auto* key = static_cast<QKeyEvent*>(event);
    const bool press = event->type() == QEvent::KeyPress;
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    if ((key->key() == Qt::Key_Space || key->key() == Qt::Key_Select) && m_dipBoxes.contains(target)) {
        key->accept();
        return true;
    }
    if (const int tact = tactSwitchOfKey(key->key())) {
        key->accept();
        // Besides repeats, `held == press` drops a release with no press on record, such as the
        // one that follows releaseAll().
        bool& held = m_held[static_cast<size_t>(tact - 1)];
        // Auto-repeat comes as release and press pairs while the key stays down.
        if (key->isAutoRepeat() || held == press)
            return true;
        held = press;
        m_tact(tact, press);
        return true;
    }
    if (const int dip = dipSwitchOfKey(key->key())) {
        key->accept();
        if (press && !key->isAutoRepeat())
            m_dip(dip);
        return true;
    }
    return false;
}
