// SPDX-License-Identifier: GPL-3.0-or-later
// What one expect-screenshot step costs: the board picture drawn for a state, its comparison with
// a reference picture of the same size, and with the reference's PNG decoding. Each state differs
// from the one before (the digits count), so no drawing is served from an earlier one.
#include <benchmark/benchmark.h>

#include <QBuffer>

#include "picture/BoardRender.h"
#include "picture/HeadlessGui.h"
#include "picture/PictureCompare.h"

namespace {

picture::BoardLook lookNumber(int i)
{
    picture::BoardLook look;
    look.ledLit = i % 2;
    look.leftDigit = i & 0xFF;
    look.rightDigit = (i * 7) & 0xFF;
    look.tactPressed[static_cast<size_t>(i % 4)] = true;
    look.dipOn[static_cast<size_t>(i % 8)] = true;
    return look;
}

void BM_Render(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(picture::renderBoard(lookNumber(++i)));
}
BENCHMARK(BM_Render)->Unit(benchmark::kMillisecond);

void BM_Compare(benchmark::State& state)
{
    const QImage reference = picture::renderBoard(lookNumber(0));
    const QImage actual = picture::renderBoard(lookNumber(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(picture::comparePictures(actual, reference));
}
BENCHMARK(BM_Compare)->Unit(benchmark::kMillisecond);

// The step: draw, then compare.
void BM_RenderAndCompare(benchmark::State& state)
{
    const QImage reference = picture::renderBoard(lookNumber(0));
    int i = 0;
    for (auto _ : state) {
        const QImage actual = picture::renderBoard(lookNumber(++i));
        benchmark::DoNotOptimize(picture::comparePictures(actual, reference));
    }
}
BENCHMARK(BM_RenderAndCompare)->Unit(benchmark::kMillisecond);

// The whole step as boardctl runs it on a match: the reference decoded from PNG, the picture
// drawn, both compared.
void BM_StepWithPngReference(benchmark::State& state)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture::renderBoard(lookNumber(0)).save(&buffer, "PNG");
    int i = 0;
    for (auto _ : state) {
        const QImage reference = QImage::fromData(png, "PNG");
        const QImage actual = picture::renderBoard(lookNumber(++i));
        benchmark::DoNotOptimize(picture::comparePictures(actual, reference));
    }
}
BENCHMARK(BM_StepWithPngReference)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    picture::HeadlessGui gui;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
