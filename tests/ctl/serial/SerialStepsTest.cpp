// SPDX-License-Identifier: GPL-3.0-or-later
// The serial steps of a scenario against a board whose serial line the test plays: each step
// looks only at what came after the previous serial step, a send moves that point to the send,
// and a failing step says what it expected and shows the last 200 bytes, escaped.

#include "ctl/BoardDriver.h"
#include "ctl/BoardState.h"
#include "ctl/ScenarioReader.h"
#include "ctl/ScenarioRunner.h"
#include "ctl/SerialLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ctl::SerialLog;

// A board whose firmware answers each write through `reply`, on a thread of its own.
class FakeBoard : public ctl::BoardDriver
{
public:
    // Joins before any member is destroyed, because the answer threads still append to `log`; a
    // thread left joinable would end the process.
    ~FakeBoard() override
    {
        for (std::thread &t : m_threads)
            t.join();
    }
    std::uint32_t input(int) const override { return 0xFFFFFFFFu; }
    bool setInput(int, std::uint32_t) override { return true; }
    // Null stands for a board without a serial line; `serialProblem` then supplies the reason that
    // a failing step shows.
    const SerialLog *serialLog() const override { return m_hasLine ? &log : nullptr; }
    std::string serialProblem() const override { return "the simulation offers no serial line"; }
    // Records the bytes and returns at once; the answer comes later from another thread. Only the
    // caller touches `written` and `m_threads`, so neither needs a lock.
    bool writeSerial(const std::string &bytes, Clock::time_point, std::string *) override
    {
        written.push_back(bytes);
        // The capture runs `reply` here, before the thread starts, so the thread owns its answer
        // and never touches `bytes`.
        if (reply)
            m_threads.emplace_back([this, answer = reply(bytes)] {
                // The delay lets the write return first, so a wait that follows has to wait for
                // the answer.
                std::this_thread::sleep_for(20ms);
                log.append(answer, 0, SerialLog::Clock::now());
            });
        return true;
    }
    bool checkpoint(const std::string &, Clock::time_point, std::string *) override { return true; }
    bool restore(const std::string &, Clock::time_point, std::string *) override { return true; }
    bool restart(Clock::time_point, std::string *) override { return true; }

    SerialLog log;
    std::function<std::string(const std::string &)> reply;
    std::vector<std::string> written;
    bool m_hasLine = true;

private:
    std::vector<std::thread> m_threads;
};

// `steps` holds only the list items, indented by two spaces to fit under `steps:`. Use a result
// before the next call, since a growing vector may move the scenarios.
ctl::ScenarioResult runYaml(FakeBoard &board, const std::string &steps, std::string *printed = nullptr)
{
    ctl::ScenarioError error;
    static std::vector<ctl::Scenario> scenarios; // results point into them
    const std::optional<ctl::Scenario> scenario = ctl::parseScenario("name: s\nsteps:\n" + steps, "s.yaml", &error);
    EXPECT_TRUE(scenario) << error.text();
    scenarios.push_back(*scenario);
    ctl::BoardState state;
    std::ostringstream out;
    ctl::ScenarioRunner runner(state, board, out);
    ctl::ScenarioResult result = runner.run(scenarios.back());
    if (printed)
        *printed = out.str();
    return result;
}

TEST(SerialSteps, WaitsSendsAndExpectsInOrder)
{
    FakeBoard board;
    // Logged before the run starts, and still visible to the first step.
    board.log.append("boot...\r\nREADY\r\n", 0, SerialLog::Clock::now());
    // Drops the newline: "one\n" is answered by "got one\r\nok\r\n". It arrives as one piece, so
    // "ok" is already there when the wait for the first line returns.
    board.reply = [](const std::string &line) { return "got " + line.substr(0, line.size() - 1) + "\r\nok\r\n"; };
    // The raw string leaves the escapes to the scenario. YAML decodes them in double quotes but
    // not in single quotes, so '\x0a' reaches the step as text and must still be sent as a
    // newline.
    const ctl::ScenarioResult result = runYaml(board, R"(  - wait-serial: "READY"
  - send-serial: "one\n"
  - wait-serial: {text: "got one\r\n", within: 5s}
  - expect-serial: "ok"
  - send-serial: 'two\x0a'
  - wait-serial: "ok\r\n"
)");
    EXPECT_FALSE(result.failure) << result.failure->expected << " / " << result.failure->seen;
    EXPECT_EQ(board.written, (std::vector<std::string>{"one\n", "two\n"}));
    // The recent serial text is kept for a scenario that passes too.
    ASSERT_TRUE(result.recentSerial);
    EXPECT_NE(result.recentSerial->find("got two\r\nok\r\n"), std::string::npos);
}

TEST(SerialSteps, EachStepLooksOnlyAfterThePreviousOne)
{
    struct Case
    {
        const char *steps;
        const char *expected;
        const char *seen;
    };
    // The log holds 14 bytes. Matching READY ends at 5 and leaves 9 for the second wait; a send
    // leaves none; a first step sees all 14.
    const std::vector<Case> cases = {
        // "READY" was matched already: the second wait needs a new one.
        {"  - wait-serial: READY\n  - wait-serial: {text: READY, within: 100ms}\n",
         "serial text \"READY\" within 100ms", "the last 9 bytes that came: \"\\x0d\\x0ahello\\x0d\\x0a\""},
        // A send starts afresh: what came before it is not an answer.
        {"  - send-serial: \"x\\n\"\n  - expect-serial: hello\n", "serial text \"hello\"", "nothing came on the serial line"},
        {"  - expect-serial: 'hello\\xff'\n", "serial text \"hello\\xff\"",
         "the last 14 bytes that came: \"READY\\x0d\\x0ahello\\x0d\\x0a\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.steps);
        // A new board for each case starts with its own log, and without `reply` a send gets no
        // answer.
        FakeBoard board;
        board.log.append("READY\r\nhello\r\n", 0, SerialLog::Clock::now());
        const ctl::ScenarioResult result = runYaml(board, c.steps);
        ASSERT_TRUE(result.failure);
        EXPECT_EQ(result.failure->expected, c.expected);
        EXPECT_EQ(result.failure->seen, c.seen);
    }
}

TEST(SerialSteps, AFailureShowsTheLast200BytesEscapedAndTheLoss)
{
    FakeBoard board;
    std::string flood;
    // Ten lines of 8 bytes and ninety of 9 make 890, well over the 200 shown.
    for (int i = 0; i < 100; ++i)
        flood += "line " + std::to_string(i) + "\r\n";
    // The space after \xfe ends the hex escape. The 12 is the count of lost bytes that the failure
    // must report.
    board.log.append(flood + "\xff\xfe end", 12, SerialLog::Clock::now());
    std::string printed;
    const ctl::ScenarioResult result = runYaml(board, "  - wait-serial: {text: never, within: 50ms}\n", &printed);
    ASSERT_TRUE(result.failure);
    const std::string &seen = result.failure->seen;
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    // The 200 counts bytes before escaping, which turns one byte such as \xff into four
    // characters.
    EXPECT_EQ(seen.rfind("the last 200 bytes that came: \"", 0), 0u) << seen;
    EXPECT_NE(seen.find("line 99\\x0d\\x0a\\xff\\xfe end\""), std::string::npos) << seen;
    EXPECT_NE(seen.find("(12 bytes were lost in the simulation so far)"), std::string::npos) << seen;
    EXPECT_NE(printed.find("expected: serial text \"never\" within 50ms"), std::string::npos) << printed;
}

TEST(SerialSteps, WithoutASerialLineTheStepSaysWhy)
{
    FakeBoard board;
    board.m_hasLine = false;
    const ctl::ScenarioResult result = runYaml(board, "  - wait-serial: READY\n");
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->seen, "no serial line: the simulation offers no serial line");
    // Empty without a line, unlike the result of a run that had one.
    EXPECT_FALSE(result.recentSerial);
}

} // namespace
