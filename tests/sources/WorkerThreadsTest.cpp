// Every pool of worker threads of the program, made to fail on a worker thread: the work throws
// std::bad_alloc or another exception there, or the system gives no thread. An exception that left a
// thread would end the program (terminate), so each case runs in a child process (a death test): the
// child reads the result as the user would (the reader's keyed message, the save's reason, the error
// the command hands to the window) and says on stderr what it got; it ends with 0 only when the failure
// came back as the caller's error (the same result as without the fault when no thread was to be had),
// and the next run, without the fault, gives the result of a run that never failed.
#include "platform/WorkerThreads.h"
#include "platform/qt/ClientDataSet.h"
#include "platform/qt/PictureFile.h"
#include "sources/readers/FamilyTreeFile.h"
#include "sources/readers/Unit2.h"
#include "app/core/ModelDump.h"
#include "app/core/PersonList.h"
#include "app/reports/Duplicates.h"
#include "tools/At4Synth.h"
#include "tools/At5Synth.h"
#include "tools/NrdInterrupt.h"
#include "tools/SyntheticGedcom.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

enum class Fault { NoMemory, Other, NoThread };
const char* const kFaultNames[] = {"bad_alloc", "other", "no_thread"};
constexpr char kOtherText[] = "the worker's work failed";

std::atomic<const char*> gSite{""};
std::atomic<int> gFault{-1};  // none
std::atomic<int> gHits{0};

bool Hit(const char* site, Fault fault) {
  if (gFault.load() != int(fault) || std::strcmp(site, gSite.load()) != 0) return false;
  ++gHits;
  return true;
}

void BeforeStart(const char* site) {
  if (Hit(site, Fault::NoThread))
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
}

void InWork(const char* site) {
  if (Hit(site, Fault::NoMemory)) throw std::bad_alloc();
  if (Hit(site, Fault::Other)) throw std::runtime_error(kOtherText);
}

// A run as the user sees it: "ok " and what it made, or "error " and the message the caller gets.
using Runner = std::function<std::string(const QString& dir)>;

std::string Failure(const std::exception& e) {
  if (const auto* read = dynamic_cast<const EFamilyTreeRead*>(&e))
    return "error " + read->Key().toStdString() + ": " + read->Message().toStdString();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "error bad_alloc";
  return std::string("error ") + e.what();
}

bool gPrepareOnly = false;  // the runners only write their trees

std::string Load(const QString& path) {
  if (gPrepareOnly) return {};
  try {
    Model m;
    LoadFamilyTree(m, path);
    return "ok " + DumpModel(m, QStringLiteral("20260101")).toStdString();
  } catch (const std::exception& e) {
    return Failure(e);
  }
}

std::string GedcomRun(const QString& dir) {
  const QString path = dir + QStringLiteral("/tree.ged");
  if (!QFile::exists(path)) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return "no file";
    f.write(QByteArray::fromStdString(synth::MakeTree(4000, true)));
  }
  return Load(path);
}

std::string At5Run(const QString& dir) {
  const QString path = dir + QStringLiteral("/tree.at5");
  if (!QFile::exists(path)) at5synth::WriteAt5(at5synth::MakeTree(6000, 5), path.toStdString(), true);
  return Load(path);
}

std::string At4Run(const QString& dir) {
  const QString path = dir + QStringLiteral("/tree.at4");
  if (!QFile::exists(path)) {
    TDataModule2 engine;  // the engine, started while the file is written
    at4synth::WriteAt4(at4synth::MakeTree(5000, 11), path.toStdString());
  }
  return Load(path);
}

// The person list's sort by a text field, on a list long enough for its threads (50,000 rows); the same list from run
// to run (a failed sort is made again by the next).
std::string PersonListRun(const QString&) {
  if (gPrepareOnly) return {};
  static platform::TClientDataSet* list = [] {
    auto* made = new platform::TClientDataSet;
    made->SetFieldDefs({{QStringLiteral("name"), platform::TFieldType::WideString, 0}});
    made->CreateDataSet();
    made->AppendRecords(50123, [](std::size_t k, platform::TClientDataSet::Row& row) {
      row[0] = QStringLiteral("Ім'я %1 𝔸").arg((k * 7919) % 100003);
    });
    return made;
  }();
  try {
    list->SetIndexFieldNames(QString());
    list->SetIndexFieldNames(QStringLiteral("name"));
    std::string out = "ok";
    for (int k = 0; k < 40; ++k) out += " " + list->ValueAt(k, 0).toString().toStdString();
    out += " ... " + list->ValueAt(list->RecordCount() - 1, 0).toString().toStdString();
    return out;
  } catch (const std::exception& e) {
    return Failure(e);
  }
}

// A PNG of strips on four threads; the file's digest.
std::string PngRun(const QString& dir) {
  if (gPrepareOnly) return {};
  QImage image(300, 3000, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter(&image).drawLine(0, 0, 299, 2999);
  const platform::TImageBandSource source(image);
  const QString path = dir + QStringLiteral("/picture.png");
  QFile::remove(path);
  try {
    const QString why = platform::WritePng(path, source, 4);
    if (!why.isEmpty()) return "error " + why.toStdString() + (QFile::exists(path) ? " (a file was left)" : "");
  } catch (const std::exception& e) {
    return Failure(e) + (QFile::exists(path) ? " (a file was left)" : "");
  }
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "no file";
  return "ok " + QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
}

// nrd-sql's Ctrl-C watcher whose cancel runs on its thread until Stop.
std::string InterruptRun(const QString&) {
  if (gPrepareOnly) return {};
  std::atomic<int> cancels{0};
  try {
    nrdtool::TInterruptWatcher watcher([&cancels] { ++cancels; }, std::chrono::milliseconds(1));
    watcher.Notify();
    while (cancels.load() == 0 && gHits.load() == 0) std::this_thread::yield();
    watcher.Stop();
  } catch (const std::exception& e) {
    return Failure(e);
  }
  return "ok";
}

// The duplicate search (its index sort and its pair scan) on a tree of generations; the pairs found, or the
// message the report's pane shows.
std::string DuplicatesRun(const QString&) {
  if (gPrepareOnly) return {};
  static Model* m = [] {
    auto* made = new Model;
    Ged_IndiFromBytes(*made, QByteArray::fromStdString(synth::MakeTree(5000, true, 10, synth::Names::Generations)));
    PreparePersonsAfterLoad(*made);
    BuildDuplicateRecords(*made);
    ResolveDuplicateParents(*made);
    return made;
  }();
  TDuplicateOptions o;
  o.Who = TDuplicateWho::All;
  o.Threshold = 50;
  try {
    std::string out = "ok";
    for (const TDuplicatePair& pair : FindDuplicatePairs(*m, o, 0))
      out += " " + std::to_string(pair.d) + "-" + std::to_string(pair.p) + ":" + std::to_string(pair.score);
    return out;
  } catch (const EDuplicateSearch& e) {
    return "error " + DuplicateSearchErrorText(e, o, {}).toStdString();
  }
}

struct Site {
  const char* name;
  const char* site;  // the seams' site name
  Runner run;
  const char* noMemory;  // the start of the caller's error for a std::bad_alloc on a worker
  const char* unreached = nullptr;  // why a file small enough for a test starts no such thread
  // Without a thread the work is not done on the calling thread (its parts wait for each other): the
  // caller's error then begins so.
  const char* noThread = nullptr;
};

const Site kSites[] = {
    {"gedcom", "gedcom", GedcomRun, "error NotEnoughMemory: "},
    {"at5_tables", "at5.tables", At5Run, "error NotEnoughMemory: "},
    {"at5_room", "at5.room", At5Run, "error NotEnoughMemory: "},
    {"at5_parts", "at5.parts", At5Run, "error NotEnoughMemory: "},
    {"at5_families", "at5.families", At5Run, "error NotEnoughMemory: "},
    {"at4_workers", "at4.workers", At4Run, "error NotEnoughMemory: ", nullptr, "error At4ReadFailed: "},
    {"at4_work", "at4.work", At4Run, "error NotEnoughMemory: "},
    {"at4_dateparse", "at4.dateparse", At4Run, "error NotEnoughMemory: "},
    {"at4_familypass", "at4.familypass", At4Run, "error NotEnoughMemory: ",
     "the family pass starts threads for windows of more than 8,192 role rows only"},
    {"at4_sort", "at4.sort", At4Run, "error NotEnoughMemory: ", "the families' sort starts a thread from 65,536 rows only"},
    {"at4_memory", "at4.memory", At4Run, "error NotEnoughMemory: "},
    {"at4_check", "at4.check", At4Run, "error NotEnoughMemory: "},
    {"duplicates_sort", "duplicates.sort", DuplicatesRun, "error Недостаточно памяти для поиска дублей."},
    {"duplicates_scan", "duplicates.scan", DuplicatesRun, "error Недостаточно памяти для поиска дублей."},
    {"person_list_keys", "persons.sortkeys", PersonListRun, "error bad_alloc"},
    {"person_list_sort", "persons.sort", PersonListRun, "error bad_alloc"},
    {"png_strips", "png.strips", PngRun, "error "},
    {"nrd_interrupt", "nrd.interrupt", InterruptRun, "error bad_alloc"},
};

// The child's side of a case: exits 0 when the fault ended as the caller's error; says what it got.
[[noreturn]] void RunCase(const Site& s, Fault fault, const QString& trees) {
  struct {
    QString path() const { return dir; }
    QString dir;
  } dir{trees};
  const std::string before = s.run(dir.path());
  gSite = s.site;
  gHits = 0;
  gFault = int(fault);
  platform::SetWorkerSeams(BeforeStart, InWork);
  const std::string got = s.run(dir.path());
  gFault = -1;
  const int hits = gHits.load();
  const std::string after = s.run(dir.path());
  platform::SetWorkerSeams(nullptr, nullptr);
  bool good = before.rfind("ok", 0) == 0 && hits > 0 && after == before;
  if (fault == Fault::NoThread && s.noThread)
    good = good && got.rfind(s.noThread, 0) == 0;
  else if (fault == Fault::NoThread)
    good = good && got == before;
  else if (fault == Fault::NoMemory)
    good = good && got.rfind(s.noMemory, 0) == 0 && got.find("(a file was left)") == std::string::npos;
  else
    good = good && got.find(kOtherText) != std::string::npos && got.rfind("error", 0) == 0 &&
           got.find("(a file was left)") == std::string::npos;
  const auto line = [](std::string text, std::size_t most) {
    text = text.substr(0, most);
    std::replace(text.begin(), text.end(), '\n', '|');
    return text;
  };
  std::fprintf(stderr, "%s/%s: seam reached %d times; without: %s; with: %s; next run %s\n", s.name,
               kFaultNames[int(fault)], hits, line(before, 60).c_str(), line(got, 200).c_str(),
               after == before ? "the same" : ("differs: " + line(after, 200)).c_str());
  std::fflush(stderr);
  std::exit(good ? 0 : 1);
}

// The trees are written once, by the parent, into a folder the children find through the environment.
constexpr char kTreesVariable[] = "TREVOLAN_WORKER_THREADS_TREES";

class WorkerThreads : public ::testing::TestWithParam<std::tuple<Site, Fault>> {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv(kTreesVariable) != nullptr) return;  // a child: the parent's trees
    trees_ = new QTemporaryDir;
    setenv(kTreesVariable, trees_->path().toLocal8Bit().constData(), 1);
  }
  static void TearDownTestSuite() {
    if (!trees_) return;
    unsetenv(kTreesVariable);
    delete trees_;
    trees_ = nullptr;
  }
  static QTemporaryDir* trees_;
};
QTemporaryDir* WorkerThreads::trees_ = nullptr;

TEST_P(WorkerThreads, AFailureOnAWorkerIsTheCallersError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto& [site, fault] = GetParam();
  const QString trees = QString::fromLocal8Bit(std::getenv(kTreesVariable));
  gPrepareOnly = true;
  site.run(trees);  // writes the tree the children read
  gPrepareOnly = false;
  EXPECT_EXIT(RunCase(site, fault, trees), ::testing::ExitedWithCode(0), "seam reached");
}

// The sites a tree of a test's size reaches. The others say in the table why they are not run here (their
// threads are those of platform::TWorkerThreads, which the rows run hold): a row that would only skip
// would count as a pass.
std::vector<Site> ReachedSites() {
  std::vector<Site> reached;
  for (const Site& s : kSites)
    if (!s.unreached) reached.push_back(s);
  return reached;
}

INSTANTIATE_TEST_SUITE_P(
    EveryPool, WorkerThreads,
    ::testing::Combine(::testing::ValuesIn(ReachedSites()), ::testing::Values(Fault::NoMemory, Fault::Other, Fault::NoThread)),
    [](const ::testing::TestParamInfo<std::tuple<Site, Fault>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + kFaultNames[int(std::get<1>(info.param))];
    });

}  // namespace
