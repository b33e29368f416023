// SPDX-License-Identifier: GPL-3.0-or-later
#include "SRC/client/SessionCheck.h"

#include "extapps/ExtAppsClient.h"
#include "extapps/MailBoxClient.h"

#include <algorithm>

namespace sessioncheck {

namespace {

// The first of `outputs` that the list lacks; empty when none.
std::string firstMissing(const std::vector<std::string> &listed, const std::vector<std::string> &outputs)
{
    // The order of `outputs` decides which name is returned when several are missing.
    for (const std::string &name : outputs)
        if (std::find(listed.begin(), listed.end(), name) == listed.end())
            return name;
    return std::string();
}

} // namespace

bool listsAll(vlmExtApps::ExtAppsClient &session, const std::vector<std::string> &outputs)
{
    std::vector<std::string> listed;
    // The count is tested first: without any listed mailbox the answer is false, even if `outputs`
    // were empty.
    return session.collectMailBoxes(listed) > 0 && firstMissing(listed, outputs).empty();
}

Listed listedAtSetUp(vlmExtApps::ExtAppsClient &session, const std::vector<std::string> &outputs)
{
    Listed listed;
    listed.outputs = listsAll(session, outputs);
    // Compared with true here and with false in whatIsMissing, so a result equal to neither proves
    // nothing in either place.
    listed.registration = session.isClientClassRegistered() == true;
    return listed;
}

std::string whatIsMissing(vlmExtApps::ExtAppsClient &session, const std::vector<vlmExtApps::MailBoxClient *> &inputs,
                          const std::vector<std::string> &outputs, const Listed &listed)
{
    // The checks stop at the first finding, and a dead session is named before its handles are
    // asked.
    if (!session.isAlive())
        return "no session";
    // Null entries are skipped, not reported as missing.
    for (vlmExtApps::MailBoxClient *input : inputs)
        if (input && !input->isConnected())
            return input->getName() + " not connected";
    // Only a change counts: a session that was not seen registered at set-up is never reported for
    // it.
    if (listed.registration && session.isClientClassRegistered() == false)
        return "not registered";
    // If the list lacked an output at set-up, its absence now shows nothing, and the remote call
    // below is spared.
    if (!listed.outputs)
        return std::string();
    std::vector<std::string> mailBoxes;
    if (session.collectMailBoxes(mailBoxes) == 0)
        return std::string();
    const std::string missing = firstMissing(mailBoxes, outputs);
    // The result reads like "HARDWARE.FGPIO_2.DigitalOut gone".
    return missing.empty() ? std::string() : missing + " gone";
}

} // namespace sessioncheck
