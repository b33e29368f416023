// SPDX-License-Identifier: GPL-3.0-or-later
#include "extapps/RemoteCommandProcessor.h"

#include "extapps/ExtAppsClient.h"

namespace vlmExtApps {

// Apart from the rest of the processor so that a program without a session need not link one.
bool RemoteCommandProcessor::addCommand(const CommandDefinition &command)
{
    if (!m_client)
        return false;
    return m_client->addCommandToProcessor(m_name, command.commandName, command.commandNumber1,
                                           command.commandNumber2, command.commandText1, command.commandText2);
}

} // namespace vlmExtApps
