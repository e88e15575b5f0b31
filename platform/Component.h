#pragma once
// The component model the network and message classes stand on: persistent objects that can be
// assigned to each other, components with an owner, a name, a design state and free-notification,
// and collections of items.
//
// Ownership is explicit: a class owns what it holds in a std::unique_ptr. A component's Owner() is
// the component that holds it (for the design state and for callers that want to know), not a
// second owner. A component that only refers to another asks for FreeNotification() and clears its
// raw pointer in Notification(other, opRemove) when the other one is destroyed.

#include <memory>
#include <string>
#include <vector>

// An object whose state can be copied from another object of a compatible class.
class TPersistent {
 public:
  virtual ~TPersistent() = default;

  // Copies `source` into this object. The base asks the source to assign itself to this object
  // (AssignTo), whose base raises EConvertError "Cannot assign a <source> to a <this>".
  virtual void Assign(const TPersistent& source);

  // The class name used in messages ("TIdRFCReply").
  virtual std::string ClassName() const { return "TPersistent"; }

 protected:
  virtual void AssignTo(TPersistent& dest) const;
};

enum TOperation { opInsert, opRemove };

class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  ~TComponent() override;

  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  std::string ClassName() const override { return "TComponent"; }

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // Design state: the component lives inside a form designer rather than a running program.
  // A component made with an owner in design state starts in design state.
  bool Designing() const { return designing_; }
  void SetDesigning(bool designing) { designing_ = designing; }

  // Asks that `other` be told (Notification(this, opRemove)) when this component is destroyed.
  // Mutual: this component is told as well when `other` goes first.
  void FreeNotification(TComponent* other);
  void RemoveFreeNotification(TComponent* other);

 protected:
  // Called when a component this one asked to be told about is destroyed (opRemove).
  virtual void Notification(TComponent* component, TOperation operation);

 private:
  void Unlink(TComponent* other);

  TComponent* owner_;
  std::string name_;
  bool designing_ = false;
  std::vector<TComponent*> notified_;
};

// A component of the Internet family, network or not (the message, the connections). Nothing
// beyond the platform component: the message model and the network layer both stand on it.
class TIdBaseComponent : public TComponent {
 public:
  explicit TIdBaseComponent(TComponent* owner = nullptr) : TComponent(owner) {}
  std::string ClassName() const override { return "TIdBaseComponent"; }
};

class TCollection;

// An item of a collection. It may stand alone (Collection() is none).
class TCollectionItem : public TPersistent {
 public:
  TCollectionItem() = default;
  ~TCollectionItem() override = default;
  TCollectionItem(const TCollectionItem&) = delete;
  TCollectionItem& operator=(const TCollectionItem&) = delete;

  std::string ClassName() const override { return "TCollectionItem"; }

  TCollection* Collection() const { return collection_; }
  // Position in the collection, -1 when standing alone.
  int Index() const;

 private:
  friend class TCollection;
  TCollection* collection_ = nullptr;
};

// An ordered collection that owns its items.
class TCollection : public TPersistent {
 public:
  TCollection() = default;
  ~TCollection() override;
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  std::string ClassName() const override { return "TCollection"; }

  int Count() const { return static_cast<int>(items_.size()); }
  TCollectionItem* Items(int index) const;

  // Takes `item` and appends it; answers it.
  TCollectionItem* AddItem(std::unique_ptr<TCollectionItem> item);

  // Makes an item of class T with the given arguments and appends it.
  template <class T, class... Args>
  T* AddNew(Args&&... args) {
    auto item = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = item.get();
    AddItem(std::move(item));
    return raw;
  }

  void Delete(int index);
  void Clear();
  int IndexOf(const TCollectionItem* item) const;

 protected:
  // Hooks for derived collections: an item was appended; an item is about to be removed.
  virtual void Added(TCollectionItem& /*item*/) {}
  virtual void Deleting(TCollectionItem& /*item*/) {}

 private:
  std::vector<std::unique_ptr<TCollectionItem>> items_;
};

// A collection that knows the object it belongs to.
class TOwnedCollection : public TCollection {
 public:
  explicit TOwnedCollection(TPersistent* owner) : owner_(owner) {}
  TPersistent* Owner() const { return owner_; }

 private:
  TPersistent* owner_;
};
