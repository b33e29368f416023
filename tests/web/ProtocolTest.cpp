// SPDX-License-Identifier: GPL-3.0-or-later
// The page's messages: which a viewer may send, and the state the server sends.

#include "web/Protocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using web::ViewerMessage;

// One accepted message and the fields it must give. Fields that a kind does not use are expected
// at 0 and false.
struct Good
{
    const char *text;
    ViewerMessage::Kind kind;
    // The switch as the page numbers it, from 1; 0 for the view kinds, which name no switch.
    int number;
    // Holds whichever flag the type has: "pressed" for tact, "on" for dip and serial-view, "log"
    // for view. A toggle has no flag and leaves it false.
    bool on;
};

// Besides the plain shapes, the rows show that key order and outer spaces do not matter, and that
// a whole number may be written as 3.0. The lowest and highest switch numbers of tact and dip are
// both here.
const Good GOOD[] = {
    {R"({"type":"tact","switch":1,"pressed":true})", ViewerMessage::Kind::Tact, 1, true},
    {R"({"type":"tact","switch":4,"pressed":false})", ViewerMessage::Kind::Tact, 4, false},
    {R"({"pressed":true,"switch":2,"type":"tact"})", ViewerMessage::Kind::Tact, 2, true},
    {R"( {"type":"tact","switch":3.0,"pressed":true} )", ViewerMessage::Kind::Tact, 3, true},
    {R"({"type":"dip","switch":1,"on":true})", ViewerMessage::Kind::Dip, 1, true},
    {R"({"type":"dip","switch":8,"on":false})", ViewerMessage::Kind::Dip, 8, false},
    {R"({"type":"toggle","switch":2})", ViewerMessage::Kind::Toggle, 2, false},
    {R"({"switch":8.0,"type":"toggle"})", ViewerMessage::Kind::Toggle, 8, false},
    {R"({"type":"view","log":true})", ViewerMessage::Kind::View, 0, true},
    {R"({"type":"view","log":false})", ViewerMessage::Kind::View, 0, false},
    {R"({"type":"serial-view","on":true})", ViewerMessage::Kind::SerialView, 0, true},
    {R"({"on":false,"type":"serial-view"})", ViewerMessage::Kind::SerialView, 0, false},
};

TEST(ViewerMessageTest, KnownShapesAreRead)
{
    for (const Good &good : GOOD) {
        QString error;
        const std::optional<ViewerMessage> message = web::parseViewerMessage(good.text, &error);
        // The optional is dereferenced below, so a refused message has to end the test here.
        ASSERT_TRUE(message) << good.text << ": " << error.toStdString();
        EXPECT_EQ(message->kind, good.kind) << good.text;
        EXPECT_EQ(message->number, good.number) << good.text;
        EXPECT_EQ(message->on, good.on) << good.text;
    }
}

// The text is a std::string because some rows are put together at run time to reach a certain
// length.
struct Bad
{
    std::string text;
    const char *reason; // a part of the error text
};

TEST(ViewerMessageTest, AnythingElseIsRefusedWithAReason)
{
    // The rows go from text that is no JSON, through wrong types and unknown keys, to values just
    // outside their range. 4294967297 is 2^32 + 1: cut down to 32 bits it would become 1 and pass
    // as a valid switch. The bare string "tact" is checked only for "JSON", a word found in both
    // the "not JSON" and the "not a JSON object" message. The last row is a valid message followed
    // by 4096 spaces, so nothing but its length can be the reason.
    const Bad BAD[] = {
        {"", "not JSON"},
        {"tact 1", "not JSON"},
        {R"({"type":"tact","switch":1,"pressed":true)", "not JSON"},
        {"[1,2]", "not a JSON object"},
        {"\"tact\"", "JSON"},
        {"{}", "no \"type\""},
        {R"({"type":7})", "no \"type\""},
        {R"({"type":"reboot"})", "unknown type \"reboot\""},
        {R"({"type":"TACT","switch":1,"pressed":true})", "unknown type"},
        {R"({"type":"tact","switch":0,"pressed":true})", "from 1 to 4"},
        {R"({"type":"tact","switch":5,"pressed":true})", "from 1 to 4"},
        {R"({"type":"tact","switch":1.5,"pressed":true})", "from 1 to 4"},
        {R"({"type":"tact","switch":"1","pressed":true})", "from 1 to 4"},
        {R"({"type":"tact","switch":-1,"pressed":true})", "from 1 to 4"},
        {R"({"type":"tact","switch":1e300,"pressed":true})", "from 1 to 4"},
        // Far beyond an int: refused before any conversion to one.
        {R"({"type":"tact","switch":-1e300,"pressed":true})", "from 1 to 4"},
        {R"({"type":"dip","switch":4294967297,"on":true})", "from 1 to 8"},
        {R"({"type":"toggle","switch":9})", "from 1 to 8"},
        {R"({"type":"toggle","switch":1e19})", "from 1 to 8"},
        {R"({"type":"toggle"})", "from 1 to 8"},
        {R"({"type":"toggle","switch":1,"on":true})", "unknown keys"},
        {R"({"type":"tact","switch":1})", "\"pressed\": true or false"},
        {R"({"type":"tact","switch":1,"pressed":1})", "\"pressed\": true or false"},
        {R"({"type":"tact","switch":1,"pressed":"yes"})", "\"pressed\": true or false"},
        {R"({"type":"tact","switch":1,"pressed":true,"port":0})", "unknown keys"},
        {R"({"type":"dip","switch":9,"on":true})", "from 1 to 8"},
        {R"({"type":"dip","switch":1,"pressed":true})", "\"on\": true or false"},
        {R"({"type":"view","log":true,"switch":1})", "unknown keys"},
        {R"({"type":"view","log":null})", "\"log\": true or false"},
        {R"({"type":"serial-view"})", "\"on\": true or false"},
        {R"({"type":"serial-view","on":true,"text":"x"})", "unknown keys"},
        {R"({"type":"serial"})", "\"text\": a string"},
        {R"({"type":"serial","text":5})", "\"text\": a string"},
        {R"({"type":"serial","text":""})", "1 to 1024 bytes of text, not 0"},
        {R"({"type":"serial","text":")" + std::string(1025, 'a') + "\"}", "1 to 1024 bytes of text, not 1025"},
        // Two bytes each in UTF-8: 513 of them are over the limit.
        {R"({"type":"serial","text":")" + std::string(513 * 2, 'x') + "\"}", "1 to 1024 bytes"},
        {R"({"type":"serial","text":"hi","port":1})", "unknown keys in \"serial\""},
        {R"({"type":"tact","switch":1,"pressed":true})" + std::string(4096, ' '), "longer than 4096 bytes"},
    };
    for (const Bad &bad : BAD) {
        QString error;
        EXPECT_FALSE(web::parseViewerMessage(QByteArray::fromStdString(bad.text), &error)) << bad.text;
        // A part of the text is enough, so the wording around it may change without breaking the
        // rows.
        EXPECT_NE(error.toStdString().find(bad.reason), std::string::npos)
            << bad.text.substr(0, 80) << " gave \"" << error.toStdString() << "\"";
    }
}

// Serial text: exactly the UTF-8 bytes, control characters as JSON escapes give them.
TEST(ViewerMessageTest, SerialTextIsTakenAsItsBytes)
{
    const std::pair<std::string, std::string> CASES[] = {
        {R"({"type":"serial","text":"echo hi\n"})", "echo hi\n"},
        {R"({"text":"\u0000\u001b[A","type":"serial"})", std::string("\0\x1b[A", 4)},
        {"{\"type\":\"serial\",\"text\":\"gr\xc3\xbc\xc3\x9f\"}", "gr\xc3\xbc\xc3\x9f"},
        {R"({"type":"serial","text":")" + std::string(1024, 'a') + "\"}", std::string(1024, 'a')},
    };
    for (const auto &[text, bytes] : CASES) {
        QString error;
        const std::optional<ViewerMessage> message = web::parseViewerMessage(QByteArray::fromStdString(text), &error);
        ASSERT_TRUE(message) << text.substr(0, 60) << ": " << error.toStdString();
        EXPECT_EQ(message->kind, ViewerMessage::Kind::Serial);
        // The comparison covers the length as well, so a text cut at its NUL byte would fail.
        EXPECT_EQ(message->text, bytes);
    }
}

TEST(ViewerMessageTest, AMessageOfExactlyTheLimitIsRead)
{
    std::string text = R"({"type":"dip","switch":2,"on":true})";
    // Trailing spaces are valid JSON, so only the size is put to the test: the message has 35
    // bytes and gets 4061 spaces.
    text += std::string(web::MAX_MESSAGE_BYTES - text.size(), ' ');
    // Ties the constant to the number that the error text for longer messages names.
    ASSERT_EQ(text.size(), 4096u);
    QString error;
    EXPECT_TRUE(web::parseViewerMessage(QByteArray::fromStdString(text), &error)) << error.toStdString();
}

TEST(SegmentLettersTest, BitsNameTheirSegments)
{
    // Bit 0 is segment a, and so on up to bit 6 for g; bit 7 is the point, p. 0x5B is 0101 1011 in
    // binary, so bits 0, 1, 3, 4 and 6 are set, which gives "abdeg".
    const std::pair<std::uint8_t, const char *> CASES[] = {
        {0x00, ""}, {0x3F, "abcdef"}, {0x06, "bc"}, {0x40, "g"}, {0x80, "p"}, {0xFF, "abcdefgp"}, {0x5B, "abdeg"},
    };
    for (const auto &[mask, letters] : CASES)
        EXPECT_EQ(web::segmentLetters(mask), letters) << int(mask);
}

// Text that is not a JSON object gives an empty object here, so a broken message shows up as
// failed value checks in the tests.
QJsonObject parse(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

TEST(StateMessageTest, NothingSeenYetIsNull)
{
    const QJsonObject state = parse(web::formatState(web::BoardView{}, nullptr));
    EXPECT_EQ(state.value("type").toString(), "state");
    EXPECT_EQ(state.value("link").toObject().value("state").toString(), "waiting");
    EXPECT_EQ(state.value("link").toObject().value("text").toString(), "waiting for a simulation");
    // In Qt a missing key reads as undefined, for which isNull() is false. The check therefore
    // wants the key to be there with an explicit null, not left out.
    EXPECT_TRUE(state.value("led").isNull());
    EXPECT_TRUE(state.value("digits").isNull());
    // The arrays have their full length before anything is known, so a page can index them from
    // the first message on.
    EXPECT_EQ(state.value("tact").toArray().size(), 4);
    EXPECT_EQ(state.value("dip").toArray().size(), 8);
    EXPECT_EQ(state.value("ports").toObject().value("out").toArray().size(), 5);
    EXPECT_TRUE(state.value("ports").toObject().value("out").toArray().at(2).isNull());
    // The log differs from the led and the digits: without a LogPart its key is left out
    // altogether, not sent as null.
    EXPECT_FALSE(state.contains("log"));
}

TEST(StateMessageTest, TheBoardIsSentDecoded)
{
    web::BoardView view;
    // The link state is taken from a line of text. Of that line the PID reaches the message text
    // and the host does not.
    view.status.lineReceived("Connected to simulation (PID 42, host lab).");
    // Outputs are active low: only bit 18 is 0 here, and that lights the LED.
    view.outputs[1] = 0xFFFBFFFFu;   // LED bit low: lit
    // Comes to 0xFFFFFF79. The low byte inverted is 0x86, bits 1, 2 and 7, so segments b, c and
    // the point are lit.
    view.outputs[2] = 0xFFFFFF7Fu - 0x06; // "1" with its point
    // 0xC0 inverted is 0x3F, bits 0 to 5, so segments a to f are lit and g stays dark.
    view.outputs[3] = 0xFFFFFFC0u;   // "0"
    view.inputs[0] = 0xFFFFFF2Fu;
    view.tactPressed = {true, false, false, true};
    view.dipOn[0] = true;
    web::LogPart log{{"2:$ffffff79", "Hello"}, 7};
    const QJsonObject state = parse(web::formatState(view, &log));
    EXPECT_EQ(state.value("link").toObject().value("state").toString(), "connected");
    EXPECT_EQ(state.value("link").toObject().value("text").toString(), "connected to simulation PID 42");
    // The default of false makes a missing or null value fail here as well as a dark LED.
    EXPECT_EQ(state.value("led").toBool(false), true);
    const QJsonArray digits = state.value("digits").toArray();
    ASSERT_EQ(digits.size(), 2);
    EXPECT_EQ(digits.at(0).toObject().value("segments").toString(), "bcp");
    EXPECT_EQ(digits.at(0).toObject().value("text").toString(), "1.");
    EXPECT_EQ(digits.at(1).toObject().value("segments").toString(), "abcdef");
    EXPECT_EQ(digits.at(1).toObject().value("text").toString(), "0");
    EXPECT_EQ(state.value("tact").toArray(), (QJsonArray{true, false, false, true}));
    EXPECT_EQ(state.value("dip").toArray().at(0).toBool(), true);
    // Ports are sent as raw unsigned words. These are above the largest int, so they are read as
    // doubles, which hold 32-bit values exactly.
    EXPECT_EQ(state.value("ports").toObject().value("in").toArray().at(0).toDouble(), double(0xFFFFFF2Fu));
    EXPECT_EQ(state.value("ports").toObject().value("out").toArray().at(3).toDouble(), double(0xFFFFFFC0u));
    EXPECT_EQ(state.value("log").toObject().value("lines").toArray(), (QJsonArray{"2:$ffffff79", "Hello"}));
    EXPECT_EQ(state.value("log").toObject().value("skipped").toInt(), 7);
}

} // namespace

TEST(StateMessageTest, SerialLinesGoAsTheyAreGiven)
{
    web::SerialPart serial;
    // The doubled backslashes make these literal characters, \xff as four of them, not a raw byte.
    // They must come back from the JSON unchanged, neither decoded nor escaped twice.
    serial.lines = {"READY", "\\xff\\xfe raw"};
    serial.skipped = 3;
    serial.partial = "no end yet";
    const QJsonObject state = parse(web::formatState(web::BoardView{}, nullptr, &serial));
    const QJsonObject part = state.value("serial").toObject();
    EXPECT_EQ(part.value("lines").toArray().at(1).toString(), QStringLiteral("\\xff\\xfe raw"));
    EXPECT_EQ(part.value("skipped").toInt(), 3);
    EXPECT_EQ(part.value("partial").toString(), QStringLiteral("no end yet"));
    EXPECT_EQ(part.value("problem").toString(), QString());
    // With no SerialPart given the key is absent, as with the log.
    EXPECT_FALSE(parse(web::formatState(web::BoardView{}, nullptr)).contains("serial"));
}
