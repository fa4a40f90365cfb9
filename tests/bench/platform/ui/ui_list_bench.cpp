// Layout and painting of the exam-room's detail list at classroom scale: 500
// student rows built from a template skin, laid out, painted, refreshed.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdlib>
#include <memory>

#include "platform/ui/ui.h"

namespace {

constexpr int kStudents = 500;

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
      static_cast<CProgressUI*>(m_pm.FindSubControlByName(row, "std_progress"))->SetValue(i % 101);
    }
  }

 protected:
  CDuiString GetSkinFile() override { return "gallery.xml"; }
  LPCTSTR GetWindowClassName() const override { return "ListBench"; }
};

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
  MSG msg;
  while (::PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) ::DispatchMessage(&msg);
}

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

}  // namespace

BENCHMARK_MAIN();
