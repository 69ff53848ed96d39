// The GEDCOM reader in four stages: decoding (GedcomSource.h, lines lexed by GedcomLexer.h), the header
// pass, the record pass that creates records, copies tag values and builds display names, and the passes
// that link what only the whole file tells. The record state lives here, the tables it fills its records
// through in GedcomTables.h.
// The record pass is split at level-0 lines into parts read on threads of their own. A survey of the
// parts first lists every person's and family's identifier, so the arrays are sized once and indexed
// by identifier text before a record is read: each part then writes its records in place and resolves
// references to persons and families as it reads them, by exact text, so the model never holds a link
// that is not an index. The result does not depend on the number of parts.
#include "app/core/GedcomReader.h"

#include "app/core/GDate.h"
#include "app/core/GedcomLexer.h"
#include "app/core/GedcomSource.h"
#include "app/core/GedcomTables.h"
#include "app/core/LargeMemory.h"
#include "app/core/UnitFunc.h"
#include "platform/CodePage.h"
#include "platform/WorkerThreads.h"

#include <QStringDecoder>
#include <QTime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

// The decoding, lexing and table headers are the reader's own.
using namespace gedcom;

namespace {

std::atomic<GedRecordPassHook> recordPassHook{nullptr};

constexpr qsizetype kPersonMax = 120;
constexpr qsizetype kRecordMax = 250;
constexpr qsizetype kHeaderMax = 100;

enum class RecType { None, Indi, Fam, Note, Marr, Hyper };

// The family references of a hyperlink record, kept as text until the records they name are known.
struct HyperRefs {
  QString famc;
  std::vector<QString> fams;
};

// The time of day of a "HH:MM[:SS[.zzz]]" text as a fraction of a day; false when unreadable.
bool ReadTimeOfDay(const QString& text, double& fraction) {
  static const char* const kFormats[] = {"H:m:s.z", "H:m:s", "H:m"};
  for (const char* f : kFormats) {
    const QTime t = QTime::fromString(text, QString::fromLatin1(f));
    if (t.isValid()) {
      fraction = t.msecsSinceStartOfDay() / 86400000.0;
      return true;
    }
  }
  return false;
}

void AddTime(TDateTime& dt, const QString& text) {
  double fraction = 0;
  // The time completes a known day only; an unreadable time is ignored and keeps the date.
  if (dt == kUnknownDate || dt == 0 || !ReadTimeOfDay(text, fraction)) return;
  dt += dt < 0 ? -fraction : fraction;
}


// Identifier text -> record index; the first record of an identifier wins. The keys are views into the
// records' own identifier texts, which stay unchanged (and in place) while the map is used.
using IdIndex = TextMap<std::int64_t>;

// The record a reference names, 0 for an empty reference or one that names no record.
std::int64_t Lookup(const IdIndex& map, QStringView ref) {
  if (ref.isEmpty()) return 0;
  const std::int64_t* k = map.Find(ref);
  return k ? *k : 0;
}

// Builds an index over field(records[k]) for k >= 1, the first of equal texts kept.
template <typename Record, typename Field>
IdIndex BuildIndex(const std::vector<Record>& records, Field field) {
  IdIndex index;
  index.Reserve(records.size());
  for (std::size_t k = 1; k < records.size(); ++k) index.Insert(QStringView(field(records[k])), std::int64_t(k));
  return index;
}



// The kind of record a level-0 line starts: by the first two characters of its identifier (the line's
// second word) in upper case; "@I" with "_INDI" anywhere on the line is a hyperlink record.
RecType Classify(const Line& ln) {
  const QStringView id = ln.tag;
  if (id.size() < 2 || id[0] != u'@') return RecType::None;
  char16_t kind = id[1].unicode();
  if (kind >= 0x80) {
    const QString upper = id.mid(1, 1).toString().toUpper();  // e.g. U+0131 is "I" in upper case
    kind = upper.size() == 1 ? upper[0].unicode() : 0;
  } else if (kind >= u'a' && kind <= u'z') {
    kind = char16_t(kind - 0x20);
  }
  switch (kind) {
    case u'I':
      return ln.text.contains(u"_INDI") ? RecType::Hyper : RecType::Indi;
    case u'F':
      return RecType::Fam;
    case u'N':
      return RecType::Note;
    case u'M':
      return RecType::Marr;
    default:
      return RecType::None;
  }
}


// A part of the record pass: the lines [from, to), which begin at a level-0 line (or at the record pass's
// first line), so that no record spans two parts and each part is read on its own thread.
struct Chunk {
  qsizetype from = 0, to = 0;
  // Found by the survey: lines with text, and the identifiers of the persons and families in order.
  std::int64_t lines = 0;
  std::vector<QString> indiIds, famIds;
  // Where the part's first person and family go in aIndi and aFam.
  std::int64_t indiBase = 0, famBase = 0;
  // Read by the record pass: the smaller records, appended to the model in the order of the parts.
  std::vector<TNOTE> notes;
  std::vector<TMarr> marrs;
  std::vector<TINDI_> hypers;
  std::vector<HyperRefs> hyperRefs;
  std::size_t associations = 0;  // association lines of persons
  // Lines read so far, for the progress shown by the calling thread.
  std::atomic<std::int64_t> done{0};
};

// Counts a part's lines and lists its persons and families, so that the model's arrays are sized once and
// each part writes its records in place.
void Survey(const Source& src, bool utf8, Chunk& c) {
  LineCursor cur(src, c.from, c.to);
  QString holder;
  QStringDecoder decoder = NewUtf8Decoder();
  qsizetype s = 0, n = 0;
  while (cur.NextText(s, n)) {
    ++c.lines;
    if (!MayBeLevel0(src, s)) continue;
    const Line ln(LineText(src, s, n, holder, utf8, decoder));
    if (ln.level != 0) continue;
    const RecType type = Classify(ln);
    if (type == RecType::Indi)
      c.indiIds.push_back(ln.tag.toString());
    else if (type == RecType::Fam)
      c.famIds.push_back(ln.tag.toString());
  }
}

// Runs task(k) for k in [0, n) on at most `workers` threads, each taking the next task until none is left,
// while the calling thread calls tick() about every 20 ms (the window's progress, its events and its Stop
// stay on it). Without a tick the calling thread takes tasks too, and starts no thread when one worker
// is enough. A failure of a task (or of tick) stops the others from taking more, and is thrown once
// every task has ended.
template <typename Task>
void RunTasks(int n, int workers, const Task& task, const std::function<void()>& tick = {}) {
  if (n <= 0) return;
  workers = std::clamp(workers, 1, n);
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<int> next{0};
  int running = 0;
  platform::TWorkerThreads threads("gedcom");
  const auto work = [&] {
    for (int k; !threads.Failed() && (k = next.fetch_add(1, std::memory_order_relaxed)) < n;) task(k);
  };
  const auto body = [&] {
    struct Ended {
      std::mutex& mu;
      std::condition_variable& cv;
      int& running;
      ~Ended() {
        const std::lock_guard<std::mutex> lock(mu);
        --running;
        cv.notify_one();
      }
    } ended{mu, cv, running};
    work();
  };
  const int started = tick ? workers : workers - 1;
  for (int k = 0; k < started; ++k) {
    {
      const std::lock_guard<std::mutex> lock(mu);
      ++running;
    }
    if (!threads.Start(body)) threads.RunHere(body);  // no thread to be had: the tasks run here
  }
  if (!tick) threads.RunHere(work);
  {
    std::unique_lock<std::mutex> lock(mu);
    while (running > 0 && !threads.Failed()) {  // after a failure the join below waits for the rest
      if (cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return running == 0; })) break;
      if (tick) {
        lock.unlock();
        threads.RunHere(tick);
        lock.lock();
      }
    }
  }
  threads.JoinAndRethrow();
}

// Runs task(begin, end) over [first, last) split into n ranges, as RunTasks does.
template <typename Task>
void ForRanges(int n, std::int64_t first, std::int64_t last, const Task& task) {
  const std::int64_t count = std::max<std::int64_t>(0, last - first);
  n = int(std::max<std::int64_t>(1, std::min<std::int64_t>(n, count / 4096 + 1)));
  RunTasks(n, n, [&](int k) { task(first + count * k / n, first + count * (k + 1) / n); });
}


// What every thread of the record pass reads and no thread changes, and the arrays they fill (each
// thread only at the indexes of its own part).
struct Shared {
  const Source& src;
  bool utf8 = false;       // the UTF-8 decision
  bool kestrelin = false;  // birth places cut at the first comma
  bool genoPro = false;    // surnames by the GenoPro rules
  const QString& tmpl;
  const TDateContext& ctx;
  const TDATES& emptyDate;
  const IdIndex& indiIndex;
  const IdIndex& famIndex;
  std::vector<TINDI>& persons;
  std::vector<TFAM>& families;
  // Set by the calling thread when the user stops the read; each part then ends at its next poll.
  const std::atomic<bool>& stop;
};

// Display names: surnames, first name and patronymic, the display name; runs on each person once its
// record is complete (nothing it reads is set by linking).
// fio: whether display names repeat enough to be interned.
void BuildNames(TINDI& p, const Shared& sh, StringPool& pool, RepeatGate& fio);

// Reads one part of the record pass: creates its records, copies tag values, resolves the references
// to persons and families through the identifier indexes, and builds each person's names.
class ChunkParser {
 public:
  ChunkParser(const Shared& sh, Chunk& c) : sh_(sh), c_(c), dates_(pool_, sh.ctx), decoder_(NewUtf8Decoder()) {}

  void Run() {
    LineCursor cur(sh_.src, c_.from, c_.to);
    std::int64_t nextIndi = c_.indiBase, nextFam = c_.famBase, lines = 0;
    RecType type = RecType::None;
    QString holder, holder2;
    qsizetype s = 0, n = 0;
    // The part's first page may hold the end of the part before it, whose last line break is looked at
    // from there: it is never given back.
    qsizetype given = c_.from + 1;
    while (cur.NextText(s, n)) {
      if (++lines % 128 == 0) {
        // A stopped read is thrown away whole, so the record in hand is simply left.
        if (sh_.stop.load(std::memory_order_relaxed)) return;
        c_.done.store(lines, std::memory_order_relaxed);
        if (const GedRecordPassHook hook = recordPassHook.load(std::memory_order_acquire)) {
          hook();
          if (sh_.stop.load(std::memory_order_relaxed)) return;
        }
        // The lines before the current one are read (each was decoded into a buffer of its own).
        if (sh_.src.release) given = GiveBackRead(given, s);
      }
      // With the UTF-8 decision every line is decoded, except the continuation lines of a note record:
      // those are joined first and decoded as a whole, so a character split by CONC survives.
      Line ln(LineText(sh_.src, s, n, holder, sh_.utf8 && type != RecType::Note, decoder_));
      QStringView undecoded = ln.text;
      if (sh_.utf8 && ln.level == 0) {
        undecoded = LineText(sh_.src, s, n, holder, false, decoder_);
        ln = Line(LineText(sh_.src, s, n, holder2, true, decoder_));
      }
      if (ln.level < 0 || ln.level > 3) continue;
      if (ln.level == 0) {
        EndRecord();
        t1_ = t2_ = t3_ = tOther;
        type = StartRecord(ln, undecoded, nextIndi, nextFam, NoteBlanks(cur, s, n, 1));
        continue;
      }
      // A note's text and its CONC and CONT lines keep the blanks they end with when a CONC line
      // continues them; every other value stays trimmed.
      if (ln.code == tNOTE || ln.code == tCONC || ln.code == tCONT)
        ln.KeepBlanks(NoteBlanks(cur, s, n, ln.code == tNOTE ? ln.level + 1 : ln.level));
      const Tag tag = ln.code;
      if (ln.level == 1) {
        t1_ = tag;
        t2_ = tOther;
        t3_ = tOther;
      } else if (ln.level == 2) {
        t2_ = tag;
        t3_ = tOther;
      } else {
        t3_ = tag;
      }
      switch (type) {
        case RecType::Indi:
          IndiLine(ln);
          break;
        case RecType::Fam:
          FamLine(ln);
          break;
        case RecType::Note:
          NoteLine(ln);
          break;
        case RecType::Marr:
          MarrLine(ln);
          break;
        case RecType::Hyper:
          HyperLine(ln);
          break;
        case RecType::None:
          break;
      }
    }
    EndRecord();
    c_.done.store(lines, std::memory_order_relaxed);
    // What is left of the part but the pages it shares with its neighbours (read by their threads).
    if (sh_.src.release) GiveBack(sh_.src, c_.from + 1, c_.to, SmallPageBytes());
  }

 private:
  // Gives back the bytes in [given, s) that the part has read; returns where the next call starts. The
  // part's first large page is shared with the part before it: its small pages are given back at once
  // (but the first), the rest in whole large pages.
  qsizetype GiveBackRead(qsizetype given, qsizetype s) {
    if (given != c_.from + 1) return GiveBack(sh_.src, given, s, kLargePageBytes);
    const qsizetype unit = sh_.src.UnitBytes();
    const auto base = reinterpret_cast<std::uintptr_t>(sh_.src.Base());
    const std::uintptr_t edge = (base + std::uintptr_t(s * unit)) / kLargePageBytes * kLargePageBytes;
    if (edge <= base + std::uintptr_t(given * unit)) return given;
    return GiveBack(sh_.src, given, qsizetype(edge - base) / unit, SmallPageBytes());
  }

  // The blanks that end the line [s, s + n) when the next line of the part is a CONC line at `level`
  // (which continues it), else 0. Only a line that ends with a blank is looked past.
  qsizetype NoteBlanks(const LineCursor& cur, qsizetype s, qsizetype n, int level) {
    const qsizetype blanks = TrailingBlanks(sh_.src, s, n);
    if (blanks == 0) return 0;
    LineCursor next = cur;
    qsizetype s2 = 0, n2 = 0;
    if (!next.NextText(s2, n2)) return 0;
    // The level and the tag are ASCII in every decoding.
    const Line ln(LineText(sh_.src, s2, n2, peek_, false, decoder_));
    return ln.level == level && ln.code == tCONC ? blanks : 0;
  }

  void EndRecord() {
    if (p_) BuildNames(*p_, sh_, pool_, fioGate_);
    p_ = nullptr;
    f_ = nullptr;
  }

  // undecoded: the same line before UTF-8 decoding (note texts are decoded once they are joined);
  // blanks: the blanks a note record's text keeps (NoteBlanks).
  RecType StartRecord(const Line& ln, QStringView undecoded, std::int64_t& nextIndi, std::int64_t& nextFam,
                      qsizetype blanks) {
    const RecType type = Classify(ln);
    switch (type) {
      case RecType::Indi:
        // The identifier as the survey read it from the same line.
        p_ = &sh_.persons[std::size_t(nextIndi)];
        p_->INDI = std::move(c_.indiIds[std::size_t(nextIndi++ - c_.indiBase)]);
        famcSet_ = false;
        break;
      case RecType::Fam:
        f_ = &sh_.families[std::size_t(nextFam)];
        f_->FAM = std::move(c_.famIds[std::size_t(nextFam++ - c_.famBase)]);
        break;
      case RecType::Hyper: {
        TINDI_ h;
        h.INDI_ = ln.tag.toString();
        c_.hypers.push_back(std::move(h));
        c_.hyperRefs.emplace_back();
        break;
      }
      case RecType::Note: {
        TNOTE note;
        note.NOTE = ln.tag.toString();
        // A note written on its record line ("0 @N1@ NOTE text") begins with that text.
        Line rest(Line(undecoded).value);
        if (rest.text.startsWith(u"NOTE") && (rest.text.size() == 4 || rest.text[4] == u' ')) {
          rest.value = rest.text.mid(5);
          rest.KeepBlanks(blanks);
          note.TEXT = rest.Value(kRecordMax);
        }
        c_.notes.push_back(std::move(note));
        break;
      }
      case RecType::Marr: {
        TMarr r;
        r.ID = ln.tag.toString();
        c_.marrs.push_back(std::move(r));
        break;
      }
      case RecType::None:
        break;
    }
    return type;
  }

  template <typename Text>
  static void AppendCont(Text& field, const QString& value) {
    field += QStringLiteral("\r\n");
    field += value;
  }

  void IndiLine(const Line& ln) {
    TINDI& p = *p_;
    const Tag tag = ln.code;
    auto val = [&] { return ln.Value(kPersonMax); };
    auto pooled = [&] { return pool_.Intern(ln.value.left(kPersonMax)); };
    if (ln.level == 1) {
      if (tag == tNAME) {
        // Name lines repeat across a tree as much as their parts do (a given name, a patronymic, a surname).
        if (!ln.value.startsWith(u"VARIATION")) p.NAME = pool_.Intern(ln.value.left(kPersonMax), nameGate_);
      } else if (tag == t_UID) {
        p._UID = val();
      } else if (tag == tSEX) {
        p.SEX = pool_.Intern(ln.value.left(1));
      } else if (tag == tDEAT) {
        p.DEAT = pool_.Intern(u"+");
      } else if (tag == tFAMC) {
        // The first reference wins; a line without one does not count.
        if (!famcSet_ && !ln.value.isEmpty()) {
          famcSet_ = true;
          p.FAMC = Lookup(sh_.famIndex, ln.value.left(kPersonMax));
        }
      } else if (tag == tNOTE) {
        p.NOTE = val();
      } else if (tag == tASSO) {
        TASSO a;
        a.INDI = val();
        const std::int64_t t = Lookup(sh_.indiIndex, a.INDI.str());
        a.ID = t < std::numeric_limits<std::int32_t>::max() ? std::int32_t(t) : 0;
        p.ASSO.push_back(std::move(a));
        ++c_.associations;
      } else if (tag == tEVEN) {
        TEVEN e;
        e.EVEN = val();
        p.EVEN.push_back(std::move(e));
      } else if (tag == tFAMS) {
        p.FAMS.push_back(Lookup(sh_.famIndex, ln.value.left(kPersonMax)));
      }
      return;
    }
    if (ln.level == 2) {
      if (t1_ == tNAME) {
        if (tag == tGIVN)
          p.GIVN = pooled();
        else if (tag == t_MARNM || tag == tLAST2)
          p.SURN2 = pool_.Intern(QStringView(ln.Word(3)).left(kPersonMax));
        else if (tag == tSURN)
          p.SURN = pooled();
        else if (tag == tMIDDLE)
          p.PATR1 = pooled();
        else if (tag == tNSFX)
          p.NSFX = pooled();
        else if (tag == tNPFX)
          p.NPFX = pooled();
      } else if (t1_ == tBIRT) {
        if (tag == tDATE) {
          if (p.BIRT_DATE.ORIG.isEmpty()) p.BIRT_DATE = dates_.Date(ln.value.left(kPersonMax));
        } else if (tag == tPLAC) {
          p.BIRT_PLAC = sh_.kestrelin ? pool_.Intern(SplitPart(1, val(), u',')) : pooled();
        } else if (tag == tNOTE) {
          p.BIRT_NOTE = val();
        }
      } else if (t1_ == tDEAT) {
        if (tag == tDATE)
          p.DEAT_DATE = dates_.Date(ln.value.left(kPersonMax));
        else if (tag == tPLAC)
          p.DEAT_PLAC = pooled();
        else if (tag == tCAUS)
          p.DEAT_CAUS = pooled();
        else if (tag == tNOTE)
          p.DEAT_NOTE = val();
      } else if (t1_ == tADOP) {
        if (tag == tFAMC) p.ADOP = SplitPart(2, val().left(10), u'@').mid(1);
      } else if (t1_ == tNOTE) {
        if (tag == tCONC)
          p.NOTE += val();
        else if (tag == tCONT)
          AppendCont(p.NOTE, val());
      } else if (t1_ == tRESI) {
        if (tag == tPLAC)
          p.RESI_PLAC = pooled();
        else if (tag == tEMAIL)
          p.RESI_EMAIL = val();
        else if (tag == tPHON)
          p.RESI_PHON = val();
        else if (tag == tFAX)
          p.RESI_FAX = val();
        else if (tag == tWWW)
          p.RESI_WWW = val();
      } else if (t1_ == tOBJE) {
        if (tag == tFILE)
          p.OBJE_FILE = val();
        else if (tag == tTITL)
          p.OBJE_TITL = val();
        else if (tag == tPRIM)
          p.OBJE_PRIM = ln.value.left(1).toString();
      } else if (t1_ == tCHAN) {
        if (tag == tDATE) p.EDIT = dates_.Date(ln.value.left(kPersonMax)).DDATE;
      } else if (t1_ == tASSO) {
        if (tag == tRELA && !p.ASSO.empty()) p.ASSO.back().RELA = pooled();
      } else if (t1_ == tEVEN) {
        if (p.EVEN.empty()) return;
        TEVEN& e = p.EVEN.back();
        if (tag == tTYPE)
          e.TYP_ = pooled();
        else if (tag == tDATE)
          e.DATE = dates_.Date(ln.value.left(kPersonMax));
        else if (tag == tPLAC)
          e.PLAC = pooled();
        else if (tag == tNOTE)
          e.NOTE = val();
      }
      return;
    }
    // Level 3.
    if (t2_ == tNOTE && (tag == tCONC || tag == tCONT)) {
      TText* field = nullptr;
      if (t1_ == tBIRT)
        field = &p.BIRT_NOTE;
      else if (t1_ == tDEAT)
        field = &p.DEAT_NOTE;
      else if (t1_ == tEVEN && !p.EVEN.empty())
        field = &p.EVEN.back().NOTE;
      if (field) {
        if (tag == tCONC)
          *field += val();
        else
          AppendCont(*field, val());
      }
    } else if (t1_ == tADOP && t2_ == tFAMC && tag == tADOP) {
      p.ADOP += u' ' + ln.value.left(4).toString();
    } else if (t1_ == tCHAN && t2_ == tDATE && tag == tTIME) {
      AddTime(p.EDIT, val());
    }
  }

  void FamLine(const Line& ln) {
    TFAM& f = *f_;
    const Tag tag = ln.code;
    auto val = [&] { return ln.Value(kPersonMax); };
    auto pooled = [&] { return pool_.Intern(ln.value.left(kPersonMax)); };
    if (ln.level == 1) {
      // The last husband and wife lines win, even without a reference (which names no one).
      if (tag == tHUSB)
        f.HUSB = Lookup(sh_.indiIndex, ln.value.left(kPersonMax));
      else if (tag == tWIFE)
        f.WIFE = Lookup(sh_.indiIndex, ln.value.left(kPersonMax));
      else if (tag == tMARR)
        f.MARR = pool_.Intern(u"x");
      else if (ln.text == u"1 RELATION Marriage")
        f.MARR = pool_.Intern(u"x");
      else if (tag == tUNIONS)
        f.MARR = ln.Word(3).left(kPersonMax);
      else if (tag == tCHIL)
        f.CHIL.push_back(Lookup(sh_.indiIndex, ln.value.left(kPersonMax)));
      return;
    }
    if (ln.level == 2) {
      if (t1_ == tMARR) {
        if (tag == tDATE)
          f.MARR_DATE = dates_.Date(ln.value.left(kPersonMax));
        else if (tag == tPLAC)
          f.MARR_PLAC = pooled();
        else if (tag == tNOTE)
          f.MARR_NOTE = val();
      } else if (t1_ == tOBJE) {
        if (tag == tFILE)
          f.OBJE_FILE = val();
        else if (tag == tTITL)
          f.OBJE_TITL = val();
        else if (tag == tPRIM)
          f.OBJE_PRIM = val();
      } else if (t1_ == tCHAN) {
        if (tag == tDATE) f.CHAN = dates_.Date(ln.value.left(kPersonMax)).DDATE;
      }
      return;
    }
    if (t1_ == tMARR && t2_ == tNOTE) {
      // A continued marriage note keeps its line breaks, as person notes do.
      if (tag == tCONC)
        f.MARR_NOTE += val();
      else if (tag == tCONT)
        AppendCont(f.MARR_NOTE, val());
    } else if (t1_ == tCHAN && t2_ == tDATE && tag == tTIME) {
      AddTime(f.CHAN, val());
    }
  }

  void NoteLine(const Line& ln) {
    if (ln.level != 1) return;
    TNOTE& n = c_.notes.back();
    if (ln.code == tCONC)
      n.TEXT += ln.Value(kRecordMax);
    else if (ln.code == tCONT)
      AppendCont(n.TEXT, ln.Value(kRecordMax));
  }

  void MarrLine(const Line& ln) {
    if (ln.level != 1) return;
    TMarr& r = c_.marrs.back();
    if (ln.code == tDATE)
      r.DATE = ln.Value(kRecordMax);
    else if (ln.code == tPLAC)
      r.PLAC = ln.Value(kRecordMax);
  }

  void HyperLine(const Line& ln) {
    if (ln.level != 1) return;
    TINDI_& h = c_.hypers.back();
    HyperRefs& refs = c_.hyperRefs.back();
    if (ln.code == tINDIVIDUALINTERNALHYPERLINK)
      h.INDI = ln.Word(3).left(kPersonMax);
    else if (ln.code == tFAMC)
      refs.famc = ln.Value(kPersonMax);
    else if (ln.code == tFAMS)
      refs.fams.push_back(ln.Value(kPersonMax));
  }

  const Shared& sh_;
  Chunk& c_;
  StringPool pool_;
  RepeatGate nameGate_, fioGate_;
  DateCache dates_;
  QStringDecoder decoder_;
  QString peek_;  // the line after the current one, when NoteBlanks looks at it
  Tag t1_ = tOther, t2_ = tOther, t3_ = tOther;
  TINDI* p_ = nullptr;  // the current person, when the current record is one
  TFAM* f_ = nullptr;   // the current family, when the current record is one
  bool famcSet_ = false;
};

// First name and patronymic from the given names g; patr1 holds the patronymic read so far. Works on
// plain texts, so that each name field is set once, from the pool.
void SplitGiven(const QString& g, QString& firs1, QString& patr1) {
  if (!patr1.isEmpty()) {
    firs1 = g;
    return;
  }
  const int words = PartCount(g, u' ');
  if (words == 1) {
    firs1 = g;
    patr1.clear();
    return;
  }
  if (g.startsWith(u' ')) {
    patr1 = g.mid(1, 30);
    firs1.clear();
    return;
  }
  const qsizetype close = g.indexOf(u')');
  if (words >= 3 && close >= 1) {
    const QString first = g.left(close + 1);
    if (g.count(u'(') >= 2) {
      firs1 = first;
      patr1 = TrimCtl(g.mid(close + 1, 100));
      return;
    }
    if (!TrimCtl(g.mid(close + 1)).isEmpty()) {
      firs1 = first;
      patr1 = TrimCtl(QString(g).remove(first));
      return;
    }
  }
  firs1 = SplitPart(1, g, u' ');
  const qsizetype blank = g.indexOf(u' ');
  patr1 = blank < 0 ? QString() : TrimCtl(g.mid(blank, 100));
}

void BuildNames(TINDI& p, const Shared& sh, StringPool& pool, RepeatGate& fio) {
  QString s = SplitPart(2, p.NAME, u'/');
  s.remove(u'(' + p.SURN + u')');
  s = TrimCtl(s);
  // Fields copied from fields share their text; a new text comes from the pool.
  if (!p.SURN2.isEmpty() || (sh.genoPro && p.SEX == u"F")) {
    p.SURN1 = p.SURN2;
    p.SURN0 = p.SURN;
  } else if (sh.genoPro && p.SEX == u"M") {
    p.SURN1 = p.SURN;
  } else if (!s.isEmpty() && !sh.genoPro) {
    p.SURN1 = pool.Intern(QStringView(s));
    if (p.SEX == u"M" && p.SURN.isEmpty()) p.SURN = p.SURN1;
  }
  if (p.SEX == u"F" && p.SURN0.isEmpty()) p.SURN0 = p.SURN;
  const QString givn = p.GIVN.isEmpty() ? TrimCtl(SplitPart(1, p.NAME, u'/')) : p.GIVN.str();
  QString firs1, patr1 = p.PATR1;
  // A title the NPFX line gives and a nickname before the first name are neither first name nor
  // patronymic (GIVN keeps them as read).
  const qsizetype start = GivenNamesStart(givn, p.NPFX.str());
  SplitGiven(start == 0 ? givn : givn.mid(start), firs1, patr1);
  p.GIVN = pool.Intern(QStringView(givn));
  p.FIRS1 = pool.Intern(QStringView(firs1));
  p.PATR1 = pool.Intern(QStringView(patr1));
  for (TText* part : {&p.SURN, &p.SURN0, &p.SURN1}) pool.Intern(*part);
  p.FIO1 = pool.Intern(FormatFullName(p.SURN1, p.FIRS1, p.PATR1, p.SURN0, sh.tmpl), fio);
  if (p.BIRT_DATE.ORIG.isEmpty()) p.BIRT_DATE = sh.emptyDate;
  if (p.DEAT == u"+" && p.DEAT_DATE.ORIG.isEmpty()) p.DEAT_DATE = sh.emptyDate;
  p.iPr = -1;
  p.iPot = -1;
}

// The whole read: decoding and the header pass on the calling thread, the record pass split at level-0
// lines over worker threads, then linking of what only the whole file can tell (notes, marriage records,
// hyperlink records, association back links).
class Reader {
 public:
  // releasable: the bytes are pages of the reader's own, given back as the record pass passes them.
  Reader(Model& m, const GedProgress& progress, const QString& tmpl, int threads, bool releasable = false)
      : m_(m), progress_(progress), tmpl_(tmpl), threads_(threads), releasable_(releasable), ctx_(TDateContext::Now()) {}

  void Run(const QByteArray& bytes) {
    Source src = Decode(bytes);
    // A UTF-16 file is read from its decoded text alone.
    if (releasable_ && src.enc == Encoding::Utf16) GiveBack(bytes, 0, bytes.size(), SmallPageBytes());
    // The decoded text of a UTF-16 file is the reader's own whatever held the bytes.
    src.release = releasable_ || src.enc == Encoding::Utf16;
    m_.GedHead = THEAD{};
    m_.aMarr.assign(1, TMarr{});
    std::int64_t headerLines = 0;
    const qsizetype start = HeaderPass(src, headerLines);
    const bool utf8 = src.enc == Encoding::Ansi && HeaderSaysUtf8(m_.GedHead.CHAR, gedcVersion_);
    if (utf8) {
      m_.GedHead.SOUR = DecodeUtf8Again(m_.GedHead.SOUR);
      m_.GedHead.NAME = DecodeUtf8Again(m_.GedHead.NAME);
      m_.GedHead.DATE = DecodeUtf8Again(m_.GedHead.DATE);
    }
    m_.Clear();

    // The survey: the parts, their lines and their persons and families.
    std::vector<Chunk> chunks(Cut(src, start, utf8));
    const int parts = int(chunks.size());
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      chunks[k].from = cuts_[k];
      chunks[k].to = cuts_[k + 1];
    }
    RunTasks(parts, workers_, [&](int k) { Survey(src, utf8, chunks[std::size_t(k)]); });
    std::int64_t persons = 1, families = 1, total = headerLines;
    for (Chunk& c : chunks) {
      c.indiBase = persons;
      c.famBase = families;
      persons += std::int64_t(c.indiIds.size());
      families += std::int64_t(c.famIds.size());
      total += c.lines;
    }
    Progress(0, std::max<std::int64_t>(0, total - 1));
    if (Stopped()) return;

    // The arrays are sized once and the identifiers indexed before a record is read, so the record pass
    // links persons and families as it reads them. The index keys are views of the surveyed identifier
    // texts, whose buffers stay in place when each part moves them into its records.
    // The persons whose identifier an earlier person holds are listed for the hyperlink records.
    IdIndex indiIndex, famIndex;
    std::vector<std::int64_t> repeatedIndi;
    const auto index = [&](IdIndex& map, std::int64_t size, auto ids, std::vector<std::int64_t>* repeated) {
      map.Reserve(std::size_t(size));
      std::int64_t k = 1;  // in file order, so the first record of an identifier wins
      for (const Chunk& c : chunks)
        for (const QString& id : c.*ids) {
          if (!map.Insert(QStringView(id), k).second && repeated) repeated->push_back(k);
          ++k;
        }
    };
    RunTasks(parts > 1 ? 4 : 1, workers_, [&](int k) {
      if (k == 0 || parts == 1) ResizeLarge(m_.aIndi, std::size_t(persons));
      if (k == 1 || parts == 1) ResizeLarge(m_.aFam, std::size_t(families));
      if (k == 2 || parts == 1) index(indiIndex, persons, &Chunk::indiIds, &repeatedIndi);
      if (k == 3 || parts == 1) index(famIndex, families, &Chunk::famIds, nullptr);
    });
    const TDATES emptyDate = GDate_RDates(QString(), ctx_);
    const Shared sh{src, utf8, m_.GedHead.SOUR == u"Kestrelin", m_.GedHead.SOUR == u"GenoPro", tmpl_, ctx_,
                    emptyDate, indiIndex, famIndex, m_.aIndi, m_.aFam, stop_};
    // The parts run on worker threads even when there is one, so that this thread keeps the gauge, the
    // window's events and its Stop live through the whole pass. A read with no progress callback has none
    // of them (nothing can stop it meanwhile): this thread then reads parts too.
    std::function<void()> tick;
    if (progress_)
      tick = [&] {
        if (stop_.load(std::memory_order_relaxed)) return;
        std::int64_t done = headerLines;
        for (const Chunk& c : chunks) done += c.done.load(std::memory_order_relaxed);
        // Position 0 stays the mark of a pass's start.
        if (done > 0) Progress(std::min(done, total - 1), total - 1);
      };
    RunTasks(parts, workers_, [&](int k) { ChunkParser(sh, chunks[std::size_t(k)]).Run(); }, tick);
    if (Stopped()) return;
    Progress(std::max<std::int64_t>(0, total - 1), std::max<std::int64_t>(0, total - 1));
    if (Stopped()) return;

    std::size_t associations = 0;
    for (Chunk& c : chunks) {
      std::move(c.notes.begin(), c.notes.end(), std::back_inserter(m_.aNote));
      std::move(c.marrs.begin(), c.marrs.end(), std::back_inserter(m_.aMarr));
      std::move(c.hypers.begin(), c.hypers.end(), std::back_inserter(m_.aIndi_));
      std::move(c.hyperRefs.begin(), c.hyperRefs.end(), std::back_inserter(hyperRefs_));
      associations += c.associations;
    }
    chunks.clear();

    const auto n = std::int64_t(m_.aIndi.size());
    const auto m = std::int64_t(m_.aFam.size());
    Progress(0, n - 1);
    if (Stopped()) return;
    if (utf8) ForRanges(Threads(), 1, std::int64_t(m_.aNote.size()), [&](std::int64_t b, std::int64_t e) {
      for (std::int64_t k = b; k < e; ++k) m_.aNote[std::size_t(k)].TEXT = DecodeUtf8Again(m_.aNote[std::size_t(k)].TEXT);
    });
    MergeHyperlinks(indiIndex, famIndex, repeatedIndi);
    ResolveNotes();
    if (associations > 0) AddAssociationBackLinks(associations);
    Progress(n - 1, n - 1);
    if (Stopped()) return;
    Progress(0, m - 1);
    ResolveMarriages();
    Progress(m - 1, m - 1);
    if (Stopped()) return;
    // Names were built with each person's record; element 0 gets them here.
    Progress(0, n - 1);
    StringPool pool;
    RepeatGate fio;
    BuildNames(m_.aIndi[0], sh, pool, fio);
    Progress(n - 1, n - 1);
    // A stop at the very last call comes too late to save any work: the read is complete.
    m_.AbortFlag = false;
  }

 private:
  // Progress goes to the caller, whose window may set the model's AbortFlag meanwhile (Stop, Esc).
  void Progress(std::int64_t pos, std::int64_t max) {
    if (progress_) progress_(pos, max);
    if (m_.AbortFlag) stop_.store(true, std::memory_order_relaxed);
  }

  // Whether the user stopped the read; a stopped read leaves the model empty, as a new one (no part of a
  // file whose records were read on several threads at once makes a consistent tree), with AbortFlag set.
  bool Stopped() {
    if (!stop_.load(std::memory_order_relaxed)) return false;
    m_.Reset();
    m_.AbortFlag = true;
    return true;
  }

  int Threads() const {
    if (threads_ > 0) return threads_;
    const unsigned hw = std::thread::hardware_concurrency();
    return int(std::clamp<unsigned>(hw, 1, 64));
  }

  // Splits [start, end) into parts that begin at level-0 lines: as many as threads, or fewer for a small
  // file (a part is worth it for about half a megabyte), each cut moved forward to the next level-0 line.
  // The parts share workers_ threads: starting a thread costs about what reading some kilobytes of lines
  // does, so a thread is started for every 64 KB of lines at most, and the parts of a small file (however
  // many were asked for) are read one after another.
  std::size_t Cut(const Source& src, qsizetype start, bool utf8) {
    const qsizetype end = src.Size();
    qsizetype parts = Threads();
    if (threads_ <= 0) parts = std::clamp<qsizetype>((end - start) / (512 * 1024), 1, parts);
    workers_ = int(std::clamp<qsizetype>((end - start) / (64 * 1024), 1, parts));
    cuts_.assign(1, start);
    QString holder;
    QStringDecoder decoder = NewUtf8Decoder();
    for (qsizetype k = 1; k < parts; ++k) {
      qsizetype at = std::max(start + (end - start) * k / parts, cuts_.back());
      if (at >= end) break;
      LineCursor cur(src, NextLineStart(src, at), end);
      qsizetype s = 0, n = 0;
      at = end;
      while (cur.NextText(s, n)) {
        if (MayBeLevel0(src, s) && Line(LineText(src, s, n, holder, utf8, decoder)).level == 0) {
          at = s;
          break;
        }
      }
      if (at >= end) break;
      if (at > cuts_.back()) cuts_.push_back(at);
    }
    cuts_.push_back(end);
    return cuts_.size() - 1;
  }

  // Reads the header; returns where the record pass starts and counts the header's lines.
  qsizetype HeaderPass(const Source& src, std::int64_t& lines) {
    Tag tag0 = tOther;
    QString holder;
    QStringDecoder decoder = NewUtf8Decoder();
    LineCursor cur(src, src.begin, src.Size());
    qsizetype s = 0, n = 0;
    bool text = false, first = true;
    bool gedc = false;  // under the header's GEDC line, whose VERS tells a GEDCOM 7 file
    while (cur.Next(s, n, text)) {
      // Blank lines change nothing, except that the first line is the file's first line whatever it holds.
      if (!text && !first) continue;
      first = false;
      const Line ln(LineText(src, s, n, holder, false, decoder));
      if (ln.level == 0) tag0 = ln.code;
      if (tag0 != tHEAD) return s;
      ++lines;
      if (ln.level == 0 || ln.level == 1) gedc = ln.level == 1 && ln.tag == u"GEDC";
      if (ln.level == 2 && gedc && ln.tag == u"VERS") gedcVersion_ = ln.Value(kHeaderMax);
      if (ln.level == 1) {
        if (ln.code == tSOUR)
          m_.GedHead.SOUR = ln.Value(kHeaderMax);
        else if (ln.code == tCHAR)
          m_.GedHead.CHAR = ln.Value(kHeaderMax);
        else if (ln.code == tDATE)
          m_.GedHead.DATE = ln.Value(kHeaderMax);
      } else if (ln.level == 2 && ln.code == tNAME) {
        m_.GedHead.NAME = ln.Value(kHeaderMax);
      }
    }
    return src.Size();
  }

  // Hyperlink records add their family links to every person of their target identifier: a family in
  // which the person is a child (the last record that names one wins) and families where the person is a
  // spouse, after the person's own. They resolve to families themselves too, for whoever reads them later.
  // Each record finds its persons through the identifier index (which holds the first person of an
  // identifier) and the list of persons that repeat an earlier identifier, so the work follows the
  // records, not every person of the tree.
  void MergeHyperlinks(const IdIndex& indiIndex, const IdIndex& famIndex, const std::vector<std::int64_t>& repeated) {
    if (m_.aIndi_.size() <= 1) return;
    // The later persons of each repeated identifier, by its first person, in file order.
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> later;
    for (const std::int64_t k : repeated) later[Lookup(indiIndex, m_.aIndi[std::size_t(k)].INDI.str())].push_back(k);
    for (std::size_t h = 1; h < m_.aIndi_.size(); ++h) {
      TINDI_& rec = m_.aIndi_[h];
      const HyperRefs& refs = hyperRefs_[h - 1];
      rec.FAMC = Lookup(famIndex, refs.famc);
      for (const QString& r : refs.fams) rec.FAMS.push_back(Lookup(famIndex, r));
      const std::int64_t first = Lookup(indiIndex, rec.INDI);
      if (first == 0) continue;
      const auto merge = [&](std::int64_t i) {
        TINDI& p = m_.aIndi[std::size_t(i)];
        if (!refs.famc.isEmpty()) p.FAMC = rec.FAMC;
        p.FAMS.insert(p.FAMS.end(), rec.FAMS.begin(), rec.FAMS.end());
      };
      merge(first);
      if (const auto it = later.find(first); it != later.end())
        for (const std::int64_t i : it->second) merge(i);
    }
  }

  // Note fields that name a note record ("@N3@") get its text; a reference without a record keeps its text.
  void ResolveNotes() {
    if (m_.aNote.size() <= 1) return;
    const IdIndex noteIndex = BuildIndex(m_.aNote, [](const TNOTE& n) -> const QString& { return n.NOTE; });
    const auto resolve = [&](TText& field) {
      if (!field.startsWith(u'@')) return;
      const std::int64_t k = Lookup(noteIndex, field.str());
      if (k > 0) field = m_.aNote[std::size_t(k)].TEXT;
    };
    ForRanges(Threads(), 1, std::int64_t(m_.aIndi.size()), [&](std::int64_t b, std::int64_t e) {
      for (std::int64_t i = b; i < e; ++i) {
        TINDI& p = m_.aIndi[std::size_t(i)];
        resolve(p.NOTE);
        resolve(p.BIRT_NOTE);
        resolve(p.DEAT_NOTE);
        for (TEVEN& ev : p.EVEN) resolve(ev.NOTE);
      }
    });
    for (std::size_t f = 1; f < m_.aFam.size(); ++f) resolve(m_.aFam[f].MARR_NOTE);
  }

  // Back links: every association gets its counterpart on the target, so associations are symmetric.
  // The pairs (holder, named person) already present are kept in a set, so that many persons naming one
  // person cost linear time, not a scan of that person's growing list per link. The set is sized once for
  // every pair it can come to hold (each link and its back link). links: the associations the persons hold.
  void AddAssociationBackLinks(std::size_t links) {
    const auto n = std::int64_t(m_.aIndi.size());
    const auto pairKey = [](std::int64_t holder, std::int64_t named) {
      return (std::uint64_t(std::uint32_t(holder)) << 32) | std::uint32_t(named);
    };
    PairSet linkedPairs(2 * links);
    for (std::int64_t i = 1; i < n; ++i)
      for (const TASSO& a : m_.aIndi[std::size_t(i)].ASSO)
        if (a.ID != 0) linkedPairs.Insert(pairKey(i, a.ID));
    for (std::int64_t i = 1; i < n; ++i) {
      const std::size_t count = m_.aIndi[std::size_t(i)].ASSO.size();
      for (std::size_t k = 0; k < count; ++k) {
        const std::int32_t t = m_.aIndi[std::size_t(i)].ASSO[k].ID;
        if (t == 0 || t == i) continue;
        TINDI& target = m_.aIndi[std::size_t(t)];
        if (linkedPairs.Insert(pairKey(t, i))) {
          TASSO back;
          back.ID = std::int32_t(i);
          back.INDI = m_.aIndi[std::size_t(i)].INDI;
          target.ASSO.push_back(std::move(back));
        }
      }
    }
  }

  // A family whose MARR names a marriage record ("@M3@") takes its date and place; no match changes nothing.
  void ResolveMarriages() {
    if (m_.aMarr.size() <= 1) return;
    const IdIndex marrIndex = BuildIndex(m_.aMarr, [](const TMarr& r) -> const QString& { return r.ID; });
    StringPool pool;
    DateCache dates(pool, ctx_);
    for (std::size_t f = 1; f < m_.aFam.size(); ++f) {
      TFAM& fam = m_.aFam[f];
      if (!fam.MARR.startsWith(u'@')) continue;
      const std::int64_t k = Lookup(marrIndex, fam.MARR.str());
      if (k == 0) continue;
      const TMarr& r = m_.aMarr[std::size_t(k)];
      fam.MARR_DATE = dates.Date(r.DATE);
      fam.MARR_PLAC = r.PLAC;
    }
  }

  Model& m_;
  const GedProgress& progress_;
  QString tmpl_;
  int threads_;
  int workers_ = 1;  // the threads the parts of the record pass share (Cut)
  bool releasable_;
  TDateContext ctx_;
  std::vector<qsizetype> cuts_;
  QString gedcVersion_;  // the header's GEDC/VERS (HeaderPass)
  std::vector<HyperRefs> hyperRefs_;
  std::atomic<bool> stop_{false};
};

}  // namespace

qsizetype GivenNamesStart(QStringView given, QStringView npfx) {
  const qsizetype n = given.size();
  const auto blanks = [&](qsizetype i) {
    while (i < n && given[i].unicode() <= u' ') ++i;
    return i;
  };
  qsizetype at = blanks(0);
  bool cut = false;
  npfx = npfx.trimmed();
  if (!npfx.isEmpty() && given.mid(at).startsWith(npfx) &&
      (at + npfx.size() == n || given[at + npfx.size()].unicode() <= u' ')) {
    at = blanks(at + npfx.size());
    cut = true;
  }
  static constexpr char16_t kQuotes[][2] = {{u'"', u'"'}, {u'\u00AB', u'\u00BB'}, {u'\u201C', u'\u201D'}};
  for (bool more = true; more && at < n;) {
    more = false;
    for (const auto& q : kQuotes) {
      if (given[at] != q[0]) continue;
      const qsizetype close = given.indexOf(QChar(q[1]), at + 1);
      if (close < 0) break;
      at = blanks(close + 1);
      cut = more = true;
      break;
    }
  }
  return cut ? at : 0;
}

void SetGedRecordPassHook(GedRecordPassHook hook) { recordPassHook.store(hook, std::memory_order_release); }

void Ged_IndiFromBytes(Model& model, const QByteArray& bytes, const GedProgress& progress,
                       const QString& nameTemplate, int threads) {
  Reader(model, progress, nameTemplate, threads).Run(bytes);
}

void Ged_Indi(Model& model, const QString& path, const GedProgress& progress, const QString& nameTemplate) {
  FileBytes file;
  bool opened = false;
  const bool read = ReadRegularFile(path, file, opened);
  if (!opened) throw EGedcomRead(EGedcomRead::OpenFailed, path);
  if (!read) throw EGedcomRead(EGedcomRead::ReadFailed, path);
  if (!GedHoldsFamilyTree(file.bytes)) throw EGedcomRead(EGedcomRead::NotFamilyTree, path);
  Reader(model, progress, nameTemplate, 0, file.Releasable()).Run(file.bytes);
}
