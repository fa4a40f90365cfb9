// Layout and painting of the exam-room's detail list at classroom scale: 500
// student rows built from a template skin, laid out, painted, refreshed;
// then the same on the exam room's own window skin and student row, filled
// with the cells the room fills, next to the plain list.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdlib>
#include <memory>

#include "platform/ui/ui.h"

namespace {

// Times building, laying out and painting a long list in two windows that share no state: one on a
// small skin with four filled fields per row, one on the room's skin with ten. Each benchmark
// opens its own window, fills it through AddRows and closes it again, so any of them can run alone
// or in any order. Rows are named from 10000 upwards, and the refresh benchmark finds them by that
// rule. Layout and paint loops work on a window already filled and laid out, while the build loops
// start from an empty one.
constexpr int kStudents = 500;

// The row template must hold all four std_ controls, with std_progress a CProgressUI, because the
// lookups are used unchecked. Names restart at 10000 on each call, so a second call with rows
// would repeat names.
class ListWindow : public WindowImplBase {
 public:
  CListUI* List() { return static_cast<CListUI*>(m_pm.FindControl("detailList")); }
  void AddRows(int n) {
    for (int i = 0; i < n; ++i) {
      CDialogBuilder builder;
      CControlUI* row = builder.Create("gallery_row.xml", nullptr, nullptr, &m_pm);
      row->SetName(std::to_string(10000 + i));
      List()->Add(row);
      m_pm.FindSubControlByName(row, "std_num")->SetText(std::to_string(i + 1));
      m_pm.FindSubControlByName(row, "std_name")->SetText("学生" + std::to_string(i + 1));
      m_pm.FindSubControlByName(row, "std_state")->SetText("正在答卷");
      // Cycles through 0 to 100: i = 100 gives 100 and i = 101 starts again at 0.
      static_cast<CProgressUI*>(m_pm.FindSubControlByName(row, "std_progress"))->SetValue(i % 101);
    }
  }

 protected:
  CDuiString GetSkinFile() override { return "gallery.xml"; }
  LPCTSTR GetWindowClassName() const override { return "ListBench"; }
};

// Create comes before AddRows, which needs the skin's detailList to exist. The final 0 to setenv
// keeps a UI_BACKEND already set by the caller.
std::unique_ptr<ListWindow> OpenWindow(int rows) {
  setenv("UI_BACKEND", "headless", 0);
  CPaintManagerUI::SetResourcePath(UI_RES_DIR);
  auto w = std::make_unique<ListWindow>();
  w->Create(0, "bench", UI_WNDSTYLE_DIALOG, 0);
  w->AddRows(rows);
  w->m_pm.UpdateLayout();
  return w;
}

void CloseWindow(std::unique_ptr<ListWindow> w) {
  HWND h = w->GetHWND();
  ::DestroyWindow(h);
  // Messages still queued are dispatched while w is alive; it is freed only when this function
  // returns.
  MSG msg;
  while (::PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) ::DispatchMessage(&msg);
}

// The time covers opening the empty window as well as adding the rows, but no layout after they
// are added. Closing is left out.
void BM_BuildRowsFromTemplate(benchmark::State& state) {
  for (auto _ : state) {
    auto w = OpenWindow(0);
    w->AddRows(kStudents);
    benchmark::DoNotOptimize(w->List()->GetCount());
    state.PauseTiming();
    CloseWindow(std::move(w));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BuildRowsFromTemplate)->Unit(benchmark::kMillisecond);

void BM_LayoutWholeWindow(benchmark::State& state) {
  auto w = OpenWindow(kStudents);
  for (auto _ : state) {
    // OpenWindow has already laid the window out, so each pass asks for an update first to have
    // work to time.
    w->m_pm.NeedUpdate();
    w->m_pm.UpdateLayout();
  }
  CloseWindow(std::move(w));
}
BENCHMARK(BM_LayoutWholeWindow)->Unit(benchmark::kMicrosecond);

void BM_PaintWholeWindow(benchmark::State& state) {
  auto w = OpenWindow(kStudents);
  SIZE size = w->m_pm.GetClientSize();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.cx, size.cy);
  for (auto _ : state) {
    // A new context per pass keeps clip or transform state from carrying over; the surface is
    // reused, so its allocation is not timed.
    cairo_t* cr = cairo_create(surface);
    w->m_pm.Paint(cr);
    cairo_destroy(cr);
  }
  cairo_surface_destroy(surface);
  CloseWindow(std::move(w));
}
BENCHMARK(BM_PaintWholeWindow)->Unit(benchmark::kMillisecond);

// One student's row changes (found by name, as the exam-room window does),
// then the window is laid out and painted again.
void BM_RefreshOneRow(benchmark::State& state) {
  auto w = OpenWindow(kStudents);
  SIZE size = w->m_pm.GetClientSize();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.cx, size.cy);
  int i = 0;
  for (auto _ : state) {
    // The search by name is part of the time. Pass 499 looks for 10499, and pass 500 wraps round
    // to 10000.
    CControlUI* row = w->m_pm.FindSubControlByName(w->List(), std::to_string(10000 + (i++ % kStudents)));
    w->m_pm.FindSubControlByName(row, "std_state")->SetText(i % 2 ? "答卷完毕" : "正在答卷");
    cairo_t* cr = cairo_create(surface);
    w->m_pm.Paint(cr);
    cairo_destroy(cr);
  }
  cairo_surface_destroy(surface);
  CloseWindow(std::move(w));
}
BENCHMARK(BM_RefreshOneRow)->Unit(benchmark::kMillisecond);

// The exam room's own skin: its detail list on page 1 of its tab, one row
// per student from the room's row skin with every cell the room fills.
class RoomWindow : public WindowImplBase {
 public:
  CListUI* List() { return static_cast<CListUI*>(m_pm.FindControl("detailList")); }
  // Every lookup is guarded, so a control missing from the skin skips its step without an error.
  void ShowDetailPage() {
    if (auto* tab = static_cast<CTabLayoutUI*>(m_pm.FindControl("tab"))) tab->SelectItem(1);
    if (CControlUI* c = m_pm.FindControl("detailVLayout")) c->SetVisible(true);
    if (CControlUI* c = m_pm.FindControl("detailEmptyVtr")) c->SetVisible(false);
    if (CControlUI* c = m_pm.FindControl("maskWrap")) c->SetVisible(false);
  }
  void AddRows(int n) {
    static const char* kWords[] = {"登录", "声音测试完毕", "正在答卷", "答卷完毕"};
    for (int i = 0; i < n; ++i) {
      CDialogBuilder builder;
      CControlUI* row = builder.Create("list_exam_detail_item.xml", nullptr, nullptr, &m_pm);
      row->SetName(std::to_string(10000 + i));
      List()->Add(row);
      // A cell missing from the row skin is skipped, unlike in the plain list.
      auto cell = [&](const char* name, const std::string& text) {
        if (CControlUI* c = m_pm.FindSubControlByName(row, name)) c->SetText(text);
      };
      cell("std_num", std::to_string(i + 1));
      cell("std_name", "学生" + std::to_string(i + 1));
      cell("std_paper", "口语试卷A");
      // The last two parts stay unique per row: i = 249 ends in 0.250, i = 250 in 1.1.
      cell("std_ip", "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
      cell("std_connect_status", "连接");
      cell("std_account_status", kWords[i % 4]);
      cell("std_flag", "正常");
      cell("std_result", "正常");
      cell("std_progress", "第" + std::to_string(i % 12 + 1) + "题");
      cell("std_transmission_status", "下载试卷完毕");
    }
  }

 protected:
  CDuiString GetSkinFile() override { return "list_wnd.xml"; }
  LPCTSTR GetWindowClassName() const override { return "RoomBench"; }
};

// The size is set and the detail page shown before the layout, so the benchmarks start from the
// page at 1280 by 800.
std::unique_ptr<RoomWindow> OpenRoom(int rows) {
  setenv("UI_BACKEND", "headless", 0);
  CPaintManagerUI::SetResourcePath(UI_RES_DIR);
  auto w = std::make_unique<RoomWindow>();
  w->Create(0, "bench", UI_WNDSTYLE_DIALOG, 0);
  ::MoveWindow(w->GetHWND(), 0, 0, 1280, 800, false);
  w->ShowDetailPage();
  w->AddRows(rows);
  w->m_pm.UpdateLayout();
  return w;
}

void CloseRoom(std::unique_ptr<RoomWindow> w) {
  ::DestroyWindow(w->GetHWND());
  MSG msg;
  while (::PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) ::DispatchMessage(&msg);
}

// Opening the window is not timed here, but the layout after adding the rows is, so the figure
// covers a different span from BM_BuildRowsFromTemplate.
void BM_RoomBuildRows(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto w = OpenRoom(0);
    state.ResumeTiming();
    w->AddRows(kStudents);
    w->m_pm.UpdateLayout();
    benchmark::DoNotOptimize(w->List()->GetCount());
    state.PauseTiming();
    CloseRoom(std::move(w));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RoomBuildRows)->Unit(benchmark::kMillisecond);

void BM_RoomLayout(benchmark::State& state) {
  auto w = OpenRoom(kStudents);
  const RECT rc = w->List()->GetPos();
  // Reported beside the time to show how much room the list got; zero would mean that no row was
  // in view.
  state.counters["list_height"] = rc.bottom - rc.top;
  for (auto _ : state) {
    w->m_pm.NeedUpdate();
    w->m_pm.UpdateLayout();
  }
  CloseRoom(std::move(w));
}
BENCHMARK(BM_RoomLayout)->Unit(benchmark::kMicrosecond);

void BM_RoomPaint(benchmark::State& state) {
  auto w = OpenRoom(kStudents);
  SIZE size = w->m_pm.GetClientSize();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.cx, size.cy);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(surface);
    w->m_pm.Paint(cr);
    cairo_destroy(cr);
  }
  cairo_surface_destroy(surface);
  CloseRoom(std::move(w));
}
BENCHMARK(BM_RoomPaint)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
