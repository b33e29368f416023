// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "extapps/RemoteMessageHandler.h"

namespace vlmExtApps {
class Message;
}

// Output handler of one port: prints every data word of a port message delivered into the port's
// output mailbox as "P:$xxxxxxxx" and flushes, so the panel sees each value at once.
template <int Port>
class DigitalOutHandler : public vlmExtApps::RemoteMessageHandler
{
    static_assert(Port >= 0 && Port <= 4, "the board has five fast GPIO ports");

public:
    // Withdrawn before this part is gone, so no delivery can reach a half-destroyed handler.
    ~DigitalOutHandler() override { withdraw(); }
    // Runs on a broker thread. A message that runs short or holds another entry type throws after
    // the lines already written; the server bridge turns that into an error code.
    void handleMessage(vlmExtApps::Message &message) override;
};

using DigitalOutHandler0 = DigitalOutHandler<0>;
using DigitalOutHandler1 = DigitalOutHandler<1>;
using DigitalOutHandler2 = DigitalOutHandler<2>;
using DigitalOutHandler3 = DigitalOutHandler<3>;
using DigitalOutHandler4 = DigitalOutHandler<4>;

extern template class DigitalOutHandler<0>;
extern template class DigitalOutHandler<1>;
extern template class DigitalOutHandler<2>;
extern template class DigitalOutHandler<3>;
extern template class DigitalOutHandler<4>;
