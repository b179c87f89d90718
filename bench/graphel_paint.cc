// The plot window's paint pass: paints per second of the oscilloscope's 730 x 600 window with
// 2 x 2 panes of 8,000 samples each, against the same paint with empty panes (the fixed cost of
// the double buffer, the grid copy and the captions) in the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "graphel/plot_wnd.h"
#include "platform/toolkit/gdi.h"
#include "platform/toolkit/gdiplus.h"

namespace {

constexpr int kWidth = 730;
constexpr int kHeight = 600;
constexpr int kSamples = 8000;

void PaintPlot(benchmark::State& state, bool with_samples) {
  uintptr_t token = 0;
  Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&token, &input, nullptr);
  graphel::CPlotWnd plot;
  plot.SetLayout(2, 2);
  std::vector<double> wave(kSamples);
  for (int i = 0; i < 4; ++i) {
    IPloter* pane = plot.GetPloter(i % 2, i >= 2 ? 1 : 0);
    pane->SetName("CH");
    pane->SetColor(0x0000FFFF);
    pane->SetYRange(4.0);
    pane->SetXRange(kSamples);
    // A noisy signal: every pixel column holds an extent.
    for (int s = 0; s < kSamples; ++s) wave[s] = std::sin(s * 0.01 * (i + 1)) + 0.1 * std::sin(s * 1.7);
    if (with_samples) pane->SetData(wave.data(), kSamples, 1.0);
  }
  toolkit::CDC screen;
  screen.CreateCompatibleDC(nullptr);
  toolkit::CBitmap bitmap;
  bitmap.CreateCompatibleBitmap(&screen, kWidth, kHeight);
  screen.SelectObject(&bitmap);
  const toolkit::CRect client(0, 0, kWidth, kHeight);
  plot.Paint(&screen, client);  // builds the grid once
  for (auto _ : state) plot.Paint(&screen, client);
  state.counters["paints_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["samples_per_s"] =
      benchmark::Counter(with_samples ? 4.0 * kSamples * state.iterations() : 0, benchmark::Counter::kIsRate);
  state.SetLabel(with_samples ? "730x600, 2x2 panes of 8000 samples" : "730x600, 2x2 empty panes");
  screen.SelectObject(static_cast<toolkit::CBitmap*>(nullptr));
  Gdiplus::GdiplusShutdown(token);
}

void BM_PaintWithTraces(benchmark::State& state) { PaintPlot(state, true); }
void BM_PaintEmptyPanes(benchmark::State& state) { PaintPlot(state, false); }

BENCHMARK(BM_PaintWithTraces)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintEmptyPanes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
