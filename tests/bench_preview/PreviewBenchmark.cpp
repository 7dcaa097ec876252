// How fast the setup menus answer.
//
//   BM_RedrawAfterKey/change:0  a key that moves the cursor (Down, then Up,
//                             in turn) on Advanced's largest form, up to the
//                             screen drawn by ncurses (to /dev/null, 80x25)
//   BM_RedrawAfterKey/change:1  a key that changes a value (Space on a check
//                             box, twice in turn): the browser's Change, the
//                             driver's callback, the form read again, drawn
//   BM_FirstScreen            from nothing to the first drawn screen: the
//                             machine built from the built-in profile, the
//                             driver started, setup opened, Main drawn
//
// Targets in a Release build: a redraw within 10 ms, the first screen
// within 300 ms. Each benchmark reports "target", its mean time as a share
// of its target (below 1: within it).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "preview/CursesTerminal.h"
#include "preview/DefaultMachine.h"
#include "preview/FormItems.h"
#include "preview/SetupHost.h"
#include "preview/SetupUi.h"

namespace {

constexpr double kRedrawTargetSeconds = 0.010;
constexpr double kFirstScreenTargetSeconds = 0.300;
constexpr std::size_t kAdvancedTab = 2;

// An ncurses terminal that writes to /dev/null.
struct NullTerminal {
  std::FILE* in = std::fopen("/dev/null", "r");
  std::FILE* out = std::fopen("/dev/null", "w");
  std::unique_ptr<preview::CursesTerminal> terminal;
  NullTerminal() {
    terminal = std::make_unique<preview::CursesTerminal>(in, out, "xterm-256color");
    terminal->ForceSize(80, 25);
  }
  ~NullTerminal() {
    terminal.reset();
    std::fclose(in);
    std::fclose(out);
  }
};

struct Menus {
  preview::DefaultMachine machine;
  std::unique_ptr<preview::SetupHost> host;
  std::unique_ptr<preview::SetupUi> ui;
};

// Advanced's form with the most items on the screen.
std::uint16_t LargestAdvancedForm(preview::SetupHost& host, std::size_t* items) {
  const std::size_t formSet = host.Tabs().at(kAdvancedTab).formSet;
  std::uint16_t largest = 0;
  *items = 0;
  for (const auto& form : host.Session().FormSet(formSet).forms) {
    std::string error;
    auto shown = preview::FormItems(host.Session(), formSet, form.formId, "en-US", &error);
    if (!shown) continue;
    std::size_t count = 0;
    for (const auto& item : *shown) count += item.OnScreen() ? 1 : 0;
    if (count > *items) {
      *items = count;
      largest = form.formId;
    }
  }
  return largest;
}

void BM_RedrawAfterKey(benchmark::State& state) {
  const bool change = state.range(0) == 1;
  NullTerminal null;
  if (!null.terminal->Ready()) {
    state.SkipWithError("ncurses cannot drive xterm-256color on /dev/null");
    return;
  }
  preview::DefaultMachine machine;
  std::string error;
  if (!machine.Start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  preview::SetupHost host(machine);
  if (!host.Open(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  preview::SetupUi ui(host, *null.terminal);
  std::size_t items = 0;
  const std::uint16_t form = LargestAdvancedForm(host, &items);
  ui.OpenForm(kAdvancedTab, form);
  if (change) {
    // The first check box that can be changed.
    bool found = false;
    for (int i = 0; i < 200 && !found; ++i) {
      const auto* selected = ui.Selected();
      found = selected != nullptr && selected->kind == preview::ItemKind::Checkbox && selected->Changeable();
      if (!found) ui.Handle(preview::Key::Of(preview::KeyCode::Down));
    }
    if (!found) {
      state.SkipWithError("the form has no check box that can be changed");
      return;
    }
  }
  ui.Draw();
  bool down = true;
  for (auto _ : state) {
    if (change) {
      ui.Handle(preview::Key::Char(U' '));
    } else {
      ui.Handle(preview::Key::Of(down ? preview::KeyCode::Down : preview::KeyCode::Up));
      down = !down;
    }
    ui.Draw();
  }
  state.SetLabel("form " + std::to_string(form) + ", " + std::to_string(items) + " items shown or greyed");
  state.counters["target"] = benchmark::Counter(kRedrawTargetSeconds,
                                                benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
}
BENCHMARK(BM_RedrawAfterKey)->Arg(0)->Arg(1)->ArgName("change")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstScreen(benchmark::State& state) {
  NullTerminal null;
  if (!null.terminal->Ready()) {
    state.SkipWithError("ncurses cannot drive xterm-256color on /dev/null");
    return;
  }
  for (auto _ : state) {
    preview::DefaultMachine machine;
    std::string error;
    if (!machine.Start(&error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    preview::SetupHost host(machine);
    if (!host.Open(&error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    preview::SetupUi ui(host, *null.terminal);
    ui.Draw();
  }
  state.counters["target"] = benchmark::Counter(kFirstScreenTargetSeconds,
                                                benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
}
BENCHMARK(BM_FirstScreen)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
