// SPDX-License-Identifier: GPL-3.0-or-later
#include "python/Arguments.h"

#include "ctl/ScenarioReader.h"

#include "board/Wiring.h"

#include <cmath>
#include <set>

namespace py = pybind11;

namespace pyboard {

namespace {

// The terminator: any port's input value 0x9999 ends the bridge.
constexpr long long TERMINATOR_VALUE = 0x9999;
// The message in secondsArgument spells this limit out as 86400, so the two must change together.
constexpr double LONGEST_SECONDS = 24 * 3600;

std::string typeName(py::handle value)
{
    return py::str(py::type::handle_of(value).attr("__name__"));
}

bool isInteger(py::handle value)
{
    // bool is an int to Python, but press(True) is a mistake, not switch 1.
    return PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr());
}

// Checks the type before the range, so a wrong type raises TypeError and only a real int can raise
// ValueError. Both bounds are allowed values.
long long checkedInteger(py::handle value, const std::string &what, long long low, long long high, bool inHex)
{
    if (!isInteger(value))
        throw py::type_error(what + " must be an int, not " + typeName(value));
    int overflow = 0;
    // An int beyond 64 bits sets overflow instead of raising a Python error, so it ends in the
    // same range message as any other bad number.
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow == 0 && number >= low && number <= high)
        return number;
    // The text is made from the Python object, not from number, which holds no usable value after
    // an overflow.
    const py::object shown = inHex ? py::module_::import("builtins").attr("hex")(value) : py::repr(value);
    // A lower bound of zero reads as plain 0 even in hex messages, as in "0 to 0xffffffff".
    const py::object lowText = inHex && low != 0 ? py::module_::import("builtins").attr("hex")(low) : py::repr(py::int_(low));
    const py::object highText = inHex ? py::module_::import("builtins").attr("hex")(high) : py::repr(py::int_(high));
    throw py::value_error(what + " must be " + std::string(py::str(lowText)) + " to " + std::string(py::str(highText)) +
                          ", not " + std::string(py::str(shown)));
}

} // namespace

long long integerArgument(py::handle value, const std::string &what, long long low, long long high)
{
    return checkedInteger(value, what, low, high, false);
}

int portArgument(py::handle port)
{
    // Ports count from 0, so the highest one allowed is one below the count. The range check comes
    // before the narrowing to int.
    return static_cast<int>(integerArgument(port, "port", 0, board::PORT_COUNT - 1));
}

std::uint32_t wordArgument(py::handle value, const std::string &what)
{
    return static_cast<std::uint32_t>(checkedInteger(value, what, 0, 0xFFFFFFFFll, true));
}

std::uint32_t inputValueArgument(py::handle value)
{
    const std::uint32_t word = wordArgument(value, "value");
    // The whole 32-bit word is compared, so decimal 39321 is refused as the same number, while
    // 0x19999 passes.
    if (word == TERMINATOR_VALUE)
        throw py::value_error("value 0x9999 would end PinRelay and cannot be set");
    return word;
}

int switchArgument(py::handle number)
{
    return static_cast<int>(integerArgument(number, "switch", 1, board::TACT_COUNT));
}

std::vector<int> dipArguments(py::handle switches)
{
    // A str can be iterated too; without this test "25" would fail on its first character with a
    // message about a single DIP switch instead of the list.
    if (isInteger(switches) || py::isinstance<py::str>(switches) || !py::isinstance<py::iterable>(switches))
        throw py::type_error("dip takes the DIP switches that are on, such as [2, 5] or [], not " +
                             typeName(switches));
    std::vector<int> on;
    std::set<int> seen;
    for (py::handle item : switches) {
        const int dip = static_cast<int>(integerArgument(item, "DIP switch", 1, board::DIP_COUNT));
        // insert reports false for a number already present, so [2, 5, 2] fails at its third item.
        // The result keeps the caller's order, and an empty list gives an empty vector.
        if (!seen.insert(dip).second)
            throw py::value_error("DIP switch " + std::to_string(dip) + " given twice");
        on.push_back(dip);
    }
    return on;
}

std::chrono::milliseconds secondsArgument(py::handle seconds, const std::string &what)
{
    if (PyBool_Check(seconds.ptr()) || !(PyLong_Check(seconds.ptr()) || PyFloat_Check(seconds.ptr())))
        throw py::type_error(what + " must be seconds as a number, not " + typeName(seconds));
    const double value = seconds.cast<double>();
    // nan compares false with both bounds, so only isfinite can refuse it.
    if (!std::isfinite(value) || value < 0 || value > LONGEST_SECONDS)
        throw py::value_error(what + " must be 0 to 86400 seconds, not " + std::string(py::str(py::repr(seconds))));
    // Rounds to the nearest millisecond: 0.25 becomes 250, and 0.0004 becomes 0. The limit checked
    // above keeps the product far inside long long.
    return std::chrono::milliseconds(static_cast<long long>(std::llround(value * 1000)));
}

std::string digitsArgument(py::handle text)
{
    if (!py::isinstance<py::str>(text))
        throw py::type_error("digits must be a str such as \"03\", not " + typeName(text));
    const std::string digits = text.cast<std::string>();
    if (!ctl::validDigitText(digits))
        throw py::value_error("\"" + digits +
                              "\" is no digit text the board can show: two of 0-9 A b C d E F - or a blank, "
                              "each with an optional \".\"");
    // The text goes back exactly as given, blanks included.
    return digits;
}

std::string checkpointNameArgument(py::handle name)
{
    if (!py::isinstance<py::str>(name))
        throw py::type_error("a checkpoint name must be a str, not " + typeName(name));
    const std::string text = name.cast<std::string>();
    // Emptiness is the only thing checked here; a name made of blanks passes.
    if (text.empty())
        throw py::value_error("a checkpoint name must not be empty");
    return text;
}

std::string serialDataArgument(py::handle data, const std::string &what, bool nonEmpty)
{
    std::string bytes;
    if (py::isinstance<py::str>(data))
        bytes = data.cast<std::string>();
    else if (py::isinstance<py::bytes>(data) || py::isinstance<py::bytearray>(data) ||
             py::isinstance<py::memoryview>(data)) {
        // PyBytes_FromObject returns a new reference, which steal takes over without counting it
        // again. On failure it returns null with a Python error set, and error_already_set carries
        // that error on to the caller.
        py::object copy = py::reinterpret_steal<py::object>(PyBytes_FromObject(data.ptr()));
        if (!copy)
            throw py::error_already_set();
        bytes = copy.cast<std::string>();
    } else
        throw py::type_error(what + " must be str or bytes, not " + typeName(data));
    // Tested after the conversion, so one check covers str and the bytes-like types.
    if (nonEmpty && bytes.empty())
        throw py::value_error(what + " must not be empty");
    return bytes;
}

} // namespace pyboard
