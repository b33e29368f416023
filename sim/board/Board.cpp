#include "sim/board/Board.h"

namespace nBoardSim {

namespace {

// What the firmware drives, computed from its state and the inputs; other pins stay as they are.
PortArray firmwareOutputs(const BoardState &board)
{
    PortArray outputs = board.outputs;
    const DemoFirmwareState &fw = board.firmware;
    outputs[LED_PORT] = fw.ledLit ? (outputs[LED_PORT] & ~LED_BIT) : (outputs[LED_PORT] | LED_BIT);

    const std::uint8_t dipOn = static_cast<std::uint8_t>(~board.inputs[DIP_PORT] & 0xFF);
    const std::uint8_t shown = dipOn != 0 ? dipOn : fw.counter;
    const std::uint8_t point = dipOn != 0 ? SEGMENT_POINT : 0;
    outputs[LEFT_DIGIT_PORT] = digitPortValue(static_cast<std::uint8_t>(segmentsOf(shown >> 4) | point));
    outputs[RIGHT_DIGIT_PORT] = digitPortValue(static_cast<std::uint8_t>(segmentsOf(shown & 0xF) | point));
    return outputs;
}

std::vector<PortChange> applyOutputs(BoardState &board, const PortArray &outputs)
{
    std::vector<PortChange> changes;
    for (std::uint32_t port = 0; port < PORT_COUNT; ++port) {
        if (outputs[port] != board.outputs[port]) {
            board.outputs[port] = outputs[port];
            changes.push_back({port, outputs[port]});
        }
    }
    return changes;
}

} // namespace

BoardState powerOnState()
{
    BoardState board;
    board.inputs = {0xFFFFFF3F, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    board.outputs = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    board.gpioInput = 0xFFFFFF3F;
    return board;
}

std::uint8_t segmentsOf(std::uint8_t digit)
{
    static const std::uint8_t SEGMENTS[16] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07,
                                              0x7F, 0x6F, 0x77, 0x7C, 0x39, 0x5E, 0x79, 0x71};
    return SEGMENTS[digit & 0xF];
}

std::uint32_t digitPortValue(std::uint8_t segments)
{
    return 0xFFFFFF00u | static_cast<std::uint8_t>(~segments);
}

namespace DemoFirmware {

std::vector<PortChange> start(BoardState &board)
{
    board.firmware = DemoFirmwareState();
    return applyOutputs(board, firmwareOutputs(board));
}

std::vector<PortChange> onInput(BoardState &board, std::uint32_t port, std::uint32_t value)
{
    if (port >= PORT_COUNT)
        return {};
    const std::uint32_t before = board.inputs[port];
    board.inputs[port] = value;
    if (port == SWITCH_PORT) {
        const std::uint32_t falling = before & ~value;
        const std::uint32_t rising = ~before & value;
        DemoFirmwareState &fw = board.firmware;
        if (falling & SWITCH_1)
            ++fw.counter;
        if (falling & SWITCH_2)
            --fw.counter;
        if (rising & SWITCH_3)
            fw.counter = 0;
        if (rising & SWITCH_4)
            fw.blinking = !fw.blinking;
    }
    return applyOutputs(board, firmwareOutputs(board));
}

std::vector<PortChange> onTick(BoardState &board)
{
    if (board.firmware.blinking)
        board.firmware.ledLit = !board.firmware.ledLit;
    return applyOutputs(board, firmwareOutputs(board));
}

} // namespace DemoFirmware

} // namespace nBoardSim
