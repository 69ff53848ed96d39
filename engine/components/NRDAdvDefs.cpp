// Extended definitions and the conversions between the three forms of a table description.
#include "engine/components/NRDAdvDefs.h"

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDText.h"

namespace nrd {

namespace {

// Compares with SameText, so the case of the names is ignored; an empty list never matches.
bool InList(const std::vector<std::string>& list, std::string_view name) {
  for (const std::string& n : list)
    if (SameText(n, name)) return true;
  return false;
}

// Puts ';' only between items, so {"A", "B"} gives "A;B" and an empty vector gives an empty
// string; SplitIndexFieldList reads it back only when no item contains ';' or ','.
std::string Join(const std::vector<std::string>& items) {
  std::string r;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) r += ';';
    r += items[i];
  }
  return r;
}

// Only the three named algorithms have engine counterparts; caNone and any other value become
// acaNone.
TNRDCompressionAlgorithm ToEngineAlgorithm(TCompressionAlgorithm a) {
  switch (a) {
    case caZLIB: return acaZLIB;
    case caBZIP: return acaBZIP;
    case caPPM: return acaPPM;
    default: return acaNone;
  }
}

}  // namespace

// Copies every member, including the object ID; the three values go through their own Assign
// rather than plain assignment.
void TNRDAdvFieldDef::Assign(const TNRDAdvFieldDef& source) {
  // Returns early when the source is this object, so no value is assigned onto itself.
  if (&source == this) return;
  FName = source.FName;
  FObjectID = source.FObjectID;
  FDataType = source.FDataType;
  FRequired = source.FRequired;
  FSize = source.FSize;
  FDefaultValue.Assign(source.FDefaultValue, true);
  FMinValue.Assign(source.FMinValue, true);
  FMaxValue.Assign(source.FMaxValue, true);
  FAutoincIncrement = source.FAutoincIncrement;
  FAutoincInitialValue = source.FAutoincInitialValue;
  FAutoincMinValue = source.FAutoincMinValue;
  FAutoincMaxValue = source.FAutoincMaxValue;
  FAutoincCycled = source.FAutoincCycled;
  FBLOBCompressionAlgorithm = source.FBLOBCompressionAlgorithm;
  FBLOBCompressionMode = source.FBLOBCompressionMode;
  FBLOBBlockSize = source.FBLOBBlockSize;
}

// Sets only name, type, size, required flag and compression; every other member keeps what
// AddFieldDef gave it. The reference is returned so the caller can fill in defaults, bounds or
// autoincrement.
TNRDAdvFieldDef& TNRDAdvFieldDefs::Add(const std::string& name, TNRDAdvancedFieldType dataType, std::int32_t size,
                                       bool required, TCompressionAlgorithm algorithm, std::uint8_t mode) {
  TNRDAdvFieldDef& d = AddFieldDef();
  d.FName = name;
  d.FDataType = dataType;
  d.FSize = size;
  d.FRequired = required;
  d.FBLOBCompressionAlgorithm = algorithm;
  d.FBLOBCompressionMode = mode;
  return d;
}

// The name is looked up through the list's IndexOf; a missing name throws 30349 and leaves the
// list unchanged.
void TNRDAdvFieldDefs::DeleteFieldDef(std::string_view fieldName) {
  const std::int32_t i = FDefsList.IndexOf(fieldName);
  if (i < 0) throw ENRDException(30349, "Field '%s' not found", {std::string(fieldName)});
  FDefsList.Delete(i);
}

// Fills the new definition from the arguments as given; nothing here checks that the named fields
// exist. MakeEngineIndexDef checks that later.
TNRDAdvIndexDef& TNRDAdvIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options,
                                       bool temporary, const std::string& descFields, const std::string& caseInsFields,
                                       const std::string& maxIndexedSizes) {
  TNRDAdvIndexDef& d = AddIndexDef();
  d.FName = name;
  d.FFields = fields;
  d.FOptions = options;
  d.FTemporary = temporary;
  d.FDescFields = descFields;
  d.FCaseInsFields = caseInsFields;
  d.FMaxIndexedSizes = maxIndexedSizes;
  return d;
}

// Throws 20190 when no definition has this name.
void TNRDAdvIndexDefs::DeleteIndexDef(std::string_view indexName) {
  const std::int32_t i = FDefsList.IndexOf(indexName);
  if (i < 0) throw ENRDException(20190, "Index '%s' not found", {std::string(indexName)});
  FDefsList.Delete(i);
}

// With skipTemporaryIndexes false the predicate accepts every definition. Otherwise it rejects
// those flagged temporary and also those whose upper-cased name contains "TEMPORARY". For example,
// "IdxTemporary1" is skipped even when FTemporary is false.
void TNRDAdvIndexDefs::Assign(const TNRDAdvIndexDefs& source, bool skipTemporaryIndexes) {
  FDefsList.Assign(source.FDefsList, [&](const TNRDAdvIndexDef& d) {
    return !skipTemporaryIndexes || (!d.FTemporary && AnsiUpperCase(d.FName).find("TEMPORARY") == std::string::npos);
  });
}

// ----- conversions ------------------------------------------------------------------------------------------

void FieldDefsToEngineFieldDefs(const TFieldDefs& source, TNRDFieldDefs& dest) {
  // Clears first, so dest ends up holding only the converted fields.
  dest.Clear();
  for (std::int32_t i = 0; i < source.Count(); ++i) {
    TNRDFieldDef* d = dest.AddCreated();
    // Only the shortened name and the mapped type and size carry over; the required flag does not.
    d->FName = CutShortName(source[i].Name);
    d->SetFieldDefDataType(FieldTypeToAdvancedFieldType(source[i].DataType), source[i].Size);
  }
}

// Carries name, type, size and required only. Defaults, bounds, autoincrement and compression have
// no place in TFieldDefs and are dropped.
void AdvFieldDefsToFieldDefs(const TNRDAdvFieldDefs& source, TFieldDefs& dest) {
  dest.Clear();
  for (std::int32_t i = 0; i < source.Count(); ++i) {
    const TNRDAdvFieldDef& a = source.GetDef(i);
    dest.Add(a.FName, AdvancedFieldTypeToFieldType(a.FDataType), a.FSize, a.FRequired);
  }
}

// Uses Add's compression arguments as declared, because plain field definitions carry no
// compression.
void FieldDefsToAdvFieldDefs(const TFieldDefs& source, TNRDAdvFieldDefs& dest) {
  dest.Clear();
  for (std::int32_t i = 0; i < source.Count(); ++i)
    dest.Add(source[i].Name, FieldTypeToAdvancedFieldType(source[i].DataType), source[i].Size, source[i].Required);
}

// Both outputs are cleared and rebuilt. Each field becomes one engine field, then NOT NULL and
// CHECK constraints are added for it, and finally one constraint for each primary or unique index.
void AdvFieldDefsToEngineDefs(const TNRDAdvFieldDefs& source, const TNRDIndexDefs& indexDefs, bool temporary,
                              TNRDFieldDefs& fieldDefs, TNRDConstraintDefs& constraintDefs) {
  fieldDefs.Clear();
  constraintDefs.Clear();
  for (std::int32_t i = 0; i < source.Count(); ++i) {
    const TNRDAdvFieldDef& a = source.GetDef(i);
    TNRDFieldDef* d = fieldDefs.AddCreated();
    d->FName = CutShortName(a.FName);
    d->SetFieldDefDataType(a.FDataType, a.FSize);
    d->FBLOBCompressionAlgorithm = ToEngineAlgorithm(a.FBLOBCompressionAlgorithm);
    d->FBLOBCompressionMode = a.FBLOBCompressionMode;
    // A block size of zero or below falls back to kDefaultBLOBBlockSize.
    d->FBLOBBlockSize = a.FBLOBBlockSize > 0 ? a.FBLOBBlockSize : kDefaultBLOBBlockSize;
    d->FAutoincIncrement = a.FAutoincIncrement;
    d->FAutoincInitialValue = a.FAutoincInitialValue;
    d->FAutoincMinValue = a.FAutoincMinValue;
    d->FAutoincMaxValue = a.FAutoincMaxValue;
    d->FAutoincCycled = a.FAutoincCycled;
    d->FDefaultValue.Assign(a.FDefaultValue, true);
    // Temporary tables get no NOT NULL or CHECK constraints, but they still get the index
    // constraints added after the loop.
    if (temporary) continue;
    // The constraint names the shortened engine name, so it matches the field just created.
    if (a.FRequired) constraintDefs.AddNotNull()->FColumnName = d->FName;
    // One CHECK covers both bounds; when only one bound is set, the other is copied as null.
    if (!a.FMinValue.IsNull() || !a.FMaxValue.IsNull()) {
      TNRDConstraintDefCheck* c = constraintDefs.AddCheck();
      c->FColumnName = d->FName;
      c->FMinValue.Assign(a.FMinValue, true);
      c->FMaxValue.Assign(a.FMaxValue, true);
    }
  }
  // Primary and unique index definitions become constraints even for temporary tables.
  for (std::int32_t i = 0; i < indexDefs.GetCount(); ++i)
    AddConstraintDefForIndexDef(*indexDefs.GetIndexDef(i), constraintDefs);
}

// Primary takes precedence over unique; an index that is neither gives no constraint and nullptr.
// The name gets one "$field" per column, so a primary index on Id and Name is named "C_PK$Id$Name"
// before CutShortName.
TNRDConstraintDef* AddConstraintDefForIndexDef(const TNRDIndexDef& indexDef, TNRDConstraintDefs& constraints) {
  TNRDConstraintDefUnique* c = nullptr;
  std::string name;
  if (indexDef.FPrimary) {
    c = constraints.AddPK();
    name = "C_PK";
  } else if (indexDef.FUnique) {
    c = constraints.AddUnique();
    name = "C_Unique";
  } else {
    return nullptr;
  }
  c->FIndexName = indexDef.FName;
  c->FIndexObjectID = indexDef.FObjectID;
  for (std::int32_t i = 0; i < indexDef.ColumnCount(); ++i) {
    const std::string& field = indexDef.GetIndexColumn(i).FFieldName;
    c->Columns.push_back(TNRDConstraintColumn{field, -1});
    name += "$" + field;
  }
  c->FName = CutShortName(name);
  return c;
}

// The first pass copies each visible field. The second pass folds NOT NULL and CHECK constraints
// back into the required flag and the bounds. Each constraint's column object ID is found among
// all fields and then mapped to the visible field that shows it.
void EngineDefsToAdvFieldDefs(const TNRDFieldDefs& visibleFieldDefs, const TNRDFieldDefs& allFieldDefs,
                              const TNRDConstraintDefs& constraintDefs, TNRDAdvFieldDefs& dest) {
  dest.Clear();
  for (std::int32_t i = 0; i < visibleFieldDefs.GetCount(); ++i) {
    const TNRDFieldDef* d = visibleFieldDefs.GetFieldDef(i);
    TNRDAdvFieldDef& a = dest.AddFieldDef();
    a.FName = d->FName;
    a.FObjectID = d->FObjectID;
    a.FDataType = d->FAdvancedFieldType;
    // GUID fields always report size 0.
    a.FSize = d->FAdvancedFieldType == aftGuid ? 0 : d->FFieldSize;
    a.FAutoincIncrement = d->FAutoincIncrement;
    a.FAutoincInitialValue = d->FAutoincInitialValue;
    a.FAutoincMinValue = d->FAutoincMinValue;
    a.FAutoincMaxValue = d->FAutoincMaxValue;
    a.FAutoincCycled = d->FAutoincCycled;
    // The engine value is read as a byte, so any value outside 1 to 3 comes back as caNone.
    a.FBLOBCompressionAlgorithm = CompressionAlgorithmFromByte(static_cast<std::uint8_t>(d->FBLOBCompressionAlgorithm));
    a.FBLOBCompressionMode = d->FBLOBCompressionMode;
    a.FBLOBBlockSize = d->FBLOBBlockSize;
    a.FDefaultValue.Assign(d->FDefaultValue, true);
  }
  // The visible definition that shows table field number `fieldNo`, or -1.
  auto visibleOf = [&](std::int32_t fieldNo) {
    // A linear scan for each constraint, matching through FFieldNoReference rather than by
    // position.
    for (std::int32_t k = 0; k < visibleFieldDefs.GetCount(); ++k)
      if (visibleFieldDefs.GetFieldDef(k)->FFieldNoReference == fieldNo) return k;
    return -1;
  };
  for (std::int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
    const TNRDConstraintDef* c = constraintDefs.GetConstraintDef(i);
    switch (c->FConstraintType) {
      case ctPK:
      // Key and unique constraints belong to indexes and add nothing to field definitions.
      case ctUnique: break;
      case ctNotNull:
      case ctCheck: {
        const auto* col = static_cast<const TNRDConstraintDefColumn*>(c);
        const std::int32_t fieldNo = allFieldDefs.GetDefNumberByObjectId(col->FColumnObjectID);
        // A column that no field has is an error, with a different code for NOT NULL (30032) and
        // CHECK (30031).
        if (fieldNo < 0) {
          if (c->FConstraintType == ctNotNull) throw ENRDException(30032, "Field #%d not found", {col->FColumnObjectID});
          throw ENRDException(30031, "Field #%d not found", {col->FColumnObjectID});
        }
        const std::int32_t v = visibleOf(fieldNo);
        // A constraint on a field that is not visible is dropped silently.
        if (v < 0) break;
        TNRDAdvFieldDef& a = dest.GetDef(v);
        if (c->FConstraintType == ctNotNull) {
          a.FRequired = true;
        } else {
          const auto* check = static_cast<const TNRDConstraintDefCheck*>(c);
          a.FMinValue.Assign(check->FMinValue, true);
          a.FMaxValue.Assign(check->FMaxValue, true);
        }
        break;
      }
      // Any other constraint type throws 30039.
      default: throw ENRDException(30039, "Not implemented yet");
    }
  }
}

// Every field starts as not required. Unlike EngineDefsToAdvFieldDefs, the object ID is looked up
// directly in the visible definitions, and an unknown ID is skipped rather than thrown.
void EngineFieldDefsToFieldDefs(const TNRDFieldDefs& visibleFieldDefs, const TNRDConstraintDefs& constraintDefs,
                                TFieldDefs& dest) {
  dest.Clear();
  for (std::int32_t i = 0; i < visibleFieldDefs.GetCount(); ++i) {
    const TNRDFieldDef* d = visibleFieldDefs.GetFieldDef(i);
    const TFieldType ft = AdvancedFieldTypeToFieldType(d->FAdvancedFieldType);
    // A size is kept only for sized types other than GUID; all others get 0.
    const std::int32_t size = ft != ftGuid && IsSizedAdvancedFieldType(d->FAdvancedFieldType) ? d->FFieldSize : 0;
    dest.Add(d->FName, ft, size, false);
  }
  for (std::int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
    const TNRDConstraintDef* c = constraintDefs.GetConstraintDef(i);
    if (c->FConstraintType != ctNotNull) continue;
    const auto* col = static_cast<const TNRDConstraintDefColumn*>(c);
    const std::int32_t v = visibleFieldDefs.GetDefNumberByObjectId(col->FColumnObjectID);
    // Autoincrement fields never become required, even under NOT NULL.
    if (v >= 0 && dest[v].DataType != ftAutoInc) dest[v].Required = true;
  }
}

// Commas count as semicolons and each item is trimmed. "A, B;;C" gives "A", "B", "" and "C", a
// trailing ';' adds no item, and an empty text gives an empty vector.
std::vector<std::string> SplitIndexFieldList(std::string_view fields) {
  std::string text(fields);
  for (char& c : text)
    if (c == ',') c = ';';
  std::vector<std::string> r;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(';', pos);
    if (end == std::string::npos) end = text.size();
    r.push_back(Trim(std::string_view(text).substr(pos, end - pos)));
    pos = end + 1;
  }
  return r;
}

void MakeEngineIndexDef(const std::string& name, const std::string& fields, TIndexOptions options, bool temporary,
                        const std::string& descFields, const std::string& caseInsFields,
                        const std::string& maxIndexedSizes, const TFieldDefs& fieldDefs, TNRDIndexDef& dest) {
  // An empty name throws 20048 and an empty field list throws 20049, both before dest is touched.
  if (name.empty()) throw ENRDException(20048, "Invalid index name '%s'", {name});
  if (fields.empty()) throw ENRDException(20049, "Cannot find index field '%s'", {fields});
  dest.FName = CutShortName(name);
  // Every index made here is a B-tree.
  dest.FIndexType = itBTree;
  dest.FUnique = (options & ixUnique) != 0;
  dest.FPrimary = (options & ixPrimary) != 0;
  dest.FTemporary = temporary;
  const std::vector<std::string> names = SplitIndexFieldList(fields);
  const std::vector<std::string> desc = SplitIndexFieldList(descFields);
  const std::vector<std::string> caseIns = SplitIndexFieldList(caseInsFields);
  const std::vector<std::string> sizes = SplitIndexFieldList(maxIndexedSizes);
  // The column count is set before the loop fills columns by position.
  dest.SetColumnCount(static_cast<std::int32_t>(names.size()));
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Each listed field must exist in fieldDefs, or 20050 is thrown and dest is left partly
    // filled.
    if (!FieldDefsHasField(fieldDefs, names[i])) throw ENRDException(20050, "Cannot find index field '%s'", {names[i]});
    TNRDIndexColumn& col = dest.GetIndexColumn(static_cast<std::int32_t>(i));
    col.FFieldName = names[i];
    // The ixDescending option applies to every column only when descFields is empty; a non-empty
    // list overrides it. ixCaseInsensitive works the same way with caseInsFields.
    col.FDescending = InList(desc, names[i]) || ((options & ixDescending) != 0 && descFields.empty());
    col.FCaseInsensitive = InList(caseIns, names[i]) || ((options & ixCaseInsensitive) != 0 && caseInsFields.empty());
    // A missing or empty size entry means 20. With fields "A;B" and sizes "40", A gets 40 and B
    // gets 20.
    std::int32_t size = 20;
    if (i < sizes.size() && !sizes[i].empty()) size = StrToInt(sizes[i]);
    col.FMaxIndexedSize = size;
  }
}

void AdvIndexDefToEngineIndexDef(const TNRDAdvIndexDef& s, const TFieldDefs& fieldDefs, TNRDIndexDef& dest) {
  MakeEngineIndexDef(s.FName, s.FFields, s.FOptions, s.FTemporary, s.FDescFields, s.FCaseInsFields, s.FMaxIndexedSizes,
                     fieldDefs, dest);
}

// Clears dest and converts each definition into a fresh engine definition; the first failure
// throws and leaves dest partly built.
void AdvIndexDefsToEngineIndexDefs(const TNRDAdvIndexDefs& source, const TFieldDefs& fieldDefs, TNRDIndexDefs& dest) {
  dest.Clear();
  for (std::int32_t i = 0; i < source.Count(); ++i)
    AdvIndexDefToEngineIndexDef(source.GetDef(i), fieldDefs, *dest.AddCreated());
}

// Every column's size is listed, so the sizes survive a round trip through MakeEngineIndexDef.
void EngineIndexDefToAdvIndexDef(const TNRDIndexDef& source, TNRDAdvIndexDef& dest) {
  std::vector<std::string> fields, desc, caseIns, sizes;
  for (std::int32_t i = 0; i < source.ColumnCount(); ++i) {
    const TNRDIndexColumn& c = source.GetIndexColumn(i);
    fields.push_back(c.FFieldName);
    if (c.FDescending) desc.push_back(c.FFieldName);
    if (c.FCaseInsensitive) caseIns.push_back(c.FFieldName);
    sizes.push_back(std::to_string(c.FMaxIndexedSize));
  }
  dest.FName = source.FName;
  dest.FFields = Join(fields);
  dest.FDescFields = Join(desc);
  dest.FCaseInsFields = Join(caseIns);
  dest.FMaxIndexedSizes = Join(sizes);
  // Only unique and primary become flags; descending and case-insensitive columns travel in the
  // field lists instead.
  dest.FOptions = static_cast<TIndexOptions>((source.FUnique ? ixUnique : 0) | (source.FPrimary ? ixPrimary : 0));
  dest.FTemporary = source.FTemporary;
}

void EngineIndexDefsToAdvIndexDefs(const TNRDIndexDefs& source, TNRDAdvIndexDefs& dest) {
  dest.Clear();
  for (std::int32_t i = 0; i < source.GetCount(); ++i) EngineIndexDefToAdvIndexDef(*source.GetIndexDef(i), dest.AddIndexDef());
}

void AdvIndexDefsToIndexDefs(const TNRDAdvIndexDefs& source, TIndexDefs& dest) {
  dest.Clear();
  for (std::int32_t i = 0; i < source.Count(); ++i) {
    const TNRDAdvIndexDef& a = source.GetDef(i);
    TIndexDef& d = dest.Add(a.FName, a.FFields, a.FOptions);
    d.DescFields = a.FDescFields;
    d.CaseInsFields = a.FCaseInsFields;
    // The flags are set only when the whole lists match after trimming and upper-casing. Desc
    // fields "a;b" over fields "A;B" set ixDescending, but "B;A" or "A; B" do not.
    const std::string all = AnsiUpperCase(Trim(a.FFields));
    if (all == AnsiUpperCase(Trim(a.FDescFields))) d.Options |= ixDescending;
    if (all == AnsiUpperCase(Trim(a.FCaseInsFields))) d.Options |= ixCaseInsensitive;
  }
}

void IndexDefsToAdvIndexDefs(const TIndexDefs& source, TNRDAdvIndexDefs& dest) {
  dest.Clear();
  for (std::int32_t i = 0; i < source.Count(); ++i) {
    const TIndexDef& d = source[i];
    // Converted definitions are never temporary and have no size list, so MakeEngineIndexDef gives
    // each column 20.
    dest.Add(d.Name, d.Fields, d.Options, false, d.DescFields, d.CaseInsFields, "");
  }
}

bool FieldDefsHasField(const TFieldDefs& fieldDefs, std::string_view name) { return fieldDefs.IndexOf(name) >= 0; }

// Values 1, 2 and 3 map to the three algorithms; 0 and any other value give caNone.
TCompressionAlgorithm CompressionAlgorithmFromByte(std::uint8_t value) {
  switch (value) {
    case 1: return caZLIB;
    case 2: return caBZIP;
    case 3: return caPPM;
    default: return caNone;
  }
}

}  // namespace nrd
