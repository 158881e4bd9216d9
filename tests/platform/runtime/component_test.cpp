// Components: ownership and the order of destruction.
#include "platform/runtime/component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Shared by the tests and never reset by itself, so each test clears it first.
std::vector<std::string> destroyed;

class Named : public TComponent {
 public:
  Named(TComponent* owner, std::string name) : TComponent(owner), name_(std::move(name)) {}
  ~Named() override { destroyed.push_back(name_); }

 private:
  std::string name_;
};

TEST(TComponent, OwnerDestroysWhatItOwnsNewestFirst) {
  destroyed.clear();
  auto* owner = new Named(nullptr, "owner");
  new Named(owner, "first");
  auto* second = new Named(owner, "second");
  new Named(second, "grandchild");
  delete owner;
  // The body of ~Named runs before the base destructor, so "owner" is logged ahead of what it
  // owns. "second" then takes "grandchild" with it before "first" goes.
  EXPECT_EQ(destroyed, (std::vector<std::string>{"owner", "second", "grandchild", "first"}));
}

TEST(TComponent, AComponentDeletedEarlyLeavesItsOwner) {
  destroyed.clear();
  Named owner(nullptr, "owner");
  // Had "early" stayed on its owner's list, the owner's destructor would delete it again.
  delete new Named(&owner, "early");
  EXPECT_EQ(destroyed, (std::vector<std::string>{"early"}));
}

}  // namespace
