// Components with owners, and the layer's errors.
#include "engine/components/NRDComponent.h"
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

// ----- errors -----------------------------------------------------------------------------------------------

void DatabaseError(std::string_view message, const TComponent* component) {
  // A component with a non-empty name puts its name and ": " before the message, so the error
  // reads "Table1: message"; an unnamed or null component leaves the message as it is.
  if (component != nullptr && !component->Name().empty())
    throw EDatabaseError(component->Name() + ": " + std::string(message));
  throw EDatabaseError(std::string(message));
}

void DatabaseErrorFmt(std::string_view format, TVarRecs args, const TComponent* component) {
  DatabaseError(Format(format, args), component);
}


TComponent::TComponent(TComponent* owner) : FOwner(owner) {
  // The owner keeps its components in creation order, which is why the destructor can take the
  // newest one from the back.
  if (owner != nullptr) owner->FComponents.push_back(this);
}

TComponent::~TComponent() {
  // Owned components go first, the last made first; each leaves our list as it goes.
  while (!FComponents.empty()) {
    TComponent* c = FComponents.back();
    // The siblings still in the list hear about the component before it dies, so they can drop any
    // pointer to it.
    for (TComponent* other : FComponents)
      if (other != c) other->Notification(c);
    // Clearing the owner first stops the child's own destructor from calling RemoveComponent on
    // the list being emptied here.
    c->FOwner = nullptr;
    FComponents.pop_back();
    delete c;
  }
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  // A component with no name never matches, not even an empty search name; the first match in
  // creation order wins.
  for (TComponent* c : FComponents)
    if (!c->Name().empty() && SameText(c->Name(), name)) return c;
  return nullptr;
}

void TComponent::Notification(TComponent*) {}

void TComponent::RemoveComponent(TComponent* component) {
  FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), component), FComponents.end());
  // Every component left in the list is told of the removal.
  for (TComponent* other : FComponents) other->Notification(component);
}

}  // namespace nrd
