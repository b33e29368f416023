// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/SerialLink.h"

#include "extapps/ExtAppsClient.h"
#include "extapps/Message.h"
#include "extapps/RemoteMessageHandler.h"
#include "extapps/SerialMessage.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace ctl {

namespace {

const char *const CLIENT_CLASS_NAME = "boardctl-serial";
// The simulation's error codes that mean "not now, try again": the firmware's input is full.
constexpr std::int32_t ERROR_REFUSED = 6;
constexpr std::int32_t ERROR_NOT_ALLOWED = 8;
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(5);
constexpr auto FIRST_DELIVERY_WAIT = std::chrono::seconds(2);

// Runs on the broker's threads: one message of what the firmware sent.
class DataOutHandler : public vlmExtApps::RemoteMessageHandler
{
public:
    explicit DataOutHandler(SerialLog &log) : m_log(log) {}
    ~DataOutHandler() override { withdraw(); }

    void handleMessage(vlmExtApps::Message &message) override
    {
        std::uint32_t lost = 0;
        std::string bytes;
        std::string problem;
        // A message that is not the line's is dropped: only the simulation delivers here.
        if (vlmExtApps::readSerialOutMessage(message, &lost, &bytes, &problem))
            m_log.append(bytes, lost, SerialLog::Clock::now());
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_delivered = true;
        }
        m_firstCame.notify_all();
    }

    bool waitForFirst(SerialLog::Clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_firstCame.wait_until(lock, deadline, [this] { return m_delivered; });
    }

private:
    SerialLog &m_log;
    std::mutex m_mutex; // guards m_delivered
    std::condition_variable m_firstCame;
    bool m_delivered = false;
};

} // namespace

struct SerialLink::Parts
{
    std::unique_ptr<DataOutHandler> handler;
    std::unique_ptr<vlmExtApps::ExtAppsClient> session;
};

SerialLink::SerialLink(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}

SerialLink::~SerialLink()
{
    if (m_parts->session) {
        m_parts->session->destroyMailBox(vlmExtApps::SERIAL_OUT_MAILBOX);
        m_parts->session->stop();
    }
    // The handler goes before the session: no delivery reaches it afterwards.
    m_parts->handler.reset();
}

std::unique_ptr<SerialLink> SerialLink::connect(const std::string &extAppsSIOR, SerialLog &log, std::string *error)
{
    auto parts = std::make_unique<Parts>();
    parts->handler = std::make_unique<DataOutHandler>(log);
    parts->session = std::make_unique<vlmExtApps::ExtAppsClient>(extAppsSIOR, CLIENT_CLASS_NAME, "");
    if (!parts->session->start(vlmExtApps::DIRECT_CALLBACKS)) {
        if (error)
            *error = "the simulation's vlmExtApps service does not answer";
        return nullptr;
    }
    if (!parts->session->createMailBox(vlmExtApps::SERIAL_OUT_MAILBOX, parts->handler.get(), 0)) {
        if (error)
            *error = "the simulation refused the serial line's mailbox " + std::string(vlmExtApps::SERIAL_OUT_MAILBOX) +
                     " (error code " + std::to_string(parts->session->getErrorCode()) + ")";
        parts->session->stop();
        return nullptr;
    }
    // The simulation first delivers what the firmware sent before (up to its bound), so a wait
    // that follows sees the boot text too.
    parts->handler->waitForFirst(Clock::now() + FIRST_DELIVERY_WAIT);
    return std::unique_ptr<SerialLink>(new SerialLink(std::move(parts)));
}

bool SerialLink::write(const std::string &bytes, Clock::time_point deadline, std::string *error)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const std::string piece = bytes.substr(sent, POST_BYTES);
        vlmExtApps::Message message;
        vlmExtApps::appendSerialBytes(message, piece);
        for (;;) {
            if (m_parts->session->postMessage(vlmExtApps::SERIAL_IN_MAILBOX, message))
                break;
            const std::int32_t code = m_parts->session->getErrorCode();
            if (code == ERROR_NOT_ALLOWED) {
                if (error)
                    *error = "the simulation runs no firmware to take serial input";
                return false;
            }
            // Full, or between sessions around a checkpoint, restore or restart: try again.
            if (Clock::now() >= deadline) {
                if (error)
                    *error = (code == ERROR_REFUSED ? "the firmware did not take its serial input in time ("
                                                    : "the simulation did not take the serial input in time (") +
                             std::to_string(sent) + " of " + std::to_string(bytes.size()) + " bytes sent)";
                return false;
            }
            std::this_thread::sleep_for(RETRY_PAUSE);
        }
        sent += piece.size();
    }
    return true;
}

} // namespace ctl
