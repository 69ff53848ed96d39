// The ".at4" reader's check of the tables' index entries that runs beside the scans; see At4IndexCheck.h.
#include "sources/readers/At4IndexCheck.h"

#include "sources/readers/At4ReaderParts.h"

using namespace at4parts;

namespace {
// The smallest file whose index check runs on a thread of its own beside the scans; a smaller file's
// check runs on the reader's thread when the read ends.
constexpr std::int64_t kCheckBytesPerThread = std::int64_t(8) << 20;
}  // namespace

TAt4Reader::IndexCheck::IndexCheck(TDataModule2& dm, const QString& path) {
  for (const auto& t : kSchema) {
    nrd::TNRDTable table;
    table.SetDatabaseName(dm.DatabaseName());
    table.SetTableName(t.table);
    table.SetReadOnly(true);
    OpenNamed(table, path, t.table);
    nrd::TNRDAdvIndexDefs& defs = table.AdvIndexDefs();
    std::vector<std::vector<std::string>> fields(std::size_t(defs.Count()));
    for (std::int32_t i = 0; i < defs.Count(); ++i)
      for (const QString& f : QString::fromStdString(defs.GetDef(i).FFields).split(u';', Qt::SkipEmptyParts))
        fields[std::size_t(i)].push_back(f.trimmed().toLower().toStdString());
    std::vector<std::string> open;
    for (const char* c : t.columns) open.push_back(QString::fromLatin1(c).toLower().toStdString());
    const auto covers = [](const std::vector<std::string>& index, const std::string& c) {
      return std::find(index.begin(), index.end(), c) != index.end();
    };
    nrd::TIndexEntriesToCheck check{t.table, {}};
    for (;;) {
      // Of the indexes that cover most of the open columns, the one of the fewest fields: its keys are
      // the shortest to make and to read.
      std::int32_t best = -1;
      std::size_t most = 0;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto n = std::size_t(std::count_if(open.begin(), open.end(), [&](const std::string& c) { return covers(fields[i], c); }));
        if (n > most || (n == most && n > 0 && fields[i].size() < fields[std::size_t(best)].size()))
          best = std::int32_t(i), most = n;
      }
      if (best < 0) break;
      check.indexes.push_back(defs.GetDef(best).FName);
      const auto& f = fields[std::size_t(best)];
      open.erase(std::remove_if(open.begin(), open.end(), [&](const std::string& c) { return covers(f, c); }), open.end());
    }
    table.Close();
    if (!check.indexes.empty()) pending_.push_back(std::move(check));
  }
  file_ = dm.dbAT4.DatabaseFileName();
  password_ = dm.dbAT4.Password();
  // A small file's check waits for the verdict: a thread costs more than its few pages.
  // So does the check of a file no thread is to be had for.
  if (QFileInfo(path).size() >= kCheckBytesPerThread) thread_.Start([this] { Check(); });
}

TAt4Reader::IndexCheck::~IndexCheck() {
  if (thread_.Running() > 0) {
    stop_ = true;
    queue_.Close();
    thread_.Join();
  }
}

std::unique_ptr<nrd::TIndexKeysOfRecords> TAt4Reader::IndexCheck::KeysFor(const char* table, nrd::TNRDTable& ds) const {
  const std::lock_guard<std::mutex> lock(mu_);
  const auto it = Pending(table);
  if (it == pending_.end()) return nullptr;
  const auto* cursor = dynamic_cast<const nrd::TNRDLocalCursor*>(ds.Cursor());
  nrd::TNRDTableData* data = cursor != nullptr ? cursor->TableData() : nullptr;
  if (data == nullptr) return nullptr;
  // The keys are made from the scan's record buffers: their layout must be the table's own.
  const nrd::TNRDFieldDefs& own = data->FieldManager().FFieldDefs;
  const nrd::TNRDFieldDefs& read = cursor->FieldDefs();
  if (own.GetCount() != read.GetCount()) return nullptr;
  for (std::int32_t i = 0; i < own.GetCount(); ++i)
    if (own.GetFieldDef(i)->FMemoryOffset != read.GetFieldDef(i)->FMemoryOffset ||
        own.GetFieldDef(i)->FMemoryDataSize != read.GetFieldDef(i)->FMemoryDataSize)
      return nullptr;
  auto keys = std::make_unique<nrd::TIndexKeysOfRecords>(table, *data, cursor->IndexDefs(), it->indexes);
  keys->Reserve(std::size_t(std::max<std::int64_t>(0, ds.RecordCount())));
  return keys;
}

std::unique_ptr<nrd::TIndexKeysOfRecords> TAt4Reader::IndexCheck::StoredKeysFor(const char* table, const nrd::TStoredTableScan& scan) const {
  std::vector<std::string> indexes;
  {
    const std::lock_guard<std::mutex> lock(mu_);
    const auto it = Pending(table);
    if (it == pending_.end()) return nullptr;
    indexes = it->indexes;
  }
  return scan.KeysOf(indexes);
}

void TAt4Reader::IndexCheck::Done(const char* table, std::unique_ptr<nrd::TIndexKeysOfRecords> keys) {
  const std::lock_guard<std::mutex> lock(mu_);
  const auto it = Pending(table);
  if (it == pending_.end()) return;
  nrd::TIndexCheckQueue::Item item;
  if (keys)
    item.records = std::move(keys);
  else
    item.entries = *it;
  pending_.erase(it);
  queue_.Give(std::move(item));
}

void TAt4Reader::IndexCheck::Verdict(const QString& path) {
  std::unique_lock<std::mutex> lock(mu_);
  for (nrd::TIndexEntriesToCheck& t : pending_) queue_.Give({nullptr, std::move(t)});
  pending_.clear();
  lock.unlock();
  queue_.Close();
  if (thread_.Running() > 0)
    thread_.JoinAndRethrow();  // what the check could not keep (no memory): not the file's damage
  else
    Check();
  if (failed_) throw EAt4Read::FromEngine(failureCode_, path, QString::fromStdString(failure_));
}

void TAt4Reader::IndexCheck::Check() {
  try {
    nrd::CheckFileIndexEntries(file_, password_, queue_, [this] { return stop_.load(); });
  } catch (const nrd::ENRDException& e) {
    failure_ = e.what();
    failureCode_ = e.NativeError;
    failed_ = true;
  } catch (const std::bad_alloc&) {
    throw;  // no damage of the file: the reader says memory ran out
  } catch (const std::exception& e) {
    failure_ = e.what();
    failed_ = true;
  } catch (...) {
    failure_ = "unknown error";
    failed_ = true;
  }
}
