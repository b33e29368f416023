// SPDX-License-Identifier: GPL-3.0-or-later
// Raw form speed. The plain escaping loop is the yardstick for the 4 KiB
// string: it escapes the same image bytes one by one into a fresh string,
// the least any encoder has to do.

#include "extapps/Message.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

using vlmExtApps::Message;

namespace {

constexpr std::size_t STRING_BYTES = 4096;

// Random bytes 1..255, so about one in 255 is an 0xFF that needs escaping.
std::string randomText()
{
    std::mt19937 rng(42);
    std::string text(STRING_BYTES, 'x');
    for (char& c : text) {
        c = static_cast<char>(1 + rng() % 255);
    }
    return text;
}

const std::string& text4k()
{
    static const std::string text = randomText();
    return text;
}

void fillPortMessage(Message& m)
{
    m << 4u << 0xFFFFFF3Fu;
}

void BM_PortMessage_ToRaw(benchmark::State& state)
{
    Message m;
    fillPortMessage(m);
    for (auto _ : state) {
        std::string raw = m.toRaw();
        benchmark::DoNotOptimize(raw);
    }
}
BENCHMARK(BM_PortMessage_ToRaw);

void BM_PortMessage_FromRaw(benchmark::State& state)
{
    Message m;
    fillPortMessage(m);
    const std::string raw = m.toRaw();
    for (auto _ : state) {
        auto decoded = Message::fromRaw(raw);
        benchmark::DoNotOptimize(decoded.get());
    }
}
BENCHMARK(BM_PortMessage_FromRaw);

// The figure with a target: encode plus decode under 250 ns.
void BM_PortMessage_ToRawFromRaw(benchmark::State& state)
{
    Message m;
    fillPortMessage(m);
    for (auto _ : state) {
        auto decoded = Message::fromRaw(m.toRaw());
        benchmark::DoNotOptimize(decoded.get());
    }
}
BENCHMARK(BM_PortMessage_ToRawFromRaw);

// What the bridge does per input line and per output value: build, encode,
// decode, read both entries.
void BM_PortMessage_BuildEncodeDecodeRead(benchmark::State& state)
{
    for (auto _ : state) {
        Message m;
        fillPortMessage(m);
        auto decoded = Message::fromRaw(m.toRaw());
        unsigned int port = 0;
        unsigned int value = 0;
        *decoded >> port >> value;
        benchmark::DoNotOptimize(port);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_PortMessage_BuildEncodeDecodeRead);

void BM_String4KiB_ToRaw(benchmark::State& state)
{
    Message m;
    m << text4k();
    for (auto _ : state) {
        std::string raw = m.toRaw();
        benchmark::DoNotOptimize(raw);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * STRING_BYTES));
}
BENCHMARK(BM_String4KiB_ToRaw);

void BM_String4KiB_FromRaw(benchmark::State& state)
{
    Message m;
    m << text4k();
    const std::string raw = m.toRaw();
    for (auto _ : state) {
        auto decoded = Message::fromRaw(raw);
        benchmark::DoNotOptimize(decoded.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * STRING_BYTES));
}
BENCHMARK(BM_String4KiB_FromRaw);

// Reference: the byte image of the same message (type byte, text, closing
// 0) escaped byte by byte.
void BM_String4KiB_PlainEscapeLoop(benchmark::State& state)
{
    std::string image;
    image.push_back('\x08');
    image += text4k();
    image.push_back('\0');
    for (auto _ : state) {
        std::string raw;
        raw.reserve(image.size() + 16);
        for (char c : image) {
            if (c == '\0') {
                raw.push_back('\xFF');
                raw.push_back('\x01');
            } else if (c == '\xFF') {
                raw.push_back('\xFF');
                raw.push_back('\xFF');
            } else {
                raw.push_back(c);
            }
        }
        benchmark::DoNotOptimize(raw);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * STRING_BYTES));
}
BENCHMARK(BM_String4KiB_PlainEscapeLoop);

} // namespace

BENCHMARK_MAIN();
