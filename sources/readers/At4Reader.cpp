// The ".at4" reader's door; see At4Reader.h. This file holds what a caller meets without a read: the
// keyed texts of EAt4Read and the look at whether another program holds the file alone. The read itself
// is At4Read.cpp (opening, the order of the passes, the lookups of the store, the read as the program
// calls it), with the table reads (At4Tables.cpp), the schema look (At4Schema.cpp), the index check
// (At4IndexCheck.h), the person pass (At4PersonPass.cpp) and the family pass (At4FamilyPass.cpp,
// At4Families.cpp) beside it; they share At4ReaderParts.h.
#include "sources/readers/At4Reader.h"

#include "engine/foundation/NRDExcept.h"
#include "platform/NativeFile.h"

EAt4Read EAt4Read::FromEngine(int nativeError, const QString& path, const QString& detail) {
  if (nrd::IsLockConflict(nativeError)) return EAt4Read(Busy, path);
  if (nrd::IsOutOfMemory(nativeError)) return EAt4Read(ReadFailed, path, detail);
  return EAt4Read(Damaged, path, detail);
}

QString EAt4Read::Key(Kind kind) {
  switch (kind) {
    case OpenFailed:
      return QStringLiteral("FileOpenError");
    case NotDatabase:
      return QStringLiteral("At4NotDatabase");
    case Damaged:
      return QStringLiteral("At4Damaged");
    case NoPassword:
      return QStringLiteral("At4NoPassword");
    case NotFamilyTree:
      return QStringLiteral("At4NotFamilyTree");
    case BadText:
      return QStringLiteral("At4BadText");
    case TooManyRoles:
      return QStringLiteral("At4TooManyRoles");
    case BadLayout:
      return QStringLiteral("At4BadLayout");
    case Busy:
      return QStringLiteral("At4Busy");
    case ReadFailed:
      break;
  }
  return QStringLiteral("At4ReadFailed");
}

QString EAt4Read::DefaultText(Kind kind) {
  switch (kind) {
    case OpenFailed:
      return QStringLiteral("Не удалось открыть файл \"%s\"");
    case NotDatabase:
      return QStringLiteral("Файл \"%s\" не является базой данных .at4");
    case Damaged:
      return QStringLiteral("База данных \"%s\" повреждена: %s");
    case NoPassword:
      return QStringLiteral("База данных \"%s\" защищена паролем. Без пароля она не читается");
    case NotFamilyTree:
      return QStringLiteral("В базе данных \"%s\" нет таблицы, поля или индекса семейного дерева: %s");
    case BadText:
      return QStringLiteral("В базе данных \"%s\" текст значения %s записан не в UTF-16 (нечётное число байтов). Значение пропущено");
    case TooManyRoles:
      return QStringLiteral("База данных \"%s\" не читается: у событий слишком много участников");
    case BadLayout:
      return QStringLiteral("Макет полного имени в базе данных \"%s\" не читается: %s");
    case Busy:
      return QStringLiteral("База данных \"%s\" занята другой программой. Попробуйте открыть её позже");
    case ReadFailed:
      break;
  }
  return QStringLiteral("Не удалось прочитать базу данных \"%s\": %s");
}

bool At4HeldAlone(const QString& path) {
  int error = 0;
  const auto probe = platform::FileSystem::Native().Open(path.toStdString(), platform::FileAccess::ReadOnly,
                                                         platform::FileShare::DenyNone,
                                                         platform::FileDisposition::OpenExisting, error);
  if (probe) probe->Close();
  return !probe && error == platform::ErrorSharingViolation;
}
