/*
 * Keeps rows as flat stored values and derives what is shown from them lazily: appends, edits and
 * changes of order or filter only mark things dirty through Invalidate, and Ensure rebuilds
 * order_, view_ and posOf_ on the next read. ApplyOrder sorts integers by value and text by cached
 * collation keys, and splits a large text sort across worker threads whose failures are thrown
 * here once they are joined. Moves of the current record go through Scrolled, which waits while
 * controls are disabled, and Announce records the row it told so FollowLayout and EnableControls
 * can see when a change has hidden or replaced it. TDataSetModel reads the visible rows through
 * RowAt and resets on LayoutChanged.
 */
#include "platform/qt/ClientDataSet.h"

#include "platform/WorkerThreads.h"

#include <QFont>
#include <QLocale>
#include <algorithm>
#include <numeric>
#include <thread>

namespace platform {

TClientDataSet::TClientDataSet(QObject* parent)
    : QObject(parent), collator_(QLocale(QLocale::Russian, QLocale::Russia)) {
  // The per-thread collators in ApplyOrder copy their settings from this one, so a sort on one
  // thread and a sort on several compare text alike.
  collator_.setCaseSensitivity(Qt::CaseInsensitive);
}

void TClientDataSet::SetFieldDefs(std::vector<TFieldDef> defs) {
  // SetLayout also empties the rows, so a new field list starts with no records and every field
  // stored; calculated fields have to be set again after this.
  defs_ = std::move(defs);
  rows_.SetLayout(std::vector<bool>(defs_.size(), true));
  Invalidate();
}

int TClientDataSet::FieldIndex(const QString& name) const {
  for (std::size_t i = 0; i < defs_.size(); ++i)
    if (defs_[i].name.compare(name, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  return -1;
}

void TClientDataSet::CreateDataSet() {
  // Open does nothing until this has run once, and Close empties the rows, so a reopened dataset
  // starts empty.
  created_ = true;
  rows_.clear();
  Open();
}

void TClientDataSet::Open() {
  if (!created_) return;
  active_ = true;
  // First, reached after the dirty marks, picks the first visible row of the rebuilt order as
  // current.
  curRow_ = -1;
  Invalidate();
  First();
}

void TClientDataSet::Close() {
  active_ = false;
  rows_.clear();
  curRow_ = -1;
  eof_ = true;
  Invalidate();
}

void TClientDataSet::EmptyDataSet() {
  // The dataset stays active with its fields and order; Scrolled tells that there is no current
  // record.
  rows_.clear();
  curRow_ = -1;
  eof_ = true;
  Invalidate();
  Scrolled();
}

// Integers are stored as qlonglong with null kept null, and text is cut to the field's size, so
// size 5 turns "abcdefgh" into "abcde"; String and WideString take the same text path.
QVariant TClientDataSet::Clip(int field, const QVariant& v) const {
  const TFieldDef& d = defs_[static_cast<std::size_t>(field)];
  if (d.type == TFieldType::Integer) return v.isNull() ? QVariant() : QVariant(v.toLongLong());
  QString s = v.toString();
  if (d.size > 0 && s.size() > d.size) s.truncate(d.size);
  return s;
}

void TClientDataSet::AppendRecord(Row values) {
  // A closed dataset drops the row. resize pads missing trailing values with nulls and drops extra
  // ones; calculated fields skip Clip because push_back keeps no place for them.
  if (!active_) return;
  values.resize(defs_.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    if (rows_.Stored(static_cast<int>(i))) values[i] = Clip(static_cast<int>(i), values[i]);
  rows_.push_back(std::move(values));
  curRow_ = static_cast<int>(rows_.size()) - 1;
  eof_ = false;
  Invalidate();
  Scrolled();
}

void TClientDataSet::AppendRecords(std::size_t count, const std::function<void(std::size_t, Row&)>& make) {
  // Reserving once keeps a bulk fill from regrowing the block of values for each row.
  if (!active_ || count == 0) return;
  rows_.reserve(rows_.size() + count);
  Row values(defs_.size());
  for (std::size_t i = 0; i < count; ++i) {
    // TRows::push_back moves only the stored elements out and leaves the vector its size, so every
    // element is reset here; make then always gets a row of nulls and no value carried over from
    // the previous row.
    for (QVariant& v : values) v = QVariant();
    make(i, values);
    for (std::size_t f = 0; f < values.size(); ++f)
      if (rows_.Stored(static_cast<int>(f))) values[f] = Clip(static_cast<int>(f), values[f]);
    rows_.push_back(std::move(values));
  }
  // The last row becomes current even when the filter hides it; CurrentRow then reports -1 while
  // curRow_ keeps the row.
  curRow_ = static_cast<int>(rows_.size()) - 1;
  eof_ = false;
  Invalidate();
  Scrolled();
}

void TClientDataSet::SetCalcFields(const std::vector<int>& fields, CalcField calc) {
  // Indices outside the field list are ignored, and any field not named here becomes stored again.
  std::vector<bool> stored(defs_.size(), true);
  for (int f : fields)
    if (f >= 0 && f < static_cast<int>(defs_.size())) stored[static_cast<std::size_t>(f)] = false;
  calc_ = std::move(calc);
  // Rows already there keep their stored values and drop the calculated ones.
  TRows old = std::move(rows_);
  rows_ = TRows();
  rows_.SetLayout(stored);
  rows_.reserve(old.size());
  // Only fields stored under both the old and the new layout are copied; a field that becomes
  // stored again starts null.
  for (std::size_t r = 0; r < old.size(); ++r) {
    Row row(defs_.size());
    for (std::size_t f = 0; f < defs_.size(); ++f)
      if (stored[f] && old.Stored(static_cast<int>(f))) row[f] = old.At(r, static_cast<int>(f));
    rows_.push_back(std::move(row));
  }
  // Sort keys and upper-case texts may have come from values that are now made differently, so
  // both caches start over.
  keys_.clear();
  upper_.clear();
  Invalidate();
}

QVariant TClientDataSet::Cell(std::size_t row, int field) const {
  // A calculated value is made on every read and clipped like a stored one; with no calc_ it reads
  // as null. A large sort calls this from several threads at once.
  if (!rows_.Stored(field)) return calc_ ? Clip(field, calc_(*this, static_cast<int>(row), field)) : QVariant();
  return rows_.At(row, field);
}

void TClientDataSet::Invalidate(bool order) {
  // The filter is always marked dirty, because a rebuilt order also has to rebuild the visible
  // list from it.
  if (order) orderDirty_ = true;
  filterDirty_ = true;
  if (keys_.size() > rows_.size()) keys_.clear();  // rows were removed: the cached values no longer fit
  for (auto& column : upper_)
    if (column.size() > rows_.size()) column.clear();
  // While controls are disabled the signal waits, and EnableControls emits it once.
  if (disabled_ > 0) {
    pendingLayout_ = true;
    return;
  }
  emit LayoutChanged();
}

int TClientDataSet::SortField() const {
  // A set index name wins; an index name that matches no index falls back to indexField_, which
  // SetIndexName has cleared, and the result is then usually -1, meaning insertion order.
  QString field = indexField_;
  if (!indexName_.isEmpty())
    for (const Index& ix : indexes_)
      if (ix.name.compare(indexName_, Qt::CaseInsensitive) == 0) field = ix.field;
  return FieldIndex(field);
}

void TClientDataSet::ApplyOrder(std::vector<int>& order) const {
  bool desc = false;
  if (!indexName_.isEmpty())
    for (const Index& ix : indexes_)
      if (ix.name.compare(indexName_, Qt::CaseInsensitive) == 0) desc = ix.descending;
  const int f = SortField();
  if (f < 0) return;
  // Integers compare by value, with null reading as 0. The stable sort keeps insertion order among
  // equal values, and a descending sort swaps the operands, which keeps that order too.
  if (defs_[static_cast<std::size_t>(f)].type == TFieldType::Integer) {
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      const qlonglong x = Cell(a, f).toLongLong(), y = Cell(b, f).toLongLong();
      return desc ? y < x : x < y;
    });
    return;
  }
  // The key cache belongs to one field; sorting on another field makes all keys again.
  if (keysField_ != f) {
    keys_.clear();
    keysField_ = f;
  }
  const std::size_t n = rows_.size();
  // resize keeps the keys already made; new rows get empty entries, which work fills.
  keys_.resize(n);
  // A large list makes its sort keys and sorts on several threads, each part with a collator of its own:
  // at a million names the collation keys alone take longer than half the read of the tree. The parts are
  // runs of the order, sorted stably and merged stably, so equal keys keep their order as in one sort.
  const std::size_t parts = n < kParallelRows ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  // Part p covers rows [n*p/parts, n*(p+1)/parts); for n = 100001 and parts = 4 the bounds are 0,
  // 25000, 50000, 75000 and 100001.
  const auto bound = [&](std::size_t part) { return n * part / parts; };
  const auto less = [&](int a, int b) {
    const int c = keys_[static_cast<std::size_t>(a)]->compare(*keys_[static_cast<std::size_t>(b)]);
    return desc ? c > 0 : c < 0;
  };
  // Parts write disjoint slots of keys_ and nothing resizes it meanwhile, so the threads never
  // touch the same element.
  const auto work = [&](std::size_t part, const QCollator& collator) {
    for (std::size_t r = bound(part); r < bound(part + 1); ++r)
      if (!keys_[r]) keys_[r] = collator.sortKey(Cell(r, f).toString());
  };
  if (parts == 1) {
    work(0, collator_);
    std::stable_sort(order.begin(), order.end(), less);
    return;
  }
  // What a part throws (no memory for its keys) is thrown here once every part has ended, and a part no
  // thread is to be had for is done here; the order stays to be made at the next call.
  {
    platform::TWorkerThreads threads("persons.sortkeys");
    for (std::size_t part = 0; part < parts; ++part) {
      const auto keys = [&, part] {
        // The collator mirrors collator_'s settings, so keys made by different parts compare as if
        // one collator had made them.
        QCollator collator(collator_.locale());
        collator.setCaseSensitivity(collator_.caseSensitivity());
        collator.setNumericMode(collator_.numericMode());
        collator.setIgnorePunctuation(collator_.ignorePunctuation());
        work(part, collator);
      };
      // With no thread to be had, the part runs here; what it throws is kept the same way and
      // thrown at the join.
      if (!threads.Start(keys)) threads.RunHere(keys);
    }
    // All keys are made and joined before any merge, which compares rows of different parts. Keys
    // made by parts that succeeded stay cached for the next call.
    threads.JoinAndRethrow();
  }
  {
    // Ensure hands in order_ as 0..n-1, so run p of the order holds exactly the rows whose keys
    // part p made; the runs are disjoint and sorted in place.
    platform::TWorkerThreads threads("persons.sort");
    for (std::size_t part = 0; part < parts; ++part) {
      const auto sort = [&, part] {
        std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(bound(part)),
                         order.begin() + static_cast<std::ptrdiff_t>(bound(part + 1)), less);
      };
      if (!threads.Start(sort)) threads.RunHere(sort);
    }
    threads.JoinAndRethrow();
  }
  // Runs are merged bottom-up in pairs. With parts = 6, width 1 merges runs 0+1, 2+3 and 4+5;
  // width 2 merges 0-1 with 2-3 and leaves 4-5; width 4 merges 0-3 with 4-5, ending at
  // bound(min(6, 8)). inplace_merge takes equal keys from the left run first, so insertion order
  // holds.
  for (std::size_t width = 1; width < parts; width *= 2)
    for (std::size_t part = 0; part + width < parts; part += 2 * width)
      std::inplace_merge(order.begin() + static_cast<std::ptrdiff_t>(bound(part)),
                         order.begin() + static_cast<std::ptrdiff_t>(bound(part + width)),
                         order.begin() + static_cast<std::ptrdiff_t>(bound(std::min(parts, part + 2 * width))), less);
}

void TClientDataSet::Ensure() const {
  if (orderDirty_) {
    // The order starts as the insertion order, so rows left unsorted (no sort field) keep it; a
    // new order always forces a new visible list.
    order_.resize(rows_.size());
    std::iota(order_.begin(), order_.end(), 0);
    ApplyOrder(order_);
    orderDirty_ = false;
    filterDirty_ = true;
  }
  if (!filterDirty_) return;
  view_.clear();
  view_.reserve(order_.size());
  // posOf_ is indexed by row and stays -1 for rows the filter hides, which is how PosOfRow and
  // CurrentRow detect a hidden row.
  posOf_.assign(rows_.size(), -1);
  for (int r : order_)
    if (!filtered_ || !filter_ || filter_(*this, r)) {
      posOf_[r] = static_cast<int>(view_.size());
      view_.push_back(r);
    }
  filterDirty_ = false;
}

const QString& TClientDataSet::UpperValue(int row, int field) const {
  // Out-of-range arguments get this shared empty string, so the caller always receives a valid
  // reference.
  static const QString empty;
  if (row < 0 || row >= static_cast<int>(rows_.size()) || field < 0 || field >= static_cast<int>(defs_.size()))
    return empty;
  if (upper_.size() != defs_.size()) upper_.resize(defs_.size());
  std::vector<QString>& column = upper_[static_cast<std::size_t>(field)];
  // A column is built whole on its first request, or after the row count changed, so a filter run
  // over every row turns each text to upper case once. The returned reference lives in the cache
  // and holds only until the column is rebuilt or cleared.
  if (column.size() != rows_.size()) {
    column.clear();
    column.reserve(rows_.size());
    for (std::size_t r = 0; r < rows_.size(); ++r) column.push_back(Cell(r, field).toString().toUpper());
  }
  return column[static_cast<std::size_t>(row)];
}

int TClientDataSet::RecordCount() const {
  // A closed dataset counts no rows and skips the rebuild.
  if (!active_) return 0;
  Ensure();
  return static_cast<int>(view_.size());
}

int TClientDataSet::PosOfRow(int row) const {
  Ensure();
  if (row < 0 || row >= static_cast<int>(posOf_.size())) return -1;
  return posOf_[row];
}

int TClientDataSet::RowAt(int pos) const {
  Ensure();
  if (pos < 0 || pos >= static_cast<int>(view_.size())) return -1;
  return view_[pos];
}

int TClientDataSet::CurrentRow() const {
  if (!active_ || curRow_ < 0) return -1;
  // A current row hidden by the filter reads as none, but curRow_ keeps it.
  if (PosOfRow(curRow_) < 0) return -1;
  return curRow_;
}

int TClientDataSet::RecNo() const {
  const int r = CurrentRow();
  // A row at position 2 gives RecNo 3; no current record gives 0.
  return r < 0 ? 0 : PosOfRow(r) + 1;
}

void TClientDataSet::Scrolled() {
  // While controls are disabled a move is only noted, and EnableControls announces it once,
  // however many moves there were.
  if (disabled_ > 0)
    pendingScroll_ = true;
  else
    Announce();
}

void TClientDataSet::Announce() {
  pendingScroll_ = false;
  // The row is recorded before the signals, so FollowLayout and EnableControls can later tell
  // whether the shown record is still the current one.
  announcedRow_ = CurrentRow();
  emit CurrentChanged(RecNo() - 1);
  if (AfterScroll) AfterScroll();
}

void TClientDataSet::FollowLayout() {
  if (disabled_ > 0) return;  // told when the controls are enabled again
  // A hidden or replaced record gets the full announcement, AfterScroll included; otherwise only
  // the new position is sent.
  if (CurrentRow() != announcedRow_)
    Announce();
  else
    emit CurrentChanged(RecNo() - 1);
}

void TClientDataSet::First() {
  Ensure();
  // An empty view leaves no current record and sets Eof, so a First/Next loop over nothing does
  // not run.
  curRow_ = view_.empty() ? -1 : view_.front();
  eof_ = view_.empty();
  Scrolled();
}

void TClientDataSet::Next() {
  const int pos = RecNo() - 1;
  // On the last visible row, or with no current record, Next sets Eof and leaves the current
  // record and signals as they are. view_ is fresh here because RecNo ran Ensure.
  if (pos < 0 || pos + 1 >= RecordCount()) {
    eof_ = true;
    return;
  }
  curRow_ = view_[static_cast<std::size_t>(pos + 1)];
  Scrolled();
}

void TClientDataSet::MoveTo(int pos) {
  const int r = RowAt(pos);
  // An out-of-range position, or a move to the current row, sends no signal.
  if (r < 0 || r == CurrentRow()) return;
  curRow_ = r;
  eof_ = false;
  Scrolled();
}

QVariant TClientDataSet::FieldValue(const QString& name) const {
  const int r = CurrentRow();
  const int f = FieldIndex(name);
  // No current record or an unknown field name both give null.
  if (r < 0 || f < 0) return QVariant();
  return Cell(r, f);
}

QVariant TClientDataSet::Value(int row, int field) const {
  if (row < 0 || row >= static_cast<int>(rows_.size()) || field < 0 ||
      field >= static_cast<int>(defs_.size()))
    return QVariant();
  return Cell(row, field);
}

QVariant TClientDataSet::ValueAt(int pos, int field) const { return Value(RowAt(pos), field); }

void TClientDataSet::SetValue(int row, int field, const QVariant& value) {
  if (row < 0 || row >= static_cast<int>(rows_.size()) || field < 0 ||
      field >= static_cast<int>(defs_.size()))
    return;
  // A value is clipped before it is stored, so the edit obeys the same size limits as an append.
  if (!rows_.Stored(field)) return;  // a calculated field is made, never set
  rows_.At(static_cast<std::size_t>(row), field) = Clip(field, value);
  // Dropping this row's cached key makes the next sort remake only that key.
  if (field == keysField_ && row < static_cast<int>(keys_.size())) keys_[row].reset();
  if (static_cast<std::size_t>(field) < upper_.size() && row < static_cast<int>(upper_[field].size()))
    upper_[field][row] = Cell(row, field).toString().toUpper();
  // An edit of the sort field needs a new order. With the filter on, the visible list is rebuilt
  // after any edit, because the predicate may read any field.
  const bool reorder = field == SortField();
  if (reorder || filtered_) {
    Invalidate(reorder);
    // An edit of the current record may hide it or move it. Other rows' edits leave it as it was told:
    // a loop of edits costs no new order per edit.
    if (row == curRow_) FollowLayout();
  } else if (disabled_ == 0) {
    // The model ignores position -1, so an edit of a hidden row repaints nothing.
    emit RowChanged(PosOfRow(row));
  } else {
    pendingLayout_ = true;  // shown in one go when the controls are enabled again
  }
}

void TClientDataSet::SetFieldValue(const QString& name, const QVariant& value) {
  SetValue(CurrentRow(), FieldIndex(name), value);
}

bool TClientDataSet::Locate(const QString& field, const QVariant& value) {
  const int f = FieldIndex(field);
  if (f < 0 || !active_) return false;
  Ensure();
  // Integer fields compare by value and skip nulls, so "12" finds 12; text compares the converted
  // strings exactly, case included. view_ is walked in the current order, so the first visible
  // match wins.
  const bool integer = defs_[static_cast<std::size_t>(f)].type == TFieldType::Integer;
  const qlonglong iv = value.toLongLong();
  const QString sv = value.toString();
  for (int r : view_) {
    const QVariant v = Cell(r, f);
    if (integer ? (!v.isNull() && v.toLongLong() == iv) : v.toString() == sv) {
      curRow_ = r;
      eof_ = false;
      Scrolled();
      return true;
    }
  }
  return false;
}

void TClientDataSet::SetIndexFieldNames(const QString& field) {
  // The named index is cleared so that the field takes effect; FollowLayout then tells the current
  // record its new place.
  indexField_ = field;
  indexName_.clear();
  Invalidate();
  FollowLayout();
}

void TClientDataSet::AddIndex(const QString& name, const QString& field, bool descending) {
  // Names compare case-insensitively, and a second index with the same name is ignored.
  if (!HasIndex(name)) indexes_.push_back(Index{name, field, descending});
}

bool TClientDataSet::HasIndex(const QString& name) const {
  for (const Index& ix : indexes_)
    if (ix.name.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

void TClientDataSet::SetIndexName(const QString& name) {
  indexName_ = name;
  indexField_.clear();
  Invalidate();
  FollowLayout();
}

void TClientDataSet::SetFilter(Predicate p) {
  filter_ = std::move(p);
  // With filtering off, the predicate is only kept until SetFiltered turns it on; with filtering
  // on, the list is filtered again at once and the first visible row becomes current.
  if (filtered_) {
    Invalidate(false);
    First();
  }
}

void TClientDataSet::SetFiltered(bool on) {
  if (on == filtered_) return;
  filtered_ = on;
  // Only the visible list changes; the order is kept, so no sort is run.
  Invalidate(false);
  if (active_) First();
}

void TClientDataSet::EnableControls() {
  // The counter never goes below zero, and only the call that releases the outermost
  // DisableControls sends anything.
  if (disabled_ > 0) --disabled_;
  if (disabled_ > 0) return;
  if (pendingLayout_) {
    pendingLayout_ = false;
    emit LayoutChanged();
  }
  // Whatever shows the current record follows it once the walk is over: a move made meanwhile, or a
  // current record that a filter, an edit or a refill has hidden or replaced, is told now.
  if (pendingScroll_ || CurrentRow() != announcedRow_)
    Announce();
  else
    emit CurrentChanged(RecNo() - 1);
}

TDataSetModel::TDataSetModel(TClientDataSet* data, std::vector<Column> columns, QObject* parent)
    : QAbstractTableModel(parent), data_(data), columns_(std::move(columns)) {
  // An unknown field name maps to -1, and Value then gives null, so that column shows empty text.
  for (const Column& c : columns_) fields_.push_back(data_->FieldIndex(c.field));
  connect(data_, &TClientDataSet::LayoutChanged, this, [this] {
    beginResetModel();
    endResetModel();
  });
  connect(data_, &TClientDataSet::RowChanged, this, [this](int pos) {
    // A single edit repaints one row across all columns instead of resetting the whole view.
    if (pos >= 0) emit dataChanged(index(pos, 0), index(pos, columnCount() - 1));
  });
}

int TDataSetModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : data_->RecordCount();
}

int TDataSetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TDataSetModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  // The grid's row is a visible position, and it is turned into a dataset row here.
  const int row = data_->RowAt(index.row());
  if (row < 0) return QVariant();
  if (role == Qt::DisplayRole) {
    QString s = data_->Value(row, fields_[static_cast<std::size_t>(index.column())]).toString();
    // Line breaks are removed so a multi-line value shows on one line of the grid.
    return s.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
  }
  // Roles other than display go to the style callback with the dataset row, not the position, and
  // the column.
  if (style_) return style_(row, index.column(), role);
  return QVariant();
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Vertical && role == Qt::DisplayRole) return QString();  // an indicator column only
  if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size()))
    return QAbstractTableModel::headerData(section, orientation, role);
  const Column& c = columns_[static_cast<std::size_t>(section)];
  if (role == Qt::DisplayRole) return c.title;
  if (role == Qt::FontRole) {
    QFont f;
    // Only the bold flag is set on a default font, so a header title otherwise keeps the usual
    // look.
    f.setBold(c.boldTitle);
    return f;
  }
  return QVariant();
}

QString TDataSetModel::ColumnTitle(int k) const {
  return k >= 0 && k < static_cast<int>(columns_.size()) ? columns_[k].title : QString();
}

void TDataSetModel::SetColumnTitle(int k, const QString& title) {
  if (k < 0 || k >= static_cast<int>(columns_.size())) return;
  columns_[k].title = title;
  // Only this one section is reported, so the view repaints just that header.
  emit headerDataChanged(Qt::Horizontal, k, k);
}

void TDataSetModel::SetColumnBold(int k, bool bold) {
  if (k < 0 || k >= static_cast<int>(columns_.size())) return;
  columns_[k].boldTitle = bold;
  emit headerDataChanged(Qt::Horizontal, k, k);
}

}  // namespace platform
