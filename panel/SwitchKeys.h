// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The switches from the keyboard: keys 1 to 4 hold tact switches "1" to "4" for as long as the key
// is held, F1 to F8 toggle DIP switches 1 to 8. The key's own auto-repeat sends nothing, and a key
// still held when the window loses the keyboard is let go, so no switch stays pressed behind the
// user's back. Keys with Ctrl, Alt or Meta are left alone. Space does not toggle a DIP switch that
// has the focus: the switches answer the left mouse button and these keys only.
//
// An application-wide event filter, so the keys act whichever control of the window has the
// focus. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>

#include "board/Wiring.h"

namespace SwitchKeyMap {

// The tact switch (1..4) a key holds, 0 for none.
int tactSwitchOfKey(int key);
// The DIP switch (1..8) a key toggles, 0 for none.
int dipSwitchOfKey(int key);

} // namespace SwitchKeyMap

class SwitchKeys : public QObject {
    Q_OBJECT
public:
    using TactHandler = std::function<void(int number, bool pressed)>;
    using DipHandler = std::function<void(int number)>;

    // `window`: the keys act while one of its widgets gets them. `dipBoxes`: the DIP switch
    // controls, which get no Space.
    SwitchKeys(QWidget* window, TactHandler tact, DipHandler dip, QList<QWidget*> dipBoxes);
    ~SwitchKeys() override;

    bool held(int tactNumber) const { return m_held[static_cast<size_t>(tactNumber - 1)]; }
    // Lets go of every tact switch still held by a key.
    void releaseAll();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool keyEvent(QWidget* target, QEvent* event);

    QPointer<QWidget> m_window;
    TactHandler m_tact;
    DipHandler m_dip;
    QList<QWidget*> m_dipBoxes;
    std::array<bool, board::TACT_COUNT> m_held{};
};
