// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/ScenarioReader.h"

#include "board/SerialText.h"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace ctl {

// Turns YAML text into a Scenario whose steps have all been checked, and gives up at the first
// fault. readScenarioFile() loads the bytes, parseScenario() parses them, readScenario() walks the
// top-level keys and readStep() handles one list item at a time. The small helpers each read one
// kind of value and throw a Failure carrying the node's line when it does not fit, so the code
// between them needs no error checks. parseScenario() is where Failure and yaml-cpp's own
// exceptions end and become a ScenarioError. Picture paths are worked out here, but the pictures
// are not opened.
std::string ScenarioError::text() const
{
    return file + ":" + std::to_string(line) + ": " + what;
}

// Counts characters, folding a point into the character before it: "0.1." is two digits, while
// ".01" and "0..1" fail because a point with no digit before it is not in the list. Case matters,
// since the list holds only the letter shapes named there, so "B" is refused and "b" is not.
bool validDigitText(const std::string &text)
{
    static const std::string DIGITS = "0123456789AbCdEF- ";
    int digits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (DIGITS.find(text[i]) == std::string::npos)
            return false;
        ++digits;
        if (i + 1 < text.size() && text[i + 1] == '.')
            ++i;
    }
    return digits == 2;
}

namespace {

// Thrown inside the reader and turned into a ScenarioError at its edge.
struct Failure
{
    // Counted from 1, or 0 when no single line is at fault.
    int line;
    std::string what;
};

int lineOf(const YAML::Node &node)
{
    const YAML::Mark mark = node.Mark();
    return mark.line >= 0 ? mark.line + 1 : 0;
}

// Always throws; [[noreturn]] lets callers go on as if the check had passed, with no return after
// the call.
[[noreturn]] void fail(const YAML::Node &node, const std::string &what)
{
    throw Failure{lineOf(node), what};
}

// Gives the characters as the file has them, before YAML gives them a type, so 0x10 or on reaches
// the callers unchanged. An empty value is null, not a scalar, and fails here.
std::string scalar(const YAML::Node &node, const std::string &what)
{
    if (!node.IsScalar())
        fail(node, what + " must be a single value");
    return node.Scalar();
}

// Accepts only plain digits, with both limits inclusive. A leading zero does not mean octal: "010"
// is 10. A bare "0x" is too short to count as hex and then fails on its x.
std::uint32_t number(const YAML::Node &node, const std::string &what, std::uint32_t low, std::uint32_t high)
{
    const std::string text = scalar(node, what);
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const char *allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    // Has to come before strtoull, which would skip leading blanks and accept a sign, turning "-1"
    // into a huge positive value.
    if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos)
        fail(node, what + " must be a number (decimal or 0x hex), not \"" + text + "\"");
    // strtoull sets errno on overflow but does not clear it on success, so an older ERANGE would
    // otherwise be taken for this number's.
    errno = 0;
    // Parsed wider than the result, so 0x100000000 is seen as too large instead of being cut down
    // to 0.
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (errno == ERANGE || value < low || value > high) {
        std::ostringstream range;
        // The full 32-bit range is printed in hex and assumes low is 0, as it is in each call that
        // passes this limit.
        if (high == 0xFFFFFFFFu)
            range << "0 to 0xffffffff";
        else
            range << low << " to " << high;
        fail(node, what + " " + text + " is out of range (" + range.str() + ")");
    }
    return static_cast<std::uint32_t>(value);
}

Milliseconds duration(const YAML::Node &node, const std::string &what)
{
    const std::string text = scalar(node, what);
    const std::optional<Milliseconds> value = parseDuration(text);
    if (!value)
        fail(node, what + " must be a duration such as 250ms, 2s or 1.5s, not \"" + text + "\"");
    return *value;
}

// A blank digit at either end needs quotes in the file: YAML strips blanks around a plain value,
// so an unquoted " 1" arrives as "1" and is refused for having one digit.
std::string digitText(const YAML::Node &node, const std::string &what)
{
    const std::string text = scalar(node, what);
    if (!validDigitText(text))
        fail(node, what + " \"" + text +
                       "\" must be two digits, each 0-9, A b C d E F, - or a blank, with an optional point");
    return text;
}

// Serial text: the bytes of the scalar, with \\xhh for any byte and \\\\ for a backslash.
std::string serialStepText(const YAML::Node &node, const std::string &what)
{
    const std::string text = scalar(node, what);
    std::string error;
    const std::optional<std::string> bytes = board::serialBytes(text, &error);
    if (!bytes)
        fail(node, what + ": " + error);
    if (bytes->empty())
        fail(node, what + " needs at least one byte");
    return *bytes;
}

// Compared as text and not as a YAML boolean, so true, yes or On are refused.
bool ledState(const YAML::Node &node, const std::string &what)
{
    const std::string text = scalar(node, what);
    if (text != "on" && text != "off")
        fail(node, what + " must be on or off, not \"" + text + "\"");
    return text == "on";
}

// The keys of a step's map, checked against what the step takes; the value node by key.
std::map<std::string, YAML::Node> fields(const YAML::Node &node, const std::string &step,
                                         const std::set<std::string> &allowed, const std::set<std::string> &required)
{
    // The lambda runs only on failure and builds the list of keys for the message, in the set's
    // alphabetical order.
    if (!node.IsMap())
        fail(node, step + " takes a map of " + [&] {
            std::string list;
            for (const std::string &key : allowed)
                list += (list.empty() ? "" : ", ") + key;
            return list;
        }());
    std::map<std::string, YAML::Node> found;
    for (const auto &pair : node) {
        const std::string key = scalar(pair.first, "a key");
        if (!allowed.count(key))
            fail(pair.first, "unknown key \"" + key + "\" in " + step);
        // Without this check the later value would replace the earlier one unnoticed.
        if (found.count(key))
            fail(pair.first, "key \"" + key + "\" given twice in " + step);
        found[key] = pair.second;
    }
    // A missing key has no node of its own, so the error points at the map that lacks it.
    for (const std::string &key : required)
        if (!found.count(key))
            fail(node, step + " needs \"" + key + "\"");
    return found;
}

// A share of pixels such as "0.1%" (at most four decimals, up to 100%), in parts per million.
std::uint32_t tolerance(const YAML::Node &node)
{
    const std::string text = scalar(node, "tolerance");
    // bad() does not return, because fail() throws; the code after each call relies on what was
    // checked before it.
    const auto bad = [&] {
        fail(node, "tolerance must be a share of the pixels from 0% to 100%, such as 0.1%, not \"" + text + "\"");
    };
    if (text == "0")
        return 0;
    if (text.size() < 2 || text.back() != '%')
        bad();
    const std::string number = text.substr(0, text.size() - 1);
    const std::size_t point = number.find('.');
    // Without a point, point is npos and substr takes the whole string, so "5%" has whole "5" and
    // an empty fraction.
    const std::string whole = number.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : number.substr(point + 1);
    // The length limits also keep std::stoul from overflowing: the largest text let through,
    // 999.9999, makes 9999999, which fits in 32 bits. A point must have digits on both sides, so
    // ".5%" and "5.%" are refused.
    if (whole.empty() || whole.size() > 3 || whole.find_first_not_of("0123456789") != std::string::npos ||
        fraction.find_first_not_of("0123456789") != std::string::npos || fraction.size() > 4 ||
        (point != std::string::npos && fraction.empty()))
        bad();
    // One percent is 10000 parts per million, and the fraction is padded to four digits to count
    // single parts. "0.1%" gives 0 * 10000 + 1000 = 1000, with no floating-point rounding.
    const std::uint32_t ppm = static_cast<std::uint32_t>(std::stoul(whole)) * 10000u +
                              static_cast<std::uint32_t>(std::stoul((fraction + "0000").substr(0, 4)));
    // Three whole digits allow up to 999%, so the upper limit is checked on the result: 100% is
    // exactly 1000000 and passes, 100.0001% is 1000001 and does not.
    if (ppm > 1000000u)
        bad();
    return ppm;
}

// A picture's path as written, and where it is: relative paths start at the scenario's folder.
void picturePath(Step &step, const YAML::Node &node, const std::string &what, const std::filesystem::path &folder)
{
    // The path is kept twice: text as written, for the log, and file as the runner opens it.
    step.text = scalar(node, what);
    if (step.text.empty())
        fail(node, what + " needs a file name");
    const std::filesystem::path path(step.text);
    // For a scenario in tests/a.yaml, ref.png becomes tests/ref.png. The folder is empty when the
    // scenario was named without one, and the path then stays relative to the working directory.
    step.file = path.is_absolute() || folder.empty() ? path.string() : (folder / path).string();
}

// Reads one list item, which is either the bare word restart or a map with a single key naming the
// step. Several steps take a short form, a single value, and a long form, a map with options. Only
// the fields a kind uses are set; the rest keep the defaults from Step.
Step readStep(const YAML::Node &item, const std::filesystem::path &folder)
{
    Step step;
    step.line = lineOf(item);
    if (item.IsScalar()) {
        if (item.Scalar() != stepKeyword(StepKind::Restart))
            fail(item, "unknown step \"" + item.Scalar() + "\" (only restart stands alone)");
        step.kind = StepKind::Restart;
        return step;
    }
    // Catches options written beside the step's key instead of below it: "press: 1" with "hold:
    // 2s" at the same level makes a map of two keys. It also ensures that begin() below has an
    // entry to point at.
    if (!item.IsMap() || item.size() != 1)
        fail(item, "a step is one key with its value, such as \"- press: 1\"");
    const auto pair = *item.begin();
    const std::string key = scalar(pair.first, "a step");
    const YAML::Node value = pair.second;
    const std::string where = key;
    // An empty value has no place of its own in the file: the step's line stands for it.
    if (value.IsNull() && key != stepKeyword(StepKind::Restart))
        fail(item, key + " needs a value");

    if (key == "wait-digits" || key == "expect-digits") {
        step.kind = key == "wait-digits" ? StepKind::WaitDigits : StepKind::ExpectDigits;
        // Only the waiting kind has a map form. An expect-digits with a map goes to the other
        // branch, where digitText refuses it as not being a single value; the serial and LED steps
        // work the same way.
        if (step.kind == StepKind::WaitDigits && value.IsMap()) {
            auto f = fields(value, where, {"text", "within"}, {"text"});
            step.text = digitText(f["text"], "text");
            step.duration = f.count("within") ? duration(f["within"], "within") : DEFAULT_WITHIN;
        } else {
            step.text = digitText(value, key);
            step.duration = DEFAULT_WITHIN;
        }
    } else if (key == "wait-serial" || key == "expect-serial" || key == "send-serial") {
        step.kind = key == "wait-serial" ? StepKind::WaitSerial
                    : key == "expect-serial" ? StepKind::ExpectSerial
                                             : StepKind::SendSerial;
        step.duration = DEFAULT_WITHIN;
        if (step.kind == StepKind::WaitSerial && value.IsMap()) {
            auto f = fields(value, where, {"text", "within"}, {"text"});
            step.text = serialStepText(f["text"], "text");
            if (f.count("within"))
                step.duration = duration(f["within"], "within");
        } else {
            step.text = serialStepText(value, key);
        }
    } else if (key == "press") {
        step.kind = StepKind::Press;
        step.duration = DEFAULT_HOLD;
        if (value.IsMap()) {
            auto f = fields(value, where, {"switch", "hold"}, {"switch"});
            step.number = static_cast<int>(number(f["switch"], "switch", 1, 4));
            if (f.count("hold"))
                step.duration = duration(f["hold"], "hold");
        } else {
            step.number = static_cast<int>(number(value, "press", 1, 4));
        }
    } else if (key == "dip") {
        step.kind = StepKind::Dip;
        if (!value.IsSequence())
            fail(value, "dip takes a list of the DIP switches that are on, such as [2, 5] or []");
        // The list is the full state and not a change: the runner switches off whatever is not
        // named, so [] is valid and turns all of them off.
        for (const YAML::Node &n : value) {
            // The runner uses dip - 1 as an index into an array of board::DIP_COUNT entries, so
            // this range must stay within that size.
            const int dip = static_cast<int>(number(n, "DIP switch", 1, 8));
            for (int known : step.dips)
                if (known == dip)
                    fail(n, "DIP switch " + std::to_string(dip) + " given twice");
            step.dips.push_back(dip);
        }
    } else if (key == "wait-led" || key == "expect-led") {
        step.kind = key == "wait-led" ? StepKind::WaitLed : StepKind::ExpectLed;
        step.duration = DEFAULT_WITHIN;
        if (step.kind == StepKind::WaitLed && value.IsMap()) {
            auto f = fields(value, where, {"state", "within"}, {"state"});
            step.on = ledState(f["state"], "state");
            if (f.count("within"))
                step.duration = duration(f["within"], "within");
        } else {
            step.on = ledState(value, key);
        }
    } else if (key == "set-port") {
        step.kind = StepKind::SetPort;
        auto f = fields(value, where, {"port", "value"}, {"port", "value"});
        step.port = static_cast<int>(number(f["port"], "port", 0, 4));
        step.value = number(f["value"], "value", 0, 0xFFFFFFFFu);
        // The bridge takes this value on any port as its end of input.
        if (step.value == 0x9999u)
            fail(f["value"], "value 0x9999 would end PinRelay and cannot be set");
    } else if (key == "wait-port" || key == "expect-port") {
        const bool wait = key == "wait-port";
        step.kind = wait ? StepKind::WaitPort : StepKind::ExpectPort;
        auto f = wait ? fields(value, where, {"port", "mask", "value", "within"}, {"port", "value"})
                      : fields(value, where, {"port", "mask", "value"}, {"port", "value"});
        // The runner indexes the snapshot's outputs with this number and relies on the range
        // checked here.
        step.port = static_cast<int>(number(f["port"], "port", 0, 4));
        step.value = number(f["value"], "value", 0, 0xFFFFFFFFu);
        if (f.count("mask"))
            step.mask = number(f["mask"], "mask", 0, 0xFFFFFFFFu);
        // The runner tests (output & mask) == value. With mask 0x0F and value 0x1F, bit 0x10 is
        // always cleared on the left, so a wait could only time out. Without a mask key all bits
        // count and any value passes.
        if (step.value & ~step.mask)
            fail(f["value"], "value has bits outside the mask, so it can never match");
        // expect-port does not allow the key within, so it gets the default, which the runner does
        // not use for it.
        step.duration = f.count("within") ? duration(f["within"], "within") : DEFAULT_WITHIN;
    } else if (key == "sleep") {
        step.kind = StepKind::Sleep;
        step.duration = duration(value, "sleep");
    } else if (key == "checkpoint" || key == "restore") {
        step.kind = key == "checkpoint" ? StepKind::Checkpoint : StepKind::Restore;
        step.text = scalar(value, key + " name");
        if (step.text.empty())
            fail(value, key + " needs a checkpoint name");
    } else if (key == "screenshot") {
        step.kind = StepKind::Screenshot;
        picturePath(step, value, key, folder);
    } else if (key == "expect-screenshot") {
        step.kind = StepKind::ExpectScreenshot;
        if (value.IsMap()) {
            auto f = fields(value, where, {"reference", "tolerance"}, {"reference"});
            picturePath(step, f["reference"], "reference", folder);
            // Left out, the tolerance stays 0.
            if (f.count("tolerance"))
                step.tolerance = tolerance(f["tolerance"]);
        } else {
            picturePath(step, value, key, folder);
        }
    } else if (key == "restart") {
        step.kind = StepKind::Restart;
        // Both "- restart" and "- restart:" are accepted; the second arrives here with a null
        // value, which the check for empty values above lets through for this key alone.
        if (!value.IsNull())
            fail(value, "restart takes no value");
    } else {
        fail(pair.first, "unknown step \"" + key + "\"");
    }
    return step;
}

// Accepts the top-level keys in any order, so what is required can only be checked after the loop.
Scenario readScenario(const YAML::Node &root, const std::string &file)
{
    if (!root.IsMap())
        fail(root, "a scenario is a map with name, steps and optionally timeout");
    Scenario scenario;
    scenario.file = file;
    std::set<std::string> seen;
    bool hasSteps = false;
    // Relative picture paths in the steps start from here.
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    for (const auto &pair : root) {
        const std::string key = scalar(pair.first, "a key");
        if (!seen.insert(key).second)
            fail(pair.first, "key \"" + key + "\" given twice");
        if (key == "name") {
            scenario.name = scalar(pair.second, "name");
            if (scenario.name.empty())
                fail(pair.second, "name must not be empty");
        } else if (key == "timeout") {
            scenario.timeout = duration(pair.second, "timeout");
            // With a limit of 0 the scenario's deadline would have passed before its first step
            // began.
            if (scenario.timeout.count() == 0)
                fail(pair.second, "timeout must be longer than 0");
        } else if (key == "steps") {
            hasSteps = true;
            if (!pair.second.IsSequence() || pair.second.size() == 0)
                fail(pair.second, "steps must be a list of at least one step");
            for (const YAML::Node &item : pair.second)
                scenario.steps.push_back(readStep(item, folder));
        } else {
            fail(pair.first, "unknown key \"" + key + "\" (a scenario has name, timeout and steps)");
        }
    }
    // An empty name was refused in the loop, so an empty one here means the key is missing.
    if (scenario.name.empty())
        fail(root, "the scenario needs a name");
    if (!hasSteps)
        fail(root, "the scenario needs steps");
    return scenario;
}

} // namespace

// The one place where the reader's exceptions are caught. error may be null, in which case the
// caller learns only that the text was not valid.
std::optional<Scenario> parseScenario(const std::string &yaml, const std::string &file, ScenarioError *error)
{
    try {
        const YAML::Node root = YAML::Load(yaml);
        // An empty file, or one with only comments, loads as null; without this it would be
        // reported as not being a map.
        if (!root.IsDefined() || root.IsNull())
            throw Failure{0, "the file holds no scenario"};
        return readScenario(root, file);
    } catch (const Failure &failure) {
        if (error)
            *error = {file, failure.line, failure.what};
    } catch (const YAML::Exception &e) {
        // msg is the bare message; what() would repeat the position, which has its own field here.
        // yaml-cpp's line is counted from 0 and is negative when unknown.
        if (error)
            *error = {file, e.mark.line >= 0 ? e.mark.line + 1 : 0, e.msg};
    }
    return std::nullopt;
}

// The path serves both for the messages and as the base for relative picture paths, so the same
// scenario text can refer to other pictures when read from another folder.
std::optional<Scenario> readScenarioFile(const std::string &path, ScenarioError *error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error)
            *error = {path, 0, std::string("cannot read the file: ") + std::strerror(errno)};
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    return parseScenario(text.str(), path, error);
}

} // namespace ctl
