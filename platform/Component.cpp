/*
 * Carries out the persistent-object, component and collection model. Assign hands the copy to the
 * source's AssignTo. Components keep a two-way list of partners to tell when one is destroyed. A
 * collection owns its items through unique_ptr while each item points back to it, and derived
 * collections react through the Added and Deleting hooks that AddItem and Delete call around each
 * change to the list.
 */
#include "platform/Component.h"

#include <algorithm>

#include "platform/Exceptions.h"

void TPersistent::Assign(const TPersistent& source) { source.AssignTo(*this); }

void TPersistent::AssignTo(TPersistent& dest) const {
  throw EConvertError("Cannot assign a " + ClassName() + " to a " + dest.ClassName());
}

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  // The design state is taken from the owner once, here; a later SetDesigning on the owner does
  // not reach this component.
  if (owner != nullptr) designing_ = owner->Designing();
}

TComponent::~TComponent() {
  // Tell every component that asked; each drops its link to this one.
  std::vector<TComponent*> notified;
  // The list is emptied before the calls, so a Notification that calls RemoveFreeNotification on
  // this component finds nothing left to change here.
  notified.swap(notified_);
  for (TComponent* other : notified) {
    other->Unlink(this);
    other->Notification(this, opRemove);
  }
}

void TComponent::FreeNotification(TComponent* other) {
  if (other == nullptr || other == this) return;
  if (std::find(notified_.begin(), notified_.end(), other) == notified_.end()) {
    notified_.push_back(other);
  }
  if (std::find(other->notified_.begin(), other->notified_.end(), this) == other->notified_.end()) {
    other->notified_.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* other) {
  if (other == nullptr) return;
  Unlink(other);
  other->Unlink(this);
}

void TComponent::Unlink(TComponent* other) {
  notified_.erase(std::remove(notified_.begin(), notified_.end(), other), notified_.end());
}

void TComponent::Notification(TComponent* /*component*/, TOperation /*operation*/) {}

int TCollectionItem::Index() const {
  return collection_ == nullptr ? -1 : collection_->IndexOf(this);
}

TCollection::~TCollection() {
  // This runs before items_ is destroyed, so each item's own destructor, run afterwards, sees
  // itself as standing alone and Index() answers -1.
  for (auto& item : items_) item->collection_ = nullptr;
}

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count()) {
    throw EConvertError("List index out of bounds (" + std::to_string(index) + ")");
  }
  return items_[static_cast<size_t>(index)].get();
}

TCollectionItem* TCollection::AddItem(std::unique_ptr<TCollectionItem> item) {
  TCollectionItem* raw = item.get();
  raw->collection_ = this;
  items_.push_back(std::move(item));
  Added(*raw);
  return raw;
}

void TCollection::Delete(int index) {
  TCollectionItem* item = Items(index);
  // The hook runs while the item is still in the list and alive; the erase then destroys it
  // through its unique_ptr.
  Deleting(*item);
  items_.erase(items_.begin() + index);
}

void TCollection::Clear() {
  while (!items_.empty()) Delete(Count() - 1);
}

int TCollection::IndexOf(const TCollectionItem* item) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].get() == item) return static_cast<int>(i);
  }
  return -1;
}
