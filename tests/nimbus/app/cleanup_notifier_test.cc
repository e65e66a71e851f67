// Tests for CleanupNotifier and FunctionRegistry on their own.
#include "nimbus/app/cleanup_notifier.h"

#include <gtest/gtest.h>

#include <vector>

#include "nimbus/app/function_registry.h"

namespace nimbus {
namespace {

// Checks which cleanup functions a CleanupNotifier runs, in what order and how often, how owners
// map to notifiers, and how FunctionRegistry calls functions by id. Cleanup functions are plain
// functions that receive only the object's address, so they reach the test's vector and notifier
// through the two globals. Both must be set before a cleanup that uses them can run.
std::vector<void*>* g_cleaned = nullptr;
CleanupNotifier* g_notifier = nullptr;

void Record(void* object) { g_cleaned->push_back(object); }
// Unregisters the object while its cleanup is running, so CleanupAll has to cope with its records
// changing under it.
void RecordAndUnregister(void* object) {
  g_cleaned->push_back(object);
  g_notifier->UnregisterObject(object);
}

TEST(CleanupNotifierTest, CleanupAllOnceInAddressOrder) {
  std::vector<void*> cleaned;
  g_cleaned = &cleaned;
  // Array elements have ascending addresses, which makes the expected order certain.
  int objects[3];
  {
    CleanupNotifier notifier;
    g_notifier = &notifier;
    notifier.RegisterObject(&objects[2], Record);
    notifier.RegisterObject(&objects[0], RecordAndUnregister);
    notifier.RegisterObject(&objects[1], Record);
    notifier.RegisterObject(&objects[1], RecordAndUnregister);  // replaces
    notifier.UnregisterObject(&objects[2]);
    notifier.CleanupAll();
    // Registered as 2, 0, 1, 1 with 2 withdrawn, so 0 and 1 remain. The replaced entry for 1 must
    // not run as well.
    EXPECT_EQ(cleaned, (std::vector<void*>{&objects[0], &objects[1]}));
    // Registered after the cleanup, so neither the second CleanupAll nor the destructor may run
    // it; the size is still 2 after the block.
    notifier.RegisterObject(&objects[2], Record);
    notifier.CleanupAll();  // a second call does nothing
    EXPECT_EQ(cleaned.size(), 2u);
  }
  EXPECT_EQ(cleaned.size(), 2u);
  // Destruction runs the cleanup when it has not run yet.
  {
    CleanupNotifier notifier;
    // Uses Record because g_notifier still points to the first notifier, which no longer exists.
    notifier.RegisterObject(&objects[2], Record);
  }
  EXPECT_EQ(cleaned.back(), &objects[2]);
  g_cleaned = nullptr;
}

TEST(CleanupNotifierTest, OwnerMapping) {
  int owner_a, owner_b;
  auto first = std::make_unique<CleanupNotifier>();
  CleanupNotifier second;
  first->RegisterOwner(&owner_a);
  first->RegisterOwner(&owner_b);
  EXPECT_EQ(CleanupNotifier::FindByOwner(&owner_a), first.get());
  second.RegisterOwner(&owner_b);  // moves owner_b to the second notifier
  EXPECT_EQ(CleanupNotifier::FindByOwner(&owner_b), &second);
  // Destroying a notifier removes only the owners it still holds, so owner_b stays with the
  // second.
  first.reset();
  EXPECT_EQ(CleanupNotifier::FindByOwner(&owner_a), nullptr);
  EXPECT_EQ(CleanupNotifier::FindByOwner(&owner_b), &second);
}

bool Sum(void* a, void* b, void* out) {
  *static_cast<int*>(out) = *static_cast<int*>(a) + *static_cast<int*>(b);
  return true;
}
bool Fail(void*, void*, void*) { return false; }

TEST(FunctionRegistryTest, RegisterCallUnregister) {
  FunctionRegistry registry;
  EXPECT_TRUE(registry.RegisterFunction(1, Sum));
  EXPECT_FALSE(registry.RegisterFunction(1, Fail));  // the first stays
  EXPECT_TRUE(registry.IsRegistered(1));
  int a = 2, b = 3, out = 0;
  EXPECT_TRUE(registry.CallFunction(1, &a, &b, &out));
  // The sum 2 + 3 = 5 proves that Sum ran and the refused Fail did not replace it.
  EXPECT_EQ(out, 5);
  // An id without a function gives false, just as a function that itself returns false would.
  EXPECT_FALSE(registry.CallFunction(2, &a, &b, &out));
  EXPECT_TRUE(registry.UnregisterFunction(1));
  EXPECT_FALSE(registry.UnregisterFunction(1));
  EXPECT_FALSE(registry.IsRegistered(1));
  EXPECT_FALSE(registry.CallFunction(1, &a, &b, &out));
}

}  // namespace
}  // namespace nimbus
