// trevolan-window-figures FILE [CSV]: opens a family tree in the main window, as a user does from the recent
// files, and prints the wall time from the start of the open to the end of the first paint of the filled
// window (and the processor time of it, which varies less on a busy machine), the persons read, and the
// peak resident memory of the process. With CSV, the export page then writes every field of every person
// to that file and the peak after it is printed too. One process per measurement, so that the peak
// belongs to this file alone. The window's settings go to a temporary folder.
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <memory>

#include <sys/resource.h>

#include "app/core/Model.h"
#include "app/window/ExportPage.h"
#include "app/window/Unit1.h"
#include "platform/qt/Dialogs.h"

namespace {

double PeakMegabytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Counts the paints of the person grid: the first one after the open is the first paint a user sees.
class TPaintWatch : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

double ProcessorSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: trevolan-window-figures FILE [CSV]\n");
    return 2;
  }
  QTemporaryDir dir;
  TForm1::SetProgramDir(dir.path());
  auto form = std::make_unique<TForm1>();
  auto dialogs = std::make_unique<platform::TFakeDialogs>();
  platform::TFakeDialogs* answers = dialogs.get();
  form->SetDialogs(std::move(dialogs));
  form->show();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const double before = PeakMegabytes();
  TPaintWatch watch;
  form->PersonGrid()->viewport()->installEventFilter(&watch);
  const double cpu0 = ProcessorSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  form->OpenDataFiles(QString::fromLocal8Bit(argv[1]));
  const auto t1 = std::chrono::steady_clock::now();
  watch.paints = 0;
  form->PersonGrid()->viewport()->update();
  form->repaint();
  while (watch.paints == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  const auto t2 = std::chrono::steady_clock::now();
  const double cpu = ProcessorSeconds() - cpu0;
  const auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  std::printf("persons %lld\nopen s %.3f\nfirst paint s %.3f\nfirst paint cpu s %.3f\npeak MB %.1f\nwindow alone MB %.1f\n",
              static_cast<long long>(TheModel().PersonCount()), seconds(t0, t1), seconds(t0, t2), cpu, PeakMegabytes(),
              before);
  if (argc == 3) {
    TExportPage* page = form->Page<TExportPage>();
    page->Button2Click();
    answers->saves.push_back({QString::fromLocal8Bit(argv[2]), 2});
    const auto e0 = std::chrono::steady_clock::now();
    page->Button3Click();
    std::printf("export s %.3f\npeak after export MB %.1f\n", seconds(e0, std::chrono::steady_clock::now()),
                PeakMegabytes());
  }
  form.reset();
  TForm1::SetProgramDir(QString());
  return 0;
}
