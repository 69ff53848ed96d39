// Small family trees built in code for the chart tests.
#pragma once

#include "app/core/Model.h"

#include <QString>

#include <initializer_list>
#include <ostream>

// Readable QString values in failure messages.

struct TreeBuilder {
  // The model being built; the indexes that Person and Family return are positions in m.aIndi and
  // m.aFam.
  Model m;

  // Splits the name at its first space, so "Orlov Anton" gives surname "Orlov" and first name
  // "Anton", and a one-word name leaves FIRS1 empty. A birth year becomes 1 January of that year
  // and a death year becomes 2 February with DEAT "+". An empty year leaves that date unset.
  std::int64_t Person(const QString& name, const QString& sex, const QString& birthYear = {},
                      const QString& deathYear = {}) {
    TINDI p;
    p.FIO1 = name;
    p.SURN1 = name.section(QLatin1Char(' '), 0, 0);
    p.FIRS1 = name.section(QLatin1Char(' '), 1, 1);
    p.SEX = sex;
    if (!birthYear.isEmpty()) {
      p.BIRT_DATE.NORM = QStringLiteral("01.01.") + birthYear;
      p.BIRT_DATE.YEARS = birthYear;
    }
    if (!deathYear.isEmpty()) {
      p.DEAT = QStringLiteral("+");
      p.DEAT_DATE.NORM = QStringLiteral("02.02.") + deathYear;
      p.DEAT_DATE.YEARS = deathYear;
    }
    m.aIndi.push_back(p);
    // The new person is last, so its index is size - 1.
    return std::int64_t(m.aIndi.size()) - 1;
  }

  std::int64_t Family(std::int64_t husb, std::int64_t wife, std::initializer_list<std::int64_t> children,
                      const QString& marr = QStringLiteral("x")) {
    TFAM f;
    f.HUSB = husb;
    f.WIFE = wife;
    f.MARR = marr;
    // Taken before the push_back, so it is the index the family will have.
    const std::int64_t fi = std::int64_t(m.aFam.size());
    for (std::int64_t c : children) {
      f.CHIL.push_back(c);
      // Each child must already exist (the index is not checked), and its FAMC is overwritten with
      // this family.
      m.aIndi[size_t(c)].FAMC = fi;
    }
    m.aFam.push_back(f);
    // Index 0 stands for no parent: no FAMS entry is added for it.
    if (husb) m.aIndi[size_t(husb)].FAMS.push_back(fi);
    if (wife) m.aIndi[size_t(wife)].FAMS.push_back(fi);
    return fi;
  }
};

inline QString Id(std::int64_t i) { return QString::number(i); }
