// Duplicate search: pairs of persons of the same sex who may be one person entered twice. Each pair is
// scored field by field (surname, maiden surname, first name, patronymic, birth, death and optionally
// the two persons' fathers and mothers) with the user's weights; a pair whose score reaches the
// threshold is written into a rich-text document.
//
// Headless: reads a Model (and builds its compact records aPers4 once per loaded file), writes to a
// QTextDocument, reports progress through a callback and stops when the model's AbortFlag is set.
//
// Scores are in hundredths of weight points; a pair matches when Score / Total (a percentage) reaches
// the threshold. One scoring rule (ScoreDuplicatePair) serves both scans:
//   - the plain scan compares every later record of the same sex, as the rule describes;
//   - the pruned scan (the default) bounds the score first. Each field's part is at most what d's own
//     value can score there (a text d lacks scores only its "not both" part); what a partner scores less
//     is his loss in that field, and a pair matches only when its losses together stay within d's slack
//     (d's bound less the threshold). The fields form three groups, d's own, the father's and the
//     mother's, and the slack is shared between them after what d's values can lose in each, so that a
//     match loses at most its group's share in one group at least. For each group the
//     persons of a sex are sorted by the group's texts (heaviest first) and dates (by year), then by the
//     other group's fields, and the order is walked field by field, entering only keys whose losses so
//     far stay within the share (then within the whole slack): d's text and a missing one where another
//     text would lose too much, the years within reach of d's and no year. A known day that differs
//     from d's loses the date's whole part whatever the year: such partners are walked in the group's
//     order without that date, its part charged in advance, and passed over by the day check at the end
//     of the other orders. A date without d's year narrows nothing and is left out of the walk; a text d
//     lacks costs nothing, whatever the partner's: a person who lacks his group's first text (a woman
//     without a maiden surname) is walked in an order of that group that leads with its next text. The current person alone (TDuplicateWho::CurrentOnly)
//     is compared with everyone in one plain pass. A walk may visit no more index entries than a quarter
//     of the persons of d's sex (a few thousand at least): where the slack lets in most of them (a low threshold, names that differ
//     little) d is compared with his later persons plainly instead, and after a few such walks in a row
//     the next persons start so at once (every sixty-fourth tries the walk again), so that the pruned scan
//     costs little more than the plain one where pruning cannot pay. Both scans keep the similarity of
//     the pairs of texts met last (a tree's names are few).
//     The candidates are scored by the same rule and taken in index order, so both scans give the same
//     pairs in the same order (tests hold them equal on random trees and on a table of hard cases).
#pragma once

#include "app/core/Model.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

class QTextDocument;

// Who is searched (RadioButton3 .. RadioButton6).
enum class TDuplicateWho { CurrentOnly, Men, Women, All };

// The most pairs a search keeps and the page shows. A list of pairs costs little (TDuplicatePair), but the
// page's text of a pair with its parents' lines some 3 KB: at this many pairs some 300 MB. A search whose
// matches pass it stops and says how many it had found and that the threshold should be higher
// (EDuplicateSearch); a list that long is read by nobody.
constexpr std::int64_t kDuplicateMaxPairs = 100000;
// The highest threshold (SpinEdit12's maximum). A search that passes kDuplicateMaxPairs there cannot be
// narrowed by the threshold: its message asks for the search of the current person only instead (and, for
// memory, for other programs to be closed).
constexpr int kDuplicateTopThreshold = 100;

// The page's options; the comments name the controls that hold them. Weights are 1..10.
struct TDuplicateOptions {
  bool SurnameMen = true;      // CheckBox41 "Фамилия у мужчин"
  int SurnameMenWeight = 10;   // SpinEdit6
  bool SurnameWomen = true;    // CheckBox48 "Фамилия у женщин"
  int SurnameWomenWeight = 5;  // SpinEdit13
  bool Maiden = true;          // CheckBox46 "(Девичья фамилия)"
  int MaidenWeight = 10;       // SpinEdit11
  bool FirstName = true;       // CheckBox42 "Имя"
  int FirstNameWeight = 10;    // SpinEdit7
  bool Patronymic = true;      // CheckBox43 "Отчество"
  int PatronymicWeight = 7;    // SpinEdit8
  bool Birth = true;           // CheckBox44 "Дата рождения"
  int BirthWeight = 6;         // SpinEdit9
  bool Death = true;           // CheckBox45 "Дата смерти"
  int DeathWeight = 5;         // SpinEdit10
  bool Father = true;          // CheckBox73 "Отец"
  bool Mother = true;          // CheckBox74 "Мать"
  bool Similarity = false;     // RadioGroup5: item 0 exact, item 1 similarity
  int Threshold = 75;          // SpinEdit12 "Показывать с % выше" (10..100)
  bool ExcludeSiblings = true; // CheckBox47 "Исключать братьев/сестер"
  bool Details = true;         // CheckBox49 "Детализировать расчет"
  TDuplicateWho Who = TDuplicateWho::CurrentOnly;
  // Not a control: the most pairs a search keeps (kDuplicateMaxPairs); tests make it small.
  std::int64_t MaxPairs = kDuplicateMaxPairs;
};


// The weight sums of a run. A weight counts only when its box is checked; Common and CommonF are at
// least 1.
struct TDuplicateWeights {
  int Common = 1;   // first name + patronymic + birth + death
  int CommonF = 1;  // maiden + first name + patronymic + birth + death
  int TotalM = 1;   // men's surname + Common
  int TotalF = 1;   // women's surname + CommonF
};
TDuplicateWeights DuplicateWeights(const TDuplicateOptions& o);

// Progress of a pass: position and maximum of the gauge. The caller may process pending events here
// (and so set the model's AbortFlag).
using TDuplicateProgress = std::function<void(std::int64_t position, std::int64_t maximum)>;
// A user-visible text by key with its Russian default.
using TDuplicateTranslate = std::function<QString(const QString& key, const QString& def)>;

// The compact record of person `index` (ID, parents, sex, name, dates, years, name parts, family years).
TPers4 MakeDuplicateRecord(const Model& m, std::int64_t index);
// Builds m.aPers4 when it is empty (one record per entry of aIndi, record 0 empty). Returns false when
// the AbortFlag stopped the build; aPers4 is then empty again.
bool BuildDuplicateRecords(Model& m, const TDuplicateProgress& progress = {});
// Resolves i_0 and i_1 of every record whose parents are not resolved yet; stops at the AbortFlag.
void ResolveDuplicateParents(Model& m, const TDuplicateProgress& progress = {});

// The score of records a and b of `recs` (positions; 0 is the empty record). `detail` holds the sex that
// selects the surname rules ("M", "F" or another text) on entry and the detail text on return.
int ScoreDuplicatePair(const TaPers4& recs, std::int64_t a, std::int64_t b, int total, QString& detail,
                       bool parents, const TDuplicateOptions& o);

// One match: records d and p, the score and total, and whether the two share a father or a mother. Kept
// compact (no texts): the detail texts are made only when a pair is written (DuplicatePairDetail).
struct TDuplicatePair {
  std::int64_t d = 0;
  std::int64_t p = 0;
  int score = 0;
  int total = 0;
  bool siblings = false;
};

// The detail texts of a match as ScoreDuplicatePair words them.
struct TDuplicateDetail {
  QString detail;        // the pair's own detail text
  QString fatherDetail;  // " + " and the fathers' detail, when the fathers are compared
  QString motherDetail;  // likewise for the mothers
};
TDuplicateDetail DuplicatePairDetail(const TaPers4& recs, const TDuplicateOptions& o, const TDuplicatePair& pair);

// Why a search ended without its list: its matches passed o.MaxPairs (`found` of them when it stopped),
// memory ran out, or its work failed otherwise (`what()` says how). Thrown by FindDuplicatePairs on the
// calling thread, whichever of its threads met the fault; FindDoubleGedcom writes it into the pane.
class EDuplicateSearch : public std::runtime_error {
 public:
  enum Kind { kTooManyPairs, kOutOfMemory, kFailed };
  EDuplicateSearch(Kind kind, const std::string& what, std::int64_t found = 0)
      : std::runtime_error(what), kind_(kind), found_(found) {}
  Kind kind() const { return kind_; }
  std::int64_t found() const { return found_; }

 private:
  Kind kind_;
  std::int64_t found_;
};
// The message of a failed search in the user's language (keys "DuplicatesTooMany", "DuplicatesNoMemory",
// "DuplicatesFailed"; "DuplicatesTooManyAtTop" and "DuplicatesNoMemoryAtTop" when the threshold is already
// kDuplicateTopThreshold), with the threshold and the most pairs kept of the options it ran with.
QString DuplicateSearchErrorText(const EDuplicateSearch& e, const TDuplicateOptions& o,
                                 const TDuplicateTranslate& translate);

// A seam for tests: when set, every piece of the search's work calls it first, on whichever thread runs
// the piece: the sort of an order of the index (stage kDuplicateSortStage, item the order's number) and
// the scan of a record (kDuplicateScanStage, item the record). What it throws is a failure of that piece.
// Null (the default) in the program.
constexpr int kDuplicateSortStage = 0;
constexpr int kDuplicateScanStage = 1;
using TDuplicateWorkHook = void (*)(int stage, std::int64_t item);
void SetDuplicateWorkHook(TDuplicateWorkHook hook);

// Scans m.aPers4 (built, parents resolved) for matching pairs, for each record d in index order its
// matches in index order. `current` is the current person's index (used by TDuplicateWho::CurrentOnly,
// where the current person is paired with every other person of his sex). With pruned false every
// pair is compared (the plain scan). Stops when m.AbortFlag is set: the pairs of the records scanned
// before the stop are kept. Throws EDuplicateSearch when the matches pass o.MaxPairs (the scan stops
// there), when memory runs out or when its work fails otherwise; no exception leaves a worker thread.
// The scan uses worker threads, up to one per core, each taking a few chunks of persons at least (a
// small tree is scanned by the calling thread alone); all of them are joined before it returns or throws,
// and none touches the model. `progress` is called and m.AbortFlag read on the calling thread only, so the
// caller may process its pending events in `progress` as usual.
// What a scan did, for tests of its cost: index entries and persons visited (each search of the index
// counted, whether it finds its key or not), pairs scored.
struct TDuplicateScanCost {
  std::int64_t visits = 0;
  std::int64_t scored = 0;
};
std::vector<TDuplicatePair> FindDuplicatePairs(const Model& m, const TDuplicateOptions& o, std::int64_t current,
                                               bool pruned = true, const TDuplicateProgress& progress = {},
                                               TDuplicateScanCost* cost = nullptr);

// Score / Total as a percentage rounded to one decimal (halves to even), e.g. "79.7" or "80".
QString DuplicatePercentText(int score, int total);

// The whole run: builds the records when needed, resolves parents, scans and writes the matches into
// `pane` (cleared first), then the line "Time: hh:nn:ss.zzz". Clears AbortFlag at the start. Returns the
// pairs written. A search that ends in EDuplicateSearch (too many matches, no memory, a failure) or runs
// out of memory while it builds its records writes no pair: the pane holds the message
// (DuplicateSearchErrorText, in red) and the time line, and nothing is returned.
std::vector<TDuplicatePair> FindDoubleGedcom(Model& m, const TDuplicateOptions& o, std::int64_t current,
                                             QTextDocument* pane, const TDuplicateTranslate& translate = {},
                                             const TDuplicateProgress& progress = {});
