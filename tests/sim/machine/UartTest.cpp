// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/machine/Uart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace nBoardSim;

namespace {

// The board's contract.
constexpr std::uint32_t RBR = 0x00; // THR on write, DLL with DLAB
constexpr std::uint32_t THR = 0x00;
constexpr std::uint32_t IER = 0x04; // DLM with DLAB
constexpr std::uint32_t IIR = 0x08;
// Shares its offset with IIR: a read gives IIR and a write goes to FCR.
constexpr std::uint32_t FCR = 0x08;
constexpr std::uint32_t LCR = 0x0C;
constexpr std::uint32_t LSR = 0x14;
constexpr std::uint32_t SCR = 0x1C;
constexpr std::uint32_t WORD = 0xFFFFFFFF;
// The registers are one byte wide, in the low byte of their word, so this is the usual mask for a
// write here.
constexpr std::uint32_t BYTE = 0x000000FF;
constexpr std::uint32_t DLAB = 0x80;
constexpr std::uint32_t IER_RECEIVE = 0x01;
constexpr std::uint32_t IER_THRE = 0x02;
// Bit 0 set means that no interrupt is waiting. The two values below have it clear and name the
// source in the bits above it.
constexpr std::uint32_t IIR_NONE = 0xC1;
constexpr std::uint32_t IIR_RECEIVE = 0xC4;
constexpr std::uint32_t IIR_THRE = 0xC2;
constexpr std::uint32_t LSR_EMPTY = 0x60;
// Bit 0 joins the two transmitter bits while the receive FIFO holds a byte.
constexpr std::uint32_t LSR_DATA = 0x61;

class UartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The callback runs during the write to THR, so a test can compare the sent text right
        // after its put.
        uart.onTransmit = [this](std::uint8_t byte) { sent.push_back(static_cast<char>(byte)); };
    }

    std::uint32_t get(std::uint32_t offset)
    {
        std::uint32_t value = 0xDEADBEEF;
        EXPECT_TRUE(uart.read(offset, value)) << std::hex << offset;
        return value;
    }
    void put(std::uint32_t offset, std::uint32_t value, std::uint32_t mask = BYTE)
    {
        EXPECT_TRUE(uart.write(offset, value, mask)) << std::hex << offset;
    }

    Uart uart;
    std::string sent;
};

TEST_F(UartTest, EachThrByteGoesOutAtOnce)
{
    // The cast goes through an unsigned byte so that a char with its top bit set is not extended
    // into the upper bits of the word.
    for (char c : std::string("Hi!\n"))
        put(THR, static_cast<std::uint8_t>(c));
    // Of a whole word written to THR, the low byte alone is sent, here 'x'.
    put(THR, 0xFFFFFF00 | 'x', WORD);
    EXPECT_EQ(sent, "Hi!\nx");
    EXPECT_EQ(get(LSR), LSR_EMPTY) << "THR and the transmitter are always empty";
}

TEST_F(UartTest, AWriteThatMissesTheRegistersByteSendsNothing)
{
    put(THR, 0x4100, 0x0000FF00);
    EXPECT_EQ(sent, "");
}

TEST_F(UartTest, DlabTurnsThrAndIerIntoTheDivisorLatch)
{
    EXPECT_EQ(get(LCR), 0u);
    put(LCR, DLAB | 0x03);
    put(THR, 0x61);
    // The value 0x02 is also IER_THRE. Had it reached IER, the THRE interrupt would be raised, and
    // the check of interruptPending below would fail.
    put(IER, 0x02);
    EXPECT_EQ(sent, "") << "no byte goes out";
    EXPECT_EQ(get(RBR), 0x61u);
    EXPECT_EQ(get(IER), 0x02u);
    EXPECT_FALSE(uart.interruptPending()) << "IER is untouched";
    // With DLAB clear, offset 0x04 is IER again, and it still has its power-on value.
    put(LCR, 0x03);
    EXPECT_EQ(get(LCR), 0x03u);
    EXPECT_EQ(get(IER), 0u);
    put(LCR, DLAB | 0x03);
    EXPECT_EQ(get(RBR), 0x61u) << "the latch keeps its value";
}

TEST_F(UartTest, ReceivedBytesAreReadInOrderAndAnEmptyFifoReadsZero)
{
    EXPECT_EQ(get(LSR), LSR_EMPTY);
    // An empty FIFO and a received zero byte both read as 0; bit 0 of LSR tells them apart.
    EXPECT_EQ(get(RBR), 0u);
    EXPECT_TRUE(uart.receive('a'));
    EXPECT_TRUE(uart.receive('b'));
    EXPECT_EQ(get(LSR), LSR_DATA);
    EXPECT_EQ(get(RBR), std::uint32_t('a'));
    EXPECT_EQ(get(RBR), std::uint32_t('b'));
    EXPECT_EQ(get(LSR), LSR_EMPTY);
    EXPECT_EQ(get(RBR), 0u);
}

TEST_F(UartTest, TheReceiveFifoHoldsSixteenBytes)
{
    EXPECT_EQ(uart.receiveRoom(), 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(uart.receive(static_cast<std::uint8_t>(i)));
    EXPECT_EQ(uart.receiveRoom(), 0u);
    // A byte that finds the FIFO full is refused and lost; the reads below go from 1 to 16 with no
    // 99 among them.
    EXPECT_FALSE(uart.receive(99));
    // This 0 is the first byte received, not the value of an empty FIFO, and reading it frees one
    // place.
    EXPECT_EQ(get(RBR), 0u);
    EXPECT_EQ(uart.receiveRoom(), 1u);
    EXPECT_TRUE(uart.receive(16));
    for (std::uint32_t i = 1; i <= 16; ++i)
        EXPECT_EQ(get(RBR), i);
    EXPECT_EQ(uart.receiveRoom(), 16u);
}

TEST_F(UartTest, FcrBitOneClearsTheReceiveFifoAndTheRestIsIgnored)
{
    uart.receive('a');
    uart.receive('b');
    put(FCR, 0xC5); // enable FIFOs, clear transmit, trigger level: no effect here
    EXPECT_EQ(get(LSR), LSR_DATA);
    put(FCR, 0x02, 0x0000FF00);
    EXPECT_EQ(get(LSR), LSR_DATA) << "the byte with FCR was not written";
    // Bit 1 is set in 0x07, unlike in 0xC5, so the two waiting bytes are dropped unread.
    put(FCR, 0x07);
    EXPECT_EQ(get(LSR), LSR_EMPTY);
    EXPECT_EQ(uart.receiveRoom(), 16u);
    EXPECT_EQ(get(RBR), 0u);
}

// IIR for each combination of enabled interrupts and received data; THRE not yet reported.
struct IirCase
{
    std::string name;
    std::uint32_t ier;
    bool data;
    std::uint32_t iir;
    bool pending;
};

TEST_F(UartTest, IirNamesTheInterruptAndReceiveComesFirst)
{
    const std::vector<IirCase> cases = {
        {"NothingEnabled", 0, true, IIR_NONE, false},
        {"ReceiveEnabledNoData", IER_RECEIVE, false, IIR_NONE, false},
        {"ReceiveEnabledWithData", IER_RECEIVE, true, IIR_RECEIVE, true},
        {"ThreEnabled", IER_THRE, false, IIR_THRE, true},
        {"ThreEnabledWithDataNotEnabled", IER_THRE, true, IIR_THRE, true},
        {"BothReceiveFirst", IER_RECEIVE | IER_THRE, true, IIR_RECEIVE, true},
        {"BothNoData", IER_RECEIVE | IER_THRE, false, IIR_THRE, true},
    };
    for (const IirCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Reset puts IER back to 0, so the write below is a change from 0 to 1, which is what
        // raises THRE. It also drops the byte of the case before.
        uart.reset();
        // The byte arrives before its interrupt is enabled. The request depends on data waiting in
        // the FIFO, not on the moment of arrival.
        if (c.data)
            uart.receive('z');
        put(IER, c.ier);
        // This has to come before the read of IIR, because reporting THRE clears it.
        EXPECT_EQ(uart.interruptPending(), c.pending);
        EXPECT_EQ(get(IIR), c.iir);
    }
}

TEST_F(UartTest, ThreInterruptIsClearedByReportingItAndBackAfterTheNextThrWrite)
{
    EXPECT_FALSE(uart.interruptPending());
    put(IER, IER_THRE);
    EXPECT_TRUE(uart.interruptPending()) << "THR is empty the moment the interrupt is enabled";
    EXPECT_EQ(get(IIR), IIR_THRE);
    EXPECT_FALSE(uart.interruptPending());
    EXPECT_EQ(get(IIR), IIR_NONE);
    put(IER, IER_THRE);
    EXPECT_FALSE(uart.interruptPending()) << "IER bit 1 stayed set: nothing new";
    put(THR, 'a');
    EXPECT_TRUE(uart.interruptPending());
    EXPECT_EQ(get(IIR), IIR_THRE);
    // Switching the bit off and on again raises the interrupt anew, without another byte being
    // written to THR.
    put(IER, 0);
    put(IER, IER_THRE);
    EXPECT_TRUE(uart.interruptPending()) << "IER bit 1 went from 0 to 1";
}

TEST_F(UartTest, ReportingReceiveDataLeavesThreRaised)
{
    put(IER, IER_RECEIVE | IER_THRE);
    uart.receive('q');
    // THRE is waiting too, but receive data is reported first, and this read must not clear the
    // one it did not name. Reading RBR then empties the FIFO, so THRE comes next and is cleared by
    // its own report.
    EXPECT_EQ(get(IIR), IIR_RECEIVE);
    EXPECT_EQ(get(RBR), std::uint32_t('q'));
    EXPECT_EQ(get(IIR), IIR_THRE);
    EXPECT_EQ(get(IIR), IIR_NONE);
}

TEST_F(UartTest, IerKeepsItsTwoInterruptBits)
{
    put(IER, 0xFF);
    EXPECT_EQ(get(IER), 0x03u);
    put(IER, 0x00, 0x0000FF00);
    EXPECT_EQ(get(IER), 0x03u);
}

TEST_F(UartTest, ScrAndLcrReadBackAndNarrowWritesMissingThemChangeNothing)
{
    put(SCR, 0x5A);
    put(LCR, 0x1B);
    EXPECT_EQ(get(SCR), 0x5Au);
    EXPECT_EQ(get(LCR), 0x1Bu);
    put(SCR, 0xFFFF, 0x0000FF00);
    EXPECT_EQ(get(SCR), 0x5Au);
    // The write is accepted, as put checks, and then has no effect.
    put(LSR, 0); // read only
    EXPECT_EQ(get(LSR), LSR_EMPTY);
}

TEST_F(UartTest, OtherOffsetsAnswerNothing)
{
    for (std::uint32_t offset : {0x10u, 0x18u, 0x20u, 0x24u, 0x30u, 0x01u, 0x3FFCu}) {
        std::uint32_t value = 0;
        EXPECT_FALSE(uart.read(offset, value)) << std::hex << offset;
        // The value is the letter 'A', so an offset taken for THR by mistake would show up in the
        // sent text.
        EXPECT_FALSE(uart.write(offset, 0x41, WORD)) << std::hex << offset;
    }
    EXPECT_EQ(sent, "");
}

TEST_F(UartTest, SaveAndLoadBringBackTheFifoTheLatchAndTheThreState)
{
    // Each byte is read before the next arrives, so the FIFO ends up empty but with its positions
    // past a full turn of sixteen. The two bytes saved below then lie away from the start of the
    // ring.
    for (int i = 0; i < 20; ++i) { // round the FIFO's ring
        uart.receive(static_cast<std::uint8_t>('A' + i));
        get(RBR);
    }
    uart.receive('x');
    uart.receive('y');
    // With DLAB set the next two writes fill the latch with 0x12 and 0x34. It has to be cleared
    // again before IER can be written further down.
    put(LCR, DLAB);
    put(THR, 0x12);
    put(IER, 0x34);
    put(LCR, 0x03);
    put(SCR, 0x77);
    // Raises THRE and leaves it unreported, so the pending state itself has to survive the save.
    // Receive interrupts stay off, which is why IIR names THRE although two bytes are waiting.
    put(IER, IER_THRE);
    const std::vector<std::uint8_t> saved = uart.save();

    Uart other;
    ASSERT_TRUE(other.load(saved));
    EXPECT_EQ(other.save(), saved);
    EXPECT_TRUE(other.interruptPending());
    std::uint32_t value = 0;
    ASSERT_TRUE(other.read(IIR, value));
    EXPECT_EQ(value, IIR_THRE);
    // The final 0 shows that exactly the two bytes came back.
    for (std::uint32_t expected : {std::uint32_t('x'), std::uint32_t('y'), 0u}) {
        ASSERT_TRUE(other.read(RBR, value));
        EXPECT_EQ(value, expected);
    }
    ASSERT_TRUE(other.read(SCR, value));
    EXPECT_EQ(value, 0x77u);
    // The latch can be read while DLAB is set, so the bit is turned on again in the copy.
    ASSERT_TRUE(other.write(LCR, DLAB, BYTE));
    ASSERT_TRUE(other.read(RBR, value));
    EXPECT_EQ(value, 0x12u);
    ASSERT_TRUE(other.read(IER, value));
    EXPECT_EQ(value, 0x34u);
    EXPECT_EQ(sent, "");
}

TEST_F(UartTest, LoadRefusesBytesSaveDidNotGiveAndChangesNothing)
{
    uart.receive('a');
    put(SCR, 0x11);
    const std::vector<std::uint8_t> before = uart.save();
    std::vector<std::uint8_t> truncated = before;
    truncated.resize(truncated.size() - 1);
    std::vector<std::uint8_t> longer = before;
    longer.push_back(0);
    std::vector<std::uint8_t> wrongTag = before;
    wrongTag[3] ^= 1;
    std::vector<std::uint8_t> tooManyBytes = before;
    // The FIFO holds sixteen bytes, so 17 cannot be a real count.
    tooManyBytes[4] = 17; // the FIFO's count
    std::vector<std::uint8_t> badFlag = before;
    // The last byte is a flag, and load refuses a value such as 7 there.
    badFlag.back() = 7;
    for (const std::vector<std::uint8_t> &garbage :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(64, 0xFF), truncated, longer, wrongTag, tooManyBytes,
          badFlag}) {
        EXPECT_FALSE(uart.load(garbage));
        EXPECT_EQ(uart.save(), before);
    }
}

TEST_F(UartTest, ResetEmptiesTheFifoAndClearsTheRegisters)
{
    uart.receive('a');
    put(IER, IER_RECEIVE | IER_THRE);
    put(SCR, 0x11);
    // 0x83 leaves DLAB set. Reset has to clear it, or the read of IER below would show the divisor
    // latch instead.
    put(LCR, 0x83);
    uart.reset();
    EXPECT_EQ(uart.receiveRoom(), 16u);
    EXPECT_FALSE(uart.interruptPending());
    EXPECT_EQ(get(LCR), 0u);
    EXPECT_EQ(get(SCR), 0u);
    EXPECT_EQ(get(IER), 0u);
    EXPECT_EQ(get(IIR), IIR_NONE);
    EXPECT_EQ(get(LSR), LSR_EMPTY);
    EXPECT_EQ(uart.save(), Uart().save());
}

} // namespace
