// The ".at5" reader's family pass: families made from the role query's rows (see TAt5RoleRows).
#include "sources/readers/At5ReaderParts.h"

using namespace at5parts;

bool TAt5Reader::FamilyPass(const Tables& t, const TAt5RoleRows& rows, std::size_t origin, Links& links,
                            const std::atomic<bool>& cancel, const std::function<bool()>& tablesReady) {
  // Arrays by person and by role row are sized once, in large pages where the system gives them.
  ReserveReady(links.famc, std::size_t(personsEnd_));
  links.famc.assign(std::size_t(personsEnd_), 0);
  ReserveReady(links.fams, std::size_t(personsEnd_));
  links.fams.assign(std::size_t(personsEnd_), {});
  // Each role row's person id and the person it names, made once: a row of the query shows the same
  // father and mother as the rows of their other children. An integer id is kept as the number, whose
  // text (its decimal digits) is canonical and holds no blank, so that neither its text nor a key is
  // made for it; other ids are kept as their texts.
  const platform::TSqliteRowSet& roles = t.roles;
  const std::size_t roleRows = roles.Rows();
  std::vector<std::int64_t> number, person;
  ReserveReady(number, roleRows);
  number.resize(roleRows);
  ReserveReady(person, roleRows);
  person.resize(roleRows);
  std::vector<char> isNumber;
  ReserveReady(isNumber, roleRows);
  isNumber.resize(roleRows);
  std::vector<QString> idText;  // made only when some id is not an integer
  std::atomic<bool> anyText{false};
  const int idParts = int(std::clamp<std::size_t>(roleRows / (8 * kPersonsPerThread), 1, kMaxThreads));
  const auto eachPart = [&](const auto& body) {
    RunParts(idParts, [&](int part) {
      for (std::size_t r = roleRows * std::size_t(part) / std::size_t(idParts);
           r < roleRows * std::size_t(part + 1) / std::size_t(idParts); ++r)
        body(r);
    });
  };
  eachPart([&](std::size_t r) {
    std::int64_t id = 0;
    if (roles.Kind(r, rPerson) == platform::TSqliteValue::Kind::Integer && roles.WholeNumber(r, rPerson, id)) {
      // Its person is found by the number itself.
      isNumber[r] = 1;
      number[r] = id;
      person[r] = PersonById(t, id);
    } else {
      anyText.store(true, std::memory_order_relaxed);
    }
  });
  if (anyText.load()) {
    idText.resize(roleRows);
    eachPart([&](std::size_t r) {
      if (isNumber[r]) return;
      idText[r] = dbvalues::IdText(roles.Value(r, rPerson));
      person[r] = PersonByUid(t, idText[r]);
    });
  }
  // A column's role row (-1: NULL), its text, and whether that is empty.
  const auto textOf = [&](std::ptrdiff_t r) {
    if (r < 0) return QString();
    return isNumber[std::size_t(r)] ? dbvalues::DecimalText(number[std::size_t(r)]) : idText[std::size_t(r)];
  };
  const auto empty = [&](std::ptrdiff_t r) { return r < 0 || (!isNumber[std::size_t(r)] && idText[std::size_t(r)].isEmpty()); };
  const auto plain = [&](std::ptrdiff_t r) { return r < 0 || isNumber[std::size_t(r)]; };
  // A family per key "father mother" (texts that hold blanks may make one key of two pairs).
  const auto keyText = [&](std::ptrdiff_t a, std::ptrdiff_t b) {
    if (a >= 0 && b >= 0 && isNumber[std::size_t(a)] && isNumber[std::size_t(b)])
      return dbvalues::DecimalText(number[std::size_t(a)], number[std::size_t(b)]);  // the common key, at once
    return textOf(a) + u' ' + textOf(b);
  };
  // Keys of numbers (or NULL) alone are equal exactly when their numbers are: no text holds a blank.
  const auto sameKey = [&](std::ptrdiff_t a, std::ptrdiff_t b, std::ptrdiff_t pa, std::ptrdiff_t pb) {
    if (plain(a) && plain(b) && plain(pa) && plain(pb)) {
      const auto same = [&](std::ptrdiff_t x, std::ptrdiff_t y) {
        return (x < 0) == (y < 0) && (x < 0 || number[std::size_t(x)] == number[std::size_t(y)]);
      };
      return same(a, pa) && same(b, pb);
    }
    return keyText(a, b) == keyText(pa, pb);
  };
  const auto who = [&](std::size_t row, int col) {
    const std::ptrdiff_t r = rows.PersonRow(row, col);
    return r < 0 ? std::int64_t(0) : person[std::size_t(r)];
  };
  // The families' first rows are found in one pass (a family per key, see sameKey); the families are
  // then made at once and filled on several threads, each thread its own families. The links of their
  // persons are noted by each thread in row order and given to the persons after, in that order, so the
  // last child row of a person sets its FAMC and FAMS keep the order of the rows.
  std::vector<std::uint32_t> firstRow;
  {
    std::ptrdiff_t previousFather = -1, previousMother = -1;
    for (std::size_t row = 0; row < rows.Size(); ++row) {
      if (row % 4096 == 0 && cancel.load(std::memory_order_relaxed)) return false;
      const std::ptrdiff_t father = rows.PersonRow(row, 0), mother = rows.PersonRow(row, 3);
      if (empty(father) && empty(mother)) continue;  // neither father nor mother: no family
      if (firstRow.empty() || !sameKey(father, mother, previousFather, previousMother)) {
        firstRow.push_back(std::uint32_t(row));
        previousFather = father;
        previousMother = mother;
      }
    }
  }
  const std::size_t count = firstRow.size();
  firstRow.push_back(std::uint32_t(rows.Size()));
  MakeRoom(links.families, origin + count);
  // The event of each family's last couple row (0: none); its date, place and note are looked up for all
  // families at once, on several threads, after the rows.
  std::vector<std::int64_t> marriage;
  ReserveReady(marriage, origin + count);
  marriage.resize(origin + count);
  std::vector<char> married;
  ReserveReady(married, origin + count);
  married.resize(origin + count);
  struct Link {
    std::int64_t person, family;
    bool child;
  };
  const int familyParts = int(std::clamp<std::size_t>(count / kPersonsPerThread, 1, kMaxThreads));
  std::vector<std::vector<Link>> noted(static_cast<std::size_t>(familyParts));
  TFAM* const all = links.families.data();
  std::atomic<bool> stopped{false};
  RunParts(familyParts, [&](int part) {
    std::vector<Link>& note = noted[std::size_t(part)];
    // The mark of a marriage, one text for the families of this part.
    const TText marriageMark(QStringLiteral("x"));
    const std::size_t mine = count * std::size_t(part + 1) / std::size_t(familyParts) - count * std::size_t(part) / std::size_t(familyParts);
    ReadyHeap(mine * kBytesPerFamily, mine * kBytesPerFamily);
    // A row notes at most three links: room for all at once (what is not written is never touched), so
    // that the list is not copied as it grows.
    note.reserve(3 * std::size_t(firstRow[count * std::size_t(part + 1) / std::size_t(familyParts)] -
                                 firstRow[count * std::size_t(part) / std::size_t(familyParts)]));
    for (std::size_t k = count * std::size_t(part) / std::size_t(familyParts);
         k < count * std::size_t(part + 1) / std::size_t(familyParts); ++k) {
      if (k % 1024 == 0 && cancel.load(std::memory_order_relaxed)) {
        stopped = true;
        return;
      }
      const std::int64_t f = std::int64_t(origin + k);
      TFAM& fam = all[origin + k];
      for (std::size_t row = firstRow[k]; row < firstRow[k + 1]; ++row) {
        const std::ptrdiff_t father = rows.PersonRow(row, 0), mother = rows.PersonRow(row, 3);
        if (empty(father) && empty(mother)) continue;
        if (row == firstRow[k]) fam.FAM = keyText(father, mother);
        if (!rows.Couple(row)) {
          // A child row. The persons of the row, looked up through the id map, are taken in index order
          // with the rules of a scan over all persons: a person is the child, else the father while
          // there is none, else the mother while there is none; the scan ends once all three are known.
          // A person's _UID is the id text that finds it, and no two persons share one: a person holds
          // the text of a column exactly when that column's text finds it, so persons are told by index,
          // without touching their texts.
          const std::int64_t child = who(row, 6), husband = who(row, 0), wife = who(row, 3);
          int found = (fam.HUSB != 0 || empty(father) ? 1 : 0) + (fam.WIFE != 0 || empty(mother) ? 1 : 0);
          std::int64_t who3[3] = {child, husband, wife};
          std::sort(std::begin(who3), std::end(who3));
          std::int64_t last = 0;
          for (std::int64_t i : who3) {
            if (found >= 3) break;
            if (i == 0 || i == last) continue;
            last = i;
            if (i == child) {
              fam.CHIL.push_back(i);
              note.push_back({i, f, true});
              ++found;
            } else if (i == husband && fam.HUSB == 0) {
              fam.HUSB = i;
              note.push_back({i, f, false});
              ++found;
            } else if (i == wife && fam.WIFE == 0) {
              fam.WIFE = i;
              note.push_back({i, f, false});
              ++found;
            }
          }
        } else {
          // A couple row: husband in column 1, wife in column 4, the event in column 7.
          fam.MARR = marriageMark;
          const platform::TSqliteValue eventValue = rows.Value(row, 6);
          // Whether the event's id text is empty (as dbvalues::IdText gives it): a number's never is.
          const platform::TSqliteValue::Kind eventKind = eventValue.GetKind();
          if (eventKind == platform::TSqliteValue::Kind::Integer || eventKind == platform::TSqliteValue::Kind::Float ||
              !dbvalues::IdText(eventValue).isEmpty()) {
            const std::int64_t event = eventValue.AsInteger();
            marriage[std::size_t(f)] = event;
            married[std::size_t(f)] = 1;
            if (fam.HUSB == 0) {
              const std::int64_t husband = who(row, 0), wife = who(row, 3);
              std::int64_t who2[2] = {husband, wife};
              std::sort(std::begin(who2), std::end(who2));
              std::int64_t last = 0;
              for (std::int64_t i : who2) {
                if (i == 0 || i == last) continue;
                last = i;
                if (i == husband) {
                  fam.HUSB = i;
                  note.push_back({i, f, false});
                } else if (i == wife && fam.WIFE == 0) {
                  // A wife already known from the child rows is the same person: listing the family in
                  // her FAMS a second time would show it twice.
                  fam.WIFE = i;
                  note.push_back({i, f, false});
                }
              }
            }
          }
        }
      }
    }
  });
  if (stopped) return false;
  for (const std::vector<Link>& part : noted)
    for (const Link& l : part) {
      if (l.child)
        links.famc[std::size_t(l.person)] = l.family;
      else
        links.fams[std::size_t(l.person)].push_back(l.family);
    }
  // The marriage's date, place and short note: the lookups of ADate_RDates5, fPlace5 and fDesc5 (whole
  // key, short text, line breaks kept) over the kept rows, which threads may read at once.
  if (!tablesReady()) return false;
  const std::size_t families = links.families.size();
  const int threads = int(std::clamp<std::size_t>(families / kPersonsPerThread, 1, kMaxThreads));
  std::vector<TextCache> caches(static_cast<std::size_t>(threads));
  RunParts(threads, [&](int part) {
    TextCache& cache = caches[std::size_t(part)];
    const std::size_t first = families * std::size_t(part) / std::size_t(threads),
                      end = families * std::size_t(part + 1) / std::size_t(threads);
    const auto marriages = std::size_t(std::count(married.begin() + std::ptrdiff_t(first), married.begin() + std::ptrdiff_t(end), 1));
    ReadyHeap(marriages * kBytesPerMarriage, marriages * kBytesPerMarriage);
    for (std::size_t k = first; k < end; ++k) {
      if (!married[k]) continue;
      TFAM& fam = links.families[k];
      fam.MARR_DATE = KeptDate(kEvent, marriage[k], &cache);
      fam.MARR_PLAC = KeptPlace(kEvent, kEventPlace, marriage[k], 2, &cache);
      fam.MARR_NOTE = KeptText(kEvent, kEventNote, marriage[k]);
    }
  });
  return true;
}
