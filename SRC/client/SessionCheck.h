// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether a session still relays both ways while its simulation answers: a reconnection that
// failed after a checkpoint, restore or restart leaves the session without a connection, a mailbox
// may not have come back, and a simulation that counted the bridge as gone during a network
// outage has dropped its output mailbox or unregistered it. None of that shows to the simulation
// watch.

#include <string>
#include <vector>

namespace vlmExtApps {
class ExtAppsClient;
class MailBoxClient;
} // namespace vlmExtApps

namespace sessioncheck {

// Whether the simulation lists every one of `outputs` among its mailboxes (one remote call). A
// simulation need not list its clients' mailboxes: asked once they are created, this tells whether
// the list can show one missing.
bool listsAll(vlmExtApps::ExtAppsClient &session, const std::vector<std::string> &outputs);

// What the simulation showed right after set-up, and so what its later answers can prove missing.
struct Listed
{
    bool outputs = false;      // every output mailbox was in its mailbox list
    bool registration = false; // the session's client class was among its registered clients
};
// Asked once the session is set up (two remote calls).
Listed listedAtSetUp(vlmExtApps::ExtAppsClient &session, const std::vector<std::string> &outputs);

// Empty while the session relays; otherwise what is missing, in words for the user. Asks whether
// the session's connection and each input handle answer (a question that times out counts as an
// answer), and, as far as `listed` allows, whether the session is still registered for step
// notifications and every one of `outputs` is listed; an empty list and a failed question prove
// nothing. Remote calls: one per handle and three more.
std::string whatIsMissing(vlmExtApps::ExtAppsClient &session, const std::vector<vlmExtApps::MailBoxClient *> &inputs,
                          const std::vector<std::string> &outputs, const Listed &listed);

} // namespace sessioncheck
