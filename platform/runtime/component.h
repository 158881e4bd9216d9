// The object model the components are written against: objects, components
// that own other components, and notification handlers.
#pragma once

#include <functional>
#include <vector>

class TObject {
 public:
  virtual ~TObject() = default;
};

// A handler bound to an object, called with the sender. Fired only when
// assigned (non-empty).
using TNotifyEvent = std::function<void(TObject* Sender)>;

// A component destroys the components it owns, newest first. A derived class
// whose owned components call back into it (through handlers bound to its
// members) calls DestroyComponents() in its own destructor, while those
// members still exist.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner) : owner_(AOwner) {
    if (owner_) owner_->components_.push_back(this);
  }
  ~TComponent() override {
    DestroyComponents();
    if (owner_) std::erase(owner_->components_, this);
  }
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }

 protected:
  void DestroyComponents() {
    while (!components_.empty()) {
      TComponent* last = components_.back();
      delete last;  // its destructor removes it from the list
    }
  }

 private:
  TComponent* owner_;
  std::vector<TComponent*> components_;
};
