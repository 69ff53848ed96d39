// Small trees of named persons, written as a GEDCOM file, an ".at5" and an ".at4" database, for the tests
// of the name tools: the same persons in every format, so that one tool run can be compared across them.
// A person is any struct with the members `sex` ("M" or "F"), `ged` (its GEDCOM lines after "1 SEX") and
// `sur`, `birthSur`, `first`, `patr` (the values a database keeps), all UTF-8 texts.
#pragma once

#include "tools/At4Synth.h"
#include "tools/At5Synth.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <string>

namespace namedtrees {

// The person's full name as an ".at4" database keeps it: surname, the birth surname in brackets where it
// differs, first name, patronymic.
inline QString At4FullName(const QString& sur, const QString& birthSur, const QString& first, const QString& patr) {
  QStringList full = {sur};
  if (birthSur != sur && !birthSur.isEmpty()) full << QStringLiteral("(") + birthSur + u')';
  for (const QString& part : {first, patr})
    if (!part.isEmpty()) full << part;
  return full.join(u' ');
}

// A GEDCOM file of the persons, @I1@ on, after the header lines `head`; false when it was not written.
template <typename Persons>
bool WriteGedcom(const QString& path, const Persons& persons, const QByteArray& head = "0 HEAD\n1 CHAR UTF-8\n") {
  QByteArray ged = head;
  int k = 0;
  for (const auto& p : persons)
    ged += QStringLiteral("0 @I%1@ INDI\n1 SEX %2\n%3\n").arg(++k).arg(QLatin1String(p.sex), QString::fromUtf8(p.ged)).toUtf8();
  ged += "0 TRLR\n";
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(ged) == ged.size();
}

// An ".at5" database of the persons, ids 101 on.
template <typename Persons>
void WriteAt5(const QString& path, const Persons& persons) {
  at5synth::Tree t;
  for (const auto& s : persons) {
    at5synth::Person p;
    p.id = std::int64_t(t.persons.size()) + 101;
    p.sex = *s.sex == 'M' ? 1 : 2;
    p.sur = QString::fromUtf8(s.sur);
    p.birthSur = QString::fromUtf8(s.birthSur);
    p.first = QString::fromUtf8(s.first);
    p.patr = QString::fromUtf8(s.patr);
    t.persons.push_back(p);
  }
  at5synth::WriteAt5(t, path.toStdString(), true);
}

// An ".at4" database of the persons, ids A000000001 on. The engine must be started (a data module alive)
// and hold no other file of the test open.
template <typename Persons>
void WriteAt4(const QString& path, const Persons& persons, const std::string& password) {
  at4synth::Tree t;
  for (const auto& s : persons) {
    at4synth::Person p;
    p.id = QStringLiteral("A%1").arg(t.persons.size() + 1, 9, 10, QLatin1Char('0'));
    p.sex = QLatin1String(s.sex);
    p.sur = QString::fromUtf8(s.sur);
    p.birthSur = QString::fromUtf8(s.birthSur);
    p.first = QString::fromUtf8(s.first);
    p.patr = QString::fromUtf8(s.patr);
    p.fullname = At4FullName(p.sur, p.birthSur, p.first, p.patr);
    t.persons.push_back(p);
  }
  at4synth::WriteAt4(t, path.toStdString(), password);
}

}  // namespace namedtrees
