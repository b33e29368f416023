// SPDX-License-Identifier: GPL-3.0-or-later
// The input levels across a checkpoint whose kept posts the session gives up: every port ends
// with its latest level in the simulation once posting works again.

#include "SRC/client/InputLevels.h"
#include "SRC/client/SessionSteps.h"
#include "extapps/ExtAppsClient.h"
#include "extapps/Message.h"
#include "tests/extapps/common/FakeSimulation.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using session_test::FakeSimulation;

const char *const INPUT_MAILBOXES[InputLevels::MAILBOX_COUNT] = {
    "HARDWARE.GPIO.DigitalIn",    "HARDWARE.FGPIO_0.DigitalIn", "HARDWARE.FGPIO_1.DigitalIn",
    "HARDWARE.FGPIO_2.DigitalIn", "HARDWARE.FGPIO_3.DigitalIn", "HARDWARE.FGPIO_4.DigitalIn"};
const std::string PORT1 = INPUT_MAILBOXES[2];

// What the fake mailbox of port 1 logs for a level.
std::string arrival(std::uint32_t value)
{
    vlmExtApps::Message message;
    message << 4u << static_cast<unsigned int>(value);
    return PORT1 + " " + message.toRaw();
}

// The steps reach the levels as in the bridge's link.
class Forward : public SessionSteps::Listener
{
public:
    Forward(InputLevels &levels, vlmExtApps::ExtAppsClient &session) : m_levels(levels), m_session(session) {}
    void stepBegins(bool replacesSimulation) override { m_levels.stepBegins(replacesSimulation); }
    void stepEnded(bool replacedSimulation) override
    {
        m_levels.stepEnded(replacedSimulation, m_session.takeUndeliveredMailBoxes());
    }

private:
    InputLevels &m_levels;
    vlmExtApps::ExtAppsClient &m_session;
};

struct GivenUp
{
    const char *name;
    // Makes the delivery of the kept posts fail; called before the checkpoint's end.
    std::function<void(FakeSimulation &)> breakDelivery;
    // Makes posting work again; called after the checkpoint's end.
    std::function<void(FakeSimulation &)> mend;
};

void PrintTo(const GivenUp &c, std::ostream *out)
{
    *out << c.name;
}

class InputLevelsSessionTest : public ::testing::TestWithParam<GivenUp>
{
protected:
    void SetUp() override
    {
        for (const char *name : INPUT_MAILBOXES)
            sim.addMailBox(name);
        session = std::make_unique<vlmExtApps::ExtAppsClient>(sim.extAppsSIOR(), "generic_ext_app", "");
        ASSERT_TRUE(session->start(vlmExtApps::DIRECT_CALLBACKS));
        session->setKeptPostLimit(100);
        forward = std::make_unique<Forward>(levels, *session);
        steps = std::make_unique<SessionSteps>(session.get(), *forward);
        session->addCheckpointRestoreClient(steps.get());
        vlmExtApps::MailBoxClient *mailboxes[InputLevels::MAILBOX_COUNT] = {};
        for (int i = 0; i < InputLevels::MAILBOX_COUNT; ++i) {
            mailboxes[i] = session->openMailBox(INPUT_MAILBOXES[i]);
            ASSERT_NE(mailboxes[i], nullptr);
        }
        levels.attach(mailboxes);
        client = sim.client();
        ASSERT_FALSE(CORBA::is_nil(client));
    }
    void TearDown() override
    {
        steps.reset();
        session.reset();
    }

    std::string lastArrivalOnPort1() const
    {
        std::string last;
        for (const std::string &entry : sim.posts.entries())
            if (entry.compare(0, PORT1.size() + 1, PORT1 + " ") == 0)
                last = entry;
        return last;
    }

    FakeSimulation sim;
    InputLevels levels;
    std::unique_ptr<vlmExtApps::ExtAppsClient> session;
    std::unique_ptr<Forward> forward;
    std::unique_ptr<SessionSteps> steps;
    VelmoraSimControl::Client_var client;
};

TEST_P(InputLevelsSessionTest, ThePortGetsItsLatestLevelOncePostingWorksAgain)
{
    const GivenUp given = GetParam();
    levels.relay(1, 7);
    ASSERT_EQ(lastArrivalOnPort1(), arrival(7));

    client->handleBeginOfCheckpointing("", "", 0);
    levels.relay(1, 8);
    levels.relay(1, 9);
    given.breakDelivery(sim);
    testing::internal::CaptureStderr();
    client->handleEndOfCheckpointing();
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("WARNING: "), std::string::npos) << warnings;
    given.mend(sim);

    EXPECT_EQ(lastArrivalOnPort1(), arrival(9));
}

// A mailbox that throws TRANSIENT at the first post it gets.
void failFirstPost(FakeSimulation &sim)
{
    auto failed = std::make_shared<bool>(false);
    sim.onPost = [failed](const std::string &) {
        if (!*failed) {
            *failed = true;
            throw CORBA::TRANSIENT();
        }
    };
}

INSTANTIATE_TEST_SUITE_P(
    KeptPostsGivenUp, InputLevelsSessionTest,
    ::testing::Values(GivenUp{"FirstDeliveryWithoutReply", failFirstPost, [](FakeSimulation &) {}},
                      // The mailbox is back for the next checkpoint, after which the level goes out.
                      GivenUp{"MailBoxMissingAfterTheCheckpoint",
                              [](FakeSimulation &sim) { sim.extApps->mailBoxes.erase(PORT1); },
                              [](FakeSimulation &sim) {
                                  sim.addMailBox(PORT1);
                                  VelmoraSimControl::Client_var client = sim.client();
                                  client->handleBeginOfCheckpointing("", "", 0);
                                  client->handleEndOfCheckpointing();
                              }}),
    [](const ::testing::TestParamInfo<GivenUp> &info) { return std::string(info.param.name); });

} // namespace
