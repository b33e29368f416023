// SPDX-License-Identifier: GPL-3.0-or-later
// boardpanel._core: the board as boardctl drives it, for Python. The public API (docstrings,
// context managers, logging, the pytest plugin) is in the boardpanel package around it.

#include "python/Arguments.h"
#include "python/BoardLink.h"
#include "python/Interruptible.h"

#include "ctl/ScenarioReader.h"
#include "ctl/ScenarioRunner.h"
#include "ctl/Screenshot.h"
#include "ctl/SerialLog.h"
#include "ctl/StateText.h"

#include "board/Wiring.h"
#include "discovery/Middleware.h"
#include "picture/HeadlessGui.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace py = pybind11;

namespace pyboard {

namespace {

using Clock = std::chrono::steady_clock;

// Made once when the module is loaded and kept by it (a handle: nothing to release at exit).
py::handle g_boardError;
py::handle g_boardTimeout;

// The GIL must be held here, since this sets Python's error indicator. error_already_set then
// takes that error over as a C++ exception, and pybind11 gives it back to Python when the bound
// call ends. Code inside a gil_scoped_release block therefore stores its error text and raises
// after the block.
[[noreturn]] void raise(py::handle type, const std::string &message)
{
    PyErr_SetString(type.ptr(), message.c_str());
    throw py::error_already_set();
}

// Qt draws the picture's text only with an application in the process: the first picture makes one
// on the offscreen platform, on the interpreter's main thread (the package allows no other), and
// the module's shutdown ends it there.
std::unique_ptr<picture::HeadlessGui> g_gui;

// The test and the assignment have no lock of their own: screenshot() and runScenario() both call
// this with the GIL held, which keeps two first pictures from making two applications.
void ensureGui()
{
    if (!g_gui)
        g_gui = std::make_unique<picture::HeadlessGui>();
}

// The last lines of a simulation's log, for a message that says why it could not be reached.
std::string logTail(const std::string &log, std::size_t lines = 20)
{
    // Walks back from the end until it has passed one line end more than `lines`, because the
    // first one met normally closes the last line. With "a\nb\nc\n" and lines = 2 it stops at the
    // line end after "a" and returns "b\nc\n". A log with fewer lines reaches start 0 and is
    // returned whole; an empty one gives an empty text.
    std::size_t start = log.size();
    for (std::size_t count = 0; start > 0 && count <= lines;)
        if (log[--start] == '\n')
            ++count;
    return log.substr(start == 0 ? 0 : start + 1);
}

// One open board as Python holds it. Arguments arrive as plain handles and are turned into C++
// values under the GIL; the long waits then run on those values with the GIL released. Inputs,
// serial writes, control requests and scenarios take m_calls, so they overlap neither each other
// nor close(). The waits do not take it, so one Python thread can press a switch while another
// waits for the effect.
class Link
{
public:
    // Returns a connected board or throws; Python never gets a half-open one. Both the start of
    // the simulation and the search for it run on runInterruptibly's worker thread, so a Ctrl-C
    // can end either. When that throws, the unique_ptr destroys the link and the destructor closes
    // the board.
    static std::unique_ptr<Link> open(bool startSim, std::optional<int> pid, py::handle timeout)
    {
        const std::chrono::milliseconds wait = secondsArgument(timeout, "timeout");
        if (pid && *pid <= 0)
            throw py::value_error("pid must be a process id above 0, not " + std::to_string(*pid));
        // The constructor is private, which std::make_unique cannot reach, hence the plain new.
        auto link = std::unique_ptr<Link>(new Link);
        BoardLink &board = *link->m_board;
        std::string error;
        bool connected = false;
        // The worker writes `error` and `connected` by reference. That needs no lock because
        // runInterruptibly joins the thread before it returns or throws, so they are read here
        // only after the last write.
        runInterruptibly(
            [&] {
                if (startSim && !board.startSimulation(&error)) {
                    error = "cannot start the simulation: " + error;
                    return;
                }
                connected = board.connect(pid, wait, &error);
                // The log is added only for a simulation this link started itself; one found by
                // pid or announcement has no log here. It has to be read now, before the close()
                // below ends that simulation.
                if (!connected && board.simulation())
                    error += "\nthe simulation's log ends:\n" + logTail(board.simulation()->log());
            },
            [&] { board.interrupt(); });
        if (!connected) {
            // Closing here, and not just through the destructor, lets the teardown run with the
            // GIL released. The destructor then calls the board's close() a second time, which is
            // allowed because that is idempotent.
            link->close();
            raise(g_boardError, error);
        }
        return link;
    }

    ~Link() { m_board->close(); }

    void close()
    {
        // The GIL is given up before m_calls is waited for. A running scenario holds m_calls and
        // needs the GIL back at each signal check, so waiting for the mutex with the GIL held
        // would block both threads for good. The same order is used for inputs and control
        // requests; the lock, declared second, is also released first.
        py::gil_scoped_release released;
        std::lock_guard<std::mutex> lock(m_calls);
        m_board->close();
    }

    bool closed() const { return m_board->closed(); }

    std::optional<int> simulationPid() const
    {
        // The private simulation's own pid comes first; otherwise the session's is used, where a
        // value of 0 or below means none is known and reaches Python as None.
        if (const ctl::PrivateSimulation *simulation = m_board->simulation())
            return simulation->pid();
        const int pid = m_board->session().simulationPid();
        return pid > 0 ? std::optional<int>(pid) : std::nullopt;
    }

    bool privateSimulation() const { return m_board->simulation() != nullptr; }

    void press(py::handle number, py::handle hold)
    {
        const int n = switchArgument(number);
        const std::chrono::milliseconds held = secondsArgument(hold, "hold");
        // Both arguments are converted before this first input, so a bad hold raises without
        // having pressed anything.
        setInputWith([n](std::uint32_t value) { return board::withTact(value, n, true); }, board::TACT_PORT);
        // The slice sleeps and always answers false, so the loop ends at the deadline and its
        // result is of no interest. A hold of 120 ms sleeps about 50, 50 and 20 ms, with a turn
        // for signal handlers after each.
        waitInSlices([](Clock::time_point until) {
            std::this_thread::sleep_until(until);
            return false;
        }, Clock::now() + held);
        setInputWith([n](std::uint32_t value) { return board::withTact(value, n, false); }, board::TACT_PORT);
    }

    void dip(py::handle switches)
    {
        // The argument names the switches that are on; those not named are switched off, because
        // the whole port value is built anew and the current one is ignored. Switches count from 1
        // and the array from 0, so [1, 3] sets elements 0 and 2. The index relies on dipArguments
        // giving only numbers from 1 to DIP_COUNT.
        std::array<bool, board::DIP_COUNT> on{};
        for (int dip : dipArguments(switches))
            on[static_cast<std::size_t>(dip - 1)] = true;
        const std::uint32_t value = board::dipPortValue(on);
        setInputWith([value](std::uint32_t) { return value; }, board::DIP_PORT);
    }

    void setPort(py::handle port, py::handle value)
    {
        const int p = portArgument(port);
        const std::uint32_t word = inputValueArgument(value);
        setInputWith([word](std::uint32_t) { return word; }, p);
    }

    void waitDigits(py::handle text, py::handle within)
    {
        const std::string digits = digitsArgument(text);
        waitFor([&](const ctl::BoardState::Snapshot &s) { return s.digits() == digits; }, within,
                "digits " + ctl::quoted(digits), [](const ctl::BoardState::Snapshot &s) { return ctl::digitsSeen(s); });
    }

    void waitLed(py::handle on, py::handle within)
    {
        // cast<bool>() alone would convert by truth value, so 1 would pass for True and None for
        // False. The check turns such arguments into a TypeError.
        if (!PyBool_Check(on.ptr()))
            throw py::type_error("on must be True or False");
        const bool lit = on.cast<bool>();
        waitFor([&](const ctl::BoardState::Snapshot &s) { return s.ledLit() == lit; }, within,
                std::string("LED ") + (lit ? "on" : "off"), [](const ctl::BoardState::Snapshot &s) { return ctl::ledSeen(s); });
    }

    void waitPort(py::handle port, py::handle value, py::handle mask, py::handle within)
    {
        const int p = portArgument(port);
        const std::uint32_t expected = wordArgument(value, "value");
        const std::uint32_t bits = wordArgument(mask, "mask");
        const auto index = static_cast<std::size_t>(p);
        // An output that has no value yet never matches. Only the bits in the mask are compared:
        // with mask 0xF0 and value 0x30 an output of 0x35 matches. The value must lie within the
        // mask, since a bit outside it is cleared on the left side and can never be equal.
        waitFor([&](const ctl::BoardState::Snapshot &s) { return s.outputs[index] && (*s.outputs[index] & bits) == expected; },
                within,
                "port " + std::to_string(p) + " output & " + ctl::hexText(bits) + " == " + ctl::hexText(expected),
                [p](const ctl::BoardState::Snapshot &s) { return ctl::portSeen(s, p); });
    }

    // What came on the serial line since the read point, which moves to its end.
    py::str serial()
    {
        const ctl::SerialLog &log = serialLog();
        std::uint64_t start = 0;
        const std::string bytes = log.since(m_serialMark, &start);
        // `start` is the position of the first byte returned, so the new read point is computed
        // from it and not from the old mark: 12 bytes starting at position 40 put it at 52.
        m_serialMark = start + bytes.size();
        return decodeSerial(bytes);
    }

    // Waits until `text` appears after the read point; returns what came up to the end of it and
    // moves the read point there.
    py::str waitSerial(py::handle text, py::handle within)
    {
        const std::string wanted = serialDataArgument(text, "text", true);
        const std::chrono::milliseconds limit = secondsArgument(within, "within");
        const ctl::SerialLog &log = serialLog();
        // A copy, because another Python thread may move m_serialMark while the GIL is released.
        // The search, the returned text and the error message then all refer to the same starting
        // point.
        const std::uint64_t from = m_serialMark;
        std::optional<std::uint64_t> found;
        bool over = false;
        waitInSlices([&](Clock::time_point until) {
            found = log.waitFor(wanted, from, until);
            // Looked up after the search, so text that arrived just before the session ended still
            // counts as found. Without it, a wait on a session that is over would go on to its
            // full limit.
            over = m_board->state().snapshot().over();
            return found.has_value() || over;
        }, Clock::now() + limit);
        if (found) {
            std::uint64_t start = 0;
            const std::string bytes = log.since(from, &start);
            // `found` is the position just after the wanted text, so the bytes up to it are
            // returned and later ones stay unread for the next call. With start 100 and found 107,
            // the first 7 bytes are returned.
            m_serialMark = *found;
            return decodeSerial(bytes.substr(0, static_cast<std::size_t>(*found - start)));
        }
        const std::string message = "expected " + ctl::serialExpected(wanted) + " within " +
                                    ctl::formatDuration(limit) + "; saw " + ctl::serialSeen(log, from);
        // A board closed by another thread during the wait is reported as closed, ahead of the
        // text about what was seen.
        requireOpen();
        raise(over ? g_boardError : g_boardTimeout, message);
    }

    // Sends bytes to the firmware; the read point moves to the end of what has come, so a wait
    // that follows looks at the answer.
    void writeSerial(py::handle data, py::handle timeout)
    {
        const std::string bytes = serialDataArgument(data, "data", false);
        const std::chrono::milliseconds limit = secondsArgument(timeout, "timeout");
        // The mark moves before the bytes are sent. If it moved afterwards, a quick answer could
        // already lie before it and a following waitSerial would miss it. It stays moved when
        // sending fails.
        m_serialMark = serialLog().end();
        std::string error;
        bool sent = false;
        {
            py::gil_scoped_release released;
            std::lock_guard<std::mutex> lock(m_calls);
            // closed() is asked again under the lock, because close() may have run while this
            // thread waited for it. The time limit starts counting here too, so waiting for
            // another call does not use it up.
            sent = !m_board->closed() && m_board->session().writeSerial(bytes, Clock::now() + limit, &error);
        }
        requireOpen();
        if (!sent)
            raise(g_boardError, "serial data not sent: " + error);
    }

    // The serial text of the last `seconds`, for a failing test's report.
    py::str recentSerial(double seconds) const
    {
        // Does not go through serialLog(), which would raise: a report on a failing test gets an
        // empty text when there is no serial line, even on a closed board.
        const ctl::SerialLog *log = m_board->session().serialLog();
        if (!log)
            return py::str("");
        return decodeSerial(log->recent(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))));
    }

    // The read point moves to the end: what came before is no test's business any more.
    void skipSerial()
    {
        if (const ctl::SerialLog *log = m_board->session().serialLog())
            m_serialMark = log->end();
    }

    std::optional<std::string> digits() const { return snapshot().digits(); }
    std::optional<bool> led() const { return snapshot().ledLit(); }
    std::optional<std::uint32_t> output(py::handle port) const
    {
        return snapshot().outputs[static_cast<std::size_t>(portArgument(port))];
    }
    std::uint32_t input(py::handle port) const
    {
        const int p = portArgument(port);
        requireOpen();
        return m_board->session().input(p);
    }

    void checkpoint(py::handle name, py::handle timeout)
    {
        // The name becomes a std::string here, under the GIL. The request itself runs in control()
        // without the GIL and must not touch a Python object.
        const std::string text = checkpointNameArgument(name);
        control([&](Clock::time_point deadline, std::string *error) {
            return m_board->session().checkpoint(text, deadline, error);
        }, timeout);
    }
    void restore(py::handle name, py::handle timeout)
    {
        const std::string text = checkpointNameArgument(name);
        control([&](Clock::time_point deadline, std::string *error) {
            return m_board->session().restore(text, deadline, error);
        }, timeout);
    }
    void restart(py::handle timeout)
    {
        control([&](Clock::time_point deadline, std::string *error) {
            return m_board->session().restart(deadline, error);
        }, timeout);
    }

    void startTrace(const std::string &path)
    {
        requireOpen();
        std::string error;
        if (!m_board->startTrace(path, &error))
            raise(g_boardError, "cannot record the trace " + path + ": " + error);
    }
    void stopTrace()
    {
        std::string error;
        bool written = false;
        {
            py::gil_scoped_release released;
            written = m_board->stopTrace(&error);
        }
        if (!written)
            raise(g_boardError, "the trace is incomplete: " + error);
    }
    bool tracing() const { return m_board->tracing(); }

    std::uint64_t lastChange() const { return m_board->lastChange(); }
    // Changes after `after` as (sequence, port, "out" or "in", value, seconds), waiting up to
    // `timeout` for the first.
    py::list changesAfter(std::uint64_t after, py::handle timeout) const
    {
        // The deadline is fixed once, so the slices do not extend it. A caller goes on by passing
        // the last sequence number it received as `after`, or starts from lastChange() to see new
        // changes only. The list is empty when time runs out or the board closes.
        const Clock::time_point deadline = Clock::now() + secondsArgument(timeout, "timeout");
        std::vector<BoardLink::Change> changes;
        waitInSlices([&](Clock::time_point until) {
            changes = m_board->changesAfter(after, until);
            return !changes.empty() || m_board->closed();
        }, deadline);
        py::list found;
        for (const BoardLink::Change &c : changes)
            found.append(py::make_tuple(c.sequence, c.event.port,
                                        c.event.direction == board::Direction::Out ? "out" : "in", c.event.value,
                                        c.seconds));
        return found;
    }
    // The bridge's messages after `after` as (sequence, line); waits without signal checks, for
    // the package's logging thread (which never gets a KeyboardInterrupt).
    py::list messagesAfter(std::uint64_t after, double timeout) const
    {
        std::vector<BoardLink::Message> messages;
        {
            // The block ends before the list is built, because making Python objects needs the GIL
            // back. While it lasts, other Python threads run on, which matters as the wait can
            // take the whole timeout.
            py::gil_scoped_release released;
            const auto wait = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
            messages = m_board->messagesAfter(after, Clock::now() + wait);
        }
        py::list found;
        for (const BoardLink::Message &m : messages)
            found.append(py::make_tuple(m.sequence, m.line));
        return found;
    }
    // The bridge's lines of the last seconds as (seconds since the board was opened, line).
    py::list recentLines() const
    {
        py::list lines;
        // Each line goes through bytes and is decoded with "replace", so a byte that is not UTF-8
        // becomes a replacement character and does not make the whole call fail.
        for (const ctl::BoardState::TimedLine &line : m_board->state().recentLines())
            lines.append(py::make_tuple(std::chrono::duration<double>(line.at - m_board->openedAt()).count(),
                                        py::bytes(line.line).attr("decode")("utf-8", "replace")));
        return lines;
    }
    // The monotonic clock's seconds (time.monotonic()) when the board was opened: Change.time's zero.
    double openedAt() const { return std::chrono::duration<double>(m_board->openedAt().time_since_epoch()).count(); }
    std::string simulationLog() const { return m_board->simulation() ? m_board->simulation()->log() : ""; }

    void screenshot(const std::string &path)
    {
        requireOpen();
        ensureGui();
        std::string error;
        if (!ctl::saveScreenshot(m_board->state(), path, &error))
            raise(g_boardError, "cannot save the board picture " + path + ": " + error);
    }

    py::dict runScenario(const std::string &path, bool drawing)
    {
        ctl::ScenarioError readError;
        // Read before requireOpen(), so a scenario file with a mistake raises ValueError even when
        // the board is closed.
        std::optional<ctl::Scenario> scenario = ctl::readScenarioFile(path, &readError);
        if (!scenario)
            throw py::value_error(readError.text());
        requireOpen();
        // Its screenshot steps draw on the runner's thread, with the application made here.
        if (drawing)
            ensureGui();
        std::ostringstream out;
        ctl::ScenarioResult result;
        {
            std::lock_guard<std::mutex> lock(m_calls);
            ctl::ScenarioRunner runner(m_board->state(), m_board->session(), out);
            // The runner works on its own thread and a Ctrl-C reaches it through interrupt(),
            // which ends the state's waits. In that case the signal's exception leaves this method
            // and no summary is returned.
            runInterruptibly([&] { result = runner.run(*scenario); }, [&] { m_board->interrupt(); });
        }
        py::dict summary;
        summary["name"] = scenario->name;
        summary["file"] = scenario->file;
        summary["passed"] = !result.failure;
        summary["elapsed"] = std::chrono::duration<double>(result.elapsed).count();
        summary["output"] = out.str();
        if (result.failure) {
            summary["step"] = result.failure->step ? result.failure->step->describe() : "";
            summary["line"] = result.failure->step ? result.failure->step->line : 0;
            summary["expected"] = result.failure->expected;
            summary["seen"] = result.failure->seen;
        }
        return summary;
    }

private:
    Link() : m_board(std::make_unique<BoardLink>()) {}

    // Used both before a blocking part and after it: the board may be closed by another thread
    // while the GIL is released, and the second call then gives the plain reason in place of a
    // misleading one. It needs the GIL, as raise() does.
    void requireOpen() const
    {
        if (m_board->closed())
            raise(g_boardError, "the board is closed");
    }

    ctl::BoardState::Snapshot snapshot() const
    {
        requireOpen();
        return m_board->state().snapshot();
    }

    const ctl::SerialLog &serialLog() const
    {
        requireOpen();
        const ctl::SerialLog *log = m_board->session().serialLog();
        if (!log)
            raise(g_boardError, "no serial line: " + m_board->session().serialProblem());
        return *log;
    }

    // Bytes as text: UTF-8, with every byte that is not part of a character as \xhh.
    static py::str decodeSerial(const std::string &bytes)
    {
        return py::bytes(bytes).attr("decode")("utf-8", "backslashreplace");
    }

    // Sends one port's input, computed by `change` from the value the session holds now. Reading,
    // changing and sending happen under m_calls, so two threads pressing different switches of the
    // same port cannot undo each other's bit. `change` runs without the GIL and must work on C++
    // values alone.
    template <typename Change>
    void setInputWith(Change change, int port)
    {
        requireOpen();
        bool sent = false;
        {
            py::gil_scoped_release released;
            std::lock_guard<std::mutex> lock(m_calls);
            if (!m_board->closed())
                sent = m_board->session().setInput(port, change(m_board->session().input(port)));
        }
        if (!sent) {
            requireOpen();
            raise(g_boardError, "port " + std::to_string(port) + " input not sent: " +
                                    ctl::seenText(m_board->state().snapshot(), "PinRelay no longer reads its input"));
        }
    }

    // The common part of the waits for digits, LED and ports. `holds` is tried on the board's
    // state without the GIL, so it must not use Python objects; `seen` describes the last snapshot
    // for the message once the GIL is back.
    template <typename Holds, typename Seen>
    void waitFor(Holds holds, py::handle within, const std::string &expected, Seen seen)
    {
        const std::chrono::milliseconds limit = secondsArgument(within, "within");
        requireOpen();
        ctl::BoardState::Snapshot last;
        bool held = false;
        waitInSlices([&](Clock::time_point until) {
            held = m_board->state().waitUntil(holds, until, &last);
            // A session that is over ends the wait early, since no further output can come to
            // satisfy it. `held` is looked at first below, so a condition that was met still
            // counts as success.
            return held || last.over();
        }, Clock::now() + limit);
        if (held)
            return;
        const std::string message =
            "expected " + expected + " within " + ctl::formatDuration(limit) + "; saw " + seen(last);
        requireOpen();
        // The two cases get different exceptions: BoardError when the session ended, BoardTimeout
        // when the board was running but did not show the expected state in time.
        raise(last.over() ? g_boardError : g_boardTimeout, message);
    }

    // Runs a checkpoint, restore or restart. The request gets its deadline only once m_calls is
    // held. When the board was closed meanwhile, the request is skipped and `error` stays empty,
    // which is why requireOpen() comes before the raise that uses it.
    template <typename Request>
    void control(Request request, py::handle timeout)
    {
        const std::chrono::milliseconds limit = secondsArgument(timeout, "timeout");
        requireOpen();
        std::string error;
        bool done = false;
        {
            py::gil_scoped_release released;
            std::lock_guard<std::mutex> lock(m_calls);
            done = !m_board->closed() && request(Clock::now() + limit, &error);
        }
        requireOpen();
        if (!done)
            raise(g_boardError, error);
    }

    std::unique_ptr<BoardLink> m_board;
    std::mutex m_calls; // one input or control request at a time, and none while closing
    // Where serial reads and waits look from; Python threads, each call under the GIL.
    std::uint64_t m_serialMark = 0;
};

} // namespace

} // namespace pyboard

PYBIND11_MODULE(_core, m)
{
    using pyboard::Link;
    m.doc() = "The board's C++ side; use the boardpanel package, not this module.";

    pyboard::g_boardError = py::handle(
        PyErr_NewExceptionWithDoc("boardpanel.BoardError", "The board cannot do what was asked: it is closed, "
                                  "the bridge ended, or the simulation refused.", PyExc_Exception, nullptr));
    // BoardTimeout derives from both, so "except BoardError" and "except TimeoutError" each catch
    // it. BoardError therefore has to be created first.
    const py::tuple timeoutBases = py::make_tuple(pyboard::g_boardError, py::handle(PyExc_TimeoutError));
    pyboard::g_boardTimeout = py::handle(
        PyErr_NewExceptionWithDoc("boardpanel.BoardTimeout", "A wait ended before the board showed what was "
                                  "expected; the message says what it showed instead.", timeoutBases.ptr(), nullptr));
    m.attr("BoardError") = pyboard::g_boardError;
    m.attr("BoardTimeout") = pyboard::g_boardTimeout;
    m.attr("IDLE_INPUTS") = board::INITIAL_INPUTS;
    m.attr("PORT_COUNT") = board::PORT_COUNT;
    m.attr("TACT_COUNT") = board::TACT_COUNT;
    m.attr("DIP_COUNT") = board::DIP_COUNT;

    // There is no init, so Python gets a Link only from open(). No method is bound with a call
    // guard that releases the GIL: they take Python handles and must convert them first, so each
    // one releases it by itself where it blocks.
    py::class_<Link>(m, "Link")
        .def_static("open", &Link::open, py::arg("start_sim"), py::arg("pid"), py::arg("timeout"))
        .def("close", &Link::close)
        .def_property_readonly("closed", &Link::closed)
        .def_property_readonly("pid", &Link::simulationPid)
        .def_property_readonly("private_simulation", &Link::privateSimulation)
        .def("press", &Link::press)
        .def("dip", &Link::dip)
        .def("set_port", &Link::setPort)
        .def("wait_digits", &Link::waitDigits)
        .def("wait_led", &Link::waitLed)
        .def("wait_port", &Link::waitPort)
        .def("serial", &Link::serial)
        .def("wait_serial", &Link::waitSerial)
        .def("write_serial", &Link::writeSerial)
        .def("recent_serial", &Link::recentSerial)
        .def("skip_serial", &Link::skipSerial)
        .def("digits", &Link::digits)
        .def("led", &Link::led)
        .def("output", &Link::output)
        .def("input", &Link::input)
        .def("checkpoint", &Link::checkpoint)
        .def("restore", &Link::restore)
        .def("restart", &Link::restart)
        .def("start_trace", &Link::startTrace)
        .def("stop_trace", &Link::stopTrace)
        .def_property_readonly("tracing", &Link::tracing)
        .def("last_change", &Link::lastChange)
        .def("changes_after", &Link::changesAfter)
        .def("messages_after", &Link::messagesAfter)
        .def("recent_lines", &Link::recentLines)
        .def_property_readonly("opened_at", &Link::openedAt)
        .def("simulation_log", &Link::simulationLog)
        .def("screenshot", &Link::screenshot)
        .def("run_scenario", &Link::runScenario);

    // The broker outlives every board; it is stopped once, when the interpreter ends.
    m.def("shutdown", [] {
        // The application is ended while the GIL is still held; only the stop of the broker, which
        // may take a while, runs without it.
        pyboard::g_gui.reset();
        py::gil_scoped_release released;
        nVelmora::stopMiddleware();
    });
}
