// SPDX-License-Identifier: GPL-3.0-or-later
#include "SRC/client/DigitalOutHandlers.h"

#include "SRC/client/PortLines.h"
#include "SRC/client/StandardOutput.h"
#include "extapps/Message.h"

#include <cstdio>

template <int Port>
void DigitalOutHandler<Port>::handleMessage(vlmExtApps::Message &message)
{
    unsigned int byteCount = 0;
    message >> byteCount;
    for (unsigned int i = 0; i < byteCount / 4; ++i) {
        unsigned int word = 0;
        message >> word;
        // One call per line keeps lines whole between threads, and the line its own.
        pinrelay::writeLines(pinrelay::outputLine(Port, word));
    }
}

template class DigitalOutHandler<0>;
template class DigitalOutHandler<1>;
template class DigitalOutHandler<2>;
template class DigitalOutHandler<3>;
template class DigitalOutHandler<4>;
