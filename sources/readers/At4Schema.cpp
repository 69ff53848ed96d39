// The ".at4" reader's look at the schema before a read: the tables, their indexes and the columns it reads.
#include "sources/readers/At4ReaderParts.h"

using namespace at4parts;

void TAt4Reader::CheckSchema(const QString& path) {
  std::vector<std::string> tables;
  dm_.dbAT4.GetTablesList(tables);
  for (const auto& t : kSchema) {
    const bool has = std::any_of(tables.begin(), tables.end(), [&t](const std::string& name) {
      return QString::fromStdString(name).compare(QLatin1String(t.table), Qt::CaseInsensitive) == 0;
    });
    if (!has) throw EAt4Read(EAt4Read::NotFamilyTree, path, QString::fromLatin1(t.table));
  }
  // The module's tables on their indexes: a file without them is not the genealogy program's.
  dm_.Table_Dates.SetIndexFieldNames("id");
  OpenNamed(dm_.Table_Dates, path, "Dates.id");
  dm_.Table_Values.SetIndexName("search");
  OpenNamed(dm_.Table_Values, path, "Values.search");
  dm_.Table_Place.SetIndexName("id");
  OpenNamed(dm_.Table_Place, path, "Places.id");
  // The columns: those of the module's tables on them, the others on a table opened alone.
  for (const auto& t : kSchema) {
    const QLatin1String name(t.table);
    nrd::TNRDDataSet* ds = name == QLatin1String("Values")   ? static_cast<nrd::TNRDDataSet*>(&dm_.Table_Values)
                           : name == QLatin1String("Dates")  ? static_cast<nrd::TNRDDataSet*>(&dm_.Table_Dates)
                           : name == QLatin1String("Places") ? static_cast<nrd::TNRDDataSet*>(&dm_.Table_Place)
                                                             : nullptr;
    std::optional<Scan> probe;
    if (ds == nullptr) ds = &probe.emplace(dm_, path, t.table).T();
    for (const char* c : t.columns) FieldOf(*ds, path, t.table, c);
  }
}
