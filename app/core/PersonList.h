// The person list's data: the dataset fields, one row per person, the preparation of the model after a
// load (memo counts reset, children in birth order, marriages without a date given the parsed empty
// date), the place list, the name filter as a predicate over rows and the incremental search.
// The window (TForm1) owns the dataset and the grid and calls these. Single thread.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "app/core/Model.h"
#include "platform/qt/ClientDataSet.h"

// Field positions of the person list dataset.
enum PersonField { pfFio = 0, pfId, pfD1, pfD2, pfIndex, pfIsFav, pfSd1, pfSd2 };

std::vector<platform::TFieldDef> PersonFieldDefs();

// The row of person `index`; "isFav" is filled from FAVOR only when `withFav`.
platform::TClientDataSet::Row PersonRow(const TINDI& person, std::int64_t index, bool withFav);

// The sort texts of the date columns ("sd1", "sd2"): the birth's sort keys joined by "-"; the death's, its
// lower key no earlier than the birth's.
QString BirthSortText(const TINDI& person);
QString DeathSortText(const TINDI& person);

// The value of a text field of a person's row ("fio", "d1", "d2", "sd1", "sd2").
QVariant PersonText(const TINDI& person, int field);

// Appends one row per person 1..N-1 in index order. `progress` is called every 100 persons. The rows keep
// the numbers and the mark; the texts are calculated fields read from `model`, which therefore outlives
// the rows and shows its current names and dates.
void FillPersonRows(const Model& model, platform::TClientDataSet& data, bool withFav,
                    const std::function<void(std::int64_t)>& progress = {});

// After a load: iPr/iPot := -1; each family's children sorted by birth key (stable); a marriage without
// a date text gets the parsed empty date.
void PreparePersonsAfterLoad(Model& model);

// Birth, death, residence and marriage places, each once, in sorted order.
QStringList CollectPlaces(const Model& model);

struct PersonFilterOptions {
  bool nameFilter = false;  // the name filter switch is down
  QString text;             // the search text
  bool favourites = false;  // only persons with a relation mark
  bool living = false;      // only persons with an empty death column
};
// True when the options filter anything at all.
bool FilterActive(const PersonFilterOptions& options);
// A row predicate; the search text is matched literally (blanks separate words that must appear in order).
platform::TClientDataSet::Predicate MakePersonFilter(const PersonFilterOptions& options);

// File-mask matching: "*" any run of characters, "?" one character, case-insensitive.
bool MaskMatches(const QString& text, const QString& mask);

// What names a person's record in the file it was read from, whatever another program does to the other
// persons (adds, removes, saves them in another order): the GEDCOM cross-reference (INDI), or for a
// database (`fromDatabase`: the tree was read from an ".at4" or ".at5" file) the person's id there (_UID),
// as the database readers number INDI by position. A person index is a position and moves with such edits.
// Empty for a person index that names no person.
QString PersonRecord(const Model& model, std::int64_t index, bool fromDatabase);
// The person whose record is `record` (as PersonRecord gives it), 0 when no person has it (an empty record
// names nobody). Where a damaged file gives two persons one record, the first of them.
std::int64_t FindPersonRecord(const Model& model, const QString& record, bool fromDatabase);

// The first person (index order) among those `visible` accepts whose display name matches the search
// text as a prefix pattern or anywhere; 0 when none does.
std::int64_t FindPersonByText(const Model& model, const QString& text,
                              const std::function<bool(std::int64_t)>& visible);
