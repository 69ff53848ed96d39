// The ".at5" reader's door; see At5Reader.h. This file holds what a caller meets without a read: the keyed
// texts of EAt5Read. The read itself is At5Read.cpp (opening, the schema, the order of the passes, the
// lookups of the tables kept, the read as the program calls it), with the table reads (At5Tables.cpp),
// the person pass (At5PersonPass.cpp), the family pass (At5FamilyPass.cpp), the role query
// (At5RoleRows.h) and the id maps (At5IdMap.h) beside it.
#include "sources/readers/At5Reader.h"

QString EAt5Read::Key(Kind kind) {
  switch (kind) {
    case OpenFailed:
      return QStringLiteral("FileOpenError");
    case NotDatabase:
      return QStringLiteral("At5NotDatabase");
    case Damaged:
      return QStringLiteral("At5Damaged");
    case Busy:
      return QStringLiteral("At5Busy");
    case NotFamilyTree:
      return QStringLiteral("At5NotFamilyTree");
    case NotATable:
      return QStringLiteral("At5NotATable");
    case TooManyRoles:
      return QStringLiteral("At5TooManyRoles");
    case TooSlow:
      return QStringLiteral("At5TooSlow");
    case ReadFailed:
      break;
  }
  return QStringLiteral("FileReadError");
}

QString EAt5Read::DefaultText(Kind kind) {
  switch (kind) {
    case OpenFailed:
      return QStringLiteral("Не удалось открыть файл \"%s\"");
    case NotDatabase:
      return QStringLiteral("Файл \"%s\" не является базой данных SQLite");
    case Damaged:
      return QStringLiteral("База данных \"%s\" повреждена");
    case Busy:
      return QStringLiteral("База данных \"%s\" занята другой программой. Попробуйте открыть её позже");
    case NotFamilyTree:
      return QStringLiteral("В базе данных \"%s\" нет таблицы или поля семейного дерева: %s");
    case NotATable:
      return QStringLiteral("В базе данных \"%s\" объект %s не является таблицей");
    case TooManyRoles:
      return QStringLiteral("База данных \"%s\" не читается: у событий слишком много участников");
    case TooSlow:
      return QStringLiteral("Чтение базы данных \"%s\" прервано: оно длится слишком долго");
    case ReadFailed:
      break;
  }
  return QStringLiteral("Не удалось прочитать файл \"%s\"");
}
