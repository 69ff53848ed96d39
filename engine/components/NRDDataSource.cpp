// Data sources and data links.
#include "engine/components/NRDDataSource.h"
#include "engine/components/NRDDB.h"  // the layer's other classes

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/foundation/NRDText.h"

namespace nrd {

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

// Each link's back-pointer is cleared first, so the deUpdateState sent by SetDataSet(nullptr)
// finds no source, and a link destroyed later skips removing itself from this source's list.
TDataSource::~TDataSource() {
  for (TDataLink* l : FDataLinks) l->FDataSource = nullptr;
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* value) {
  if (value == FDataSet) return;
  // A detail data set must not become its own master through this source.
  if (value != nullptr)
    for (TDataLink* l : FDataLinks)
      if (TDataSet* owner = l->LinkOwner())
        for (TDataSet* ds = value; ds != nullptr;
             ds = ds->MasterSource() != nullptr ? ds->MasterSource()->DataSet() : nullptr)
          if (ds == owner) DatabaseError("Circular datalinks are not allowed", owner);
  // This source moves from the old data set's source list to the new one's. Every link then hears
  // deUpdateState, so it re-reads whether it is active and editing.
  if (FDataSet != nullptr) {
    auto& list = FDataSet->FDataSources;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  FDataSet = value;
  if (value != nullptr) value->FDataSources.push_back(this);
  for (TDataLink* l : FDataLinks) l->DataEvent(deUpdateState, nullptr);
}

void TDataSource::SetEnabled(bool value) {
  FEnabled = value;
  // Links are notified even when the value did not change.
  for (TDataLink* l : FDataLinks) l->DataEvent(deUpdateState, nullptr);
}

void TDataSource::DataEvent(TDataEvent event, TField* field) {
  // A disabled source drops every event, including those meant for its own handlers.
  if (!FEnabled) return;
  // A copy: a link may leave the source while it handles the event.
  const std::vector<TDataLink*> links = FDataLinks;
  for (TDataLink* l : links) l->DataEvent(event, field);
  if (event == deUpdateState && OnStateChange) OnStateChange(*this);
  if ((event == deFieldChange || event == deRecordChange || event == deDataSetChange || event == deDataSetScroll) &&
      OnDataChange)
    OnDataChange(*this, event == deFieldChange ? field : nullptr);
}

TDataLink::~TDataLink() {
  // FDataSource is null here when the source was destroyed first, because its destructor clears
  // it.
  if (FDataSource != nullptr) {
    auto& list = FDataSource->FDataLinks;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

void TDataLink::SetDataSource(TDataSource* value) {
  if (value == FDataSource) return;
  // This is the same walk as the source's check, from the new source's data set. It raises before
  // detaching, so the link keeps its old source on failure.
  if (TDataSet* owner = LinkOwner(); owner != nullptr && value != nullptr)
    for (TDataSet* ds = value->DataSet(); ds != nullptr;
         ds = ds->MasterSource() != nullptr ? ds->MasterSource()->DataSet() : nullptr)
      if (ds == owner) DatabaseError("Circular datalinks are not allowed", owner);
  if (FDataSource != nullptr) {
    auto& list = FDataSource->FDataLinks;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  FDataSource = value;
  if (value != nullptr) value->FDataLinks.push_back(this);
  // This runs on every real change, including detaching to null.
  ActiveChanged();
}

TDataSet* TDataLink::DataSet() const { return FDataSource != nullptr ? FDataSource->DataSet() : nullptr; }

bool TDataLink::Active() const {
  return FDataSource != nullptr && FDataSource->Enabled() && DataSet() != nullptr && DataSet()->Active();
}

void TDataLink::DataEvent(TDataEvent event, TField* field) {
  switch (event) {
    case deFieldChange:
    case deRecordChange: RecordChanged(field); break;
    case deDataSetChange:
    case deLayoutChange: DataSetChanged(); break;
    case deDataSetScroll: DataSetScrolled(); break;
    case deUpdateState:
      // ActiveChanged comes before EditingChanged. Events not listed are ignored.
      ActiveChanged();
      EditingChanged();
      break;
    default: break;
  }
}

std::vector<TField*> TMasterDataLink::Fields() const {
  std::vector<TField*> r;
  TDataSet* ds = DataSet();
  if (ds == nullptr) return r;
  // FieldByName raises when a listed name is not a field of the master data set.
  for (const std::string& n : SplitFieldNames(FFieldNames)) r.push_back(&ds->FieldByName(n));
  return r;
}

void TMasterDataLink::ActiveChanged() {
  if (FDetail->Active()) FDetail->MasterChanged();
}
void TMasterDataLink::RecordChanged(TField* field) {
  // Only a change of a master key field (or of the whole record) moves the detail.
  if (field == nullptr) {
    if (FDetail->Active()) FDetail->MasterChanged();
    return;
  }
  for (const std::string& n : SplitFieldNames(FFieldNames))
    if (SameText(n, field->FieldName())) {
      if (FDetail->Active()) FDetail->MasterChanged();
      return;
    }
}
void TMasterDataLink::DataSetChanged() {
  if (FDetail->Active()) FDetail->MasterChanged();
}
void TMasterDataLink::DataSetScrolled() {
  if (FDetail->Active()) FDetail->MasterChanged();
}

}  // namespace nrd
