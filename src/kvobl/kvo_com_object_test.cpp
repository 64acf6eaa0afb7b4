/*
 * Tests reference counting, interface look-up and identity with a small object that has two
 * interface parts. Calls on a part go to its owner's External methods, so both parts share one
 * count and one identity. A Log outside the object records final releases and destructions, and
 * each test gives back its references until the object deletes itself.
 */
#include "kvobl/kvo_com_object.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

const IID kIidFirst = {0x11111111u, 0x2222u, 0x3333u, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from kIidFirst in the last byte alone, so a comparison that stops early would confuse
// the two.
const IID kIidSecond = {0x11111111u, 0x2222u, 0x3333u, {1, 2, 3, 4, 5, 6, 7, 9}};
const IID kIidUnknown = {0u, 0u, 0u, {0xC0u, 0, 0, 0, 0, 0, 0, 0x46u}};
// Differs from the id of IUnknown only in its first field, so the base class must compare the
// whole id to reject it.
const IID kIidOther = {0x00000001u, 0u, 0u, {0xC0u, 0, 0, 0, 0, 0, 0, 0x46u}};

bool SameId(const IID* a, const IID& b) { return std::memcmp(a, &b, sizeof(IID)) == 0; }

struct Log {
  int finalReleases = 0;
  int destructions = 0;
};

class TestObject;

// One interface part, forwarding IUnknown to its object as every part of a real object does.
class TestPart : public IUnknown {
 public:
  explicit TestPart(TestObject* owner) : owner(owner) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  TestObject* const owner;  // the object containing this part
};

class TestObject : public CKvoComObject {
 public:
  explicit TestObject(Log* log) : log(log) {}
  ~TestObject() override { ++log->destructions; }

  // Counts before calling the base, which deletes this object; log must not be read after that.
  void OnFinalRelease() override {
    ++log->finalReleases;
    CKvoComObject::OnFinalRelease();
  }

  TestPart first{this};
  TestPart second{this};

 protected:
  IUnknown* __GetInterface(const IID* iid) override {
    if (SameId(iid, kIidFirst)) return &first;
    if (SameId(iid, kIidSecond)) return &second;
    // Passing the rest on lets the base answer IUnknown with the identity; returning null here
    // would break that query.
    return CKvoComObject::__GetInterface(iid);
  }

 private:
  Log* const log;
};

HRESULT STDMETHODCALLTYPE TestPart::QueryInterface(REFIID riid, void** ppvObject) {
  return static_cast<HRESULT>(owner->ExternalQueryInterface(&riid, ppvObject));
}
ULONG STDMETHODCALLTYPE TestPart::AddRef() { return owner->ExternalAddRef(); }
ULONG STDMETHODCALLTYPE TestPart::Release() { return owner->ExternalRelease(); }

TEST(KvoComObjectTest, FirstReferenceComesFromGetInterfaceAndLastReleaseDeletesOnce) {
  Log log;
  auto* object = new TestObject(&log);
  IUnknown* part = _KvoGetInterface(object, &kIidFirst);
  ASSERT_EQ(part, &object->first);

  EXPECT_EQ(part->AddRef(), 2u);
  EXPECT_EQ(part->Release(), 1u);
  EXPECT_EQ(log.finalReleases, 0);
  EXPECT_EQ(part->Release(), 0u);
  EXPECT_EQ(log.finalReleases, 1);
  EXPECT_EQ(log.destructions, 1);
}

TEST(KvoComObjectTest, GetInterfaceWithoutAnswerAddsNothing) {
  Log log;
  auto* object = new TestObject(&log);
  EXPECT_EQ(_KvoGetInterface(object, &kIidOther), nullptr);
  EXPECT_EQ(_KvoGetInterface(object, nullptr), nullptr);
  EXPECT_EQ(_KvoGetInterface(nullptr, &kIidFirst), nullptr);
  // No identity yet: IUnknown is not answered either.
  EXPECT_EQ(_KvoGetInterface(object, &kIidUnknown), nullptr);

  // Still no reference: the first one counts 1.
  EXPECT_EQ(object->ExternalAddRef(), 1u);
  // Going from 1 to 0 deletes the object, which the failed hand-outs had left with the test.
  EXPECT_EQ(object->ExternalRelease(), 0u);
  EXPECT_EQ(log.destructions, 1);
}

TEST(KvoComObjectTest, QueryInterface) {
  Log log;
  auto* object = new TestObject(&log);
  IUnknown* first = _KvoGetInterface(object, &kIidFirst);
  ASSERT_NE(first, nullptr);

  struct Case {
    const char* name;
    const IID* iid;
    IUnknown* asked;  // the part the query goes through
    HRESULT result;
    IUnknown* expected;  // *out afterwards
  };
  const Case cases[] = {
      {"own id", &kIidFirst, first, S_OK, &object->first},
      {"other part", &kIidSecond, first, S_OK, &object->second},
      {"IUnknown is the identity", &kIidUnknown, first, S_OK, &object->first},
      {"IUnknown through another part", &kIidUnknown, &object->second, S_OK, &object->first},
      {"unknown id", &kIidOther, first, E_NOINTERFACE, nullptr},
  };
  // Starts with the reference from _KvoGetInterface; the four S_OK cases raise it to 5 and the
  // unknown id leaves it there.
  std::uint32_t references = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A non-null start value shows that a failed query really writes null.
    void* out = &log;  // anything but the answer
    EXPECT_EQ(c.asked->QueryInterface(*c.iid, &out), c.result);
    EXPECT_EQ(out, c.expected);
    if (c.result == S_OK) ++references;
    // A successful query added exactly one reference, a failed one none.
    EXPECT_EQ(first->AddRef(), references + 1);
    EXPECT_EQ(first->Release(), references);
  }
  // Neither this call nor the one with a null id adds a reference, so references is still 5 at the
  // loop below.
  EXPECT_EQ(object->ExternalQueryInterface(&kIidFirst, nullptr),
            static_cast<std::uint32_t>(E_POINTER));
  void* out = &log;
  EXPECT_EQ(object->ExternalQueryInterface(nullptr, &out),
            static_cast<std::uint32_t>(E_NOINTERFACE));
  EXPECT_EQ(out, nullptr);

  // Counts from 5 down to 1, all through first, although one reference was obtained as second: the
  // parts share the count.
  while (references > 1) {
    EXPECT_EQ(first->Release(), --references);
  }
  EXPECT_EQ(log.finalReleases, 0);
  EXPECT_EQ(first->Release(), 0u);
  EXPECT_EQ(log.finalReleases, 1);
}

TEST(KvoComObjectTest, IdentityIsTheFirstInterfaceHandedOut) {
  Log log;
  auto* object = new TestObject(&log);
  IUnknown* second = _KvoGetInterface(object, &kIidSecond);
  ASSERT_EQ(second, &object->second);
  IUnknown* first = _KvoGetInterface(object, &kIidFirst);
  ASSERT_EQ(first, &object->first);

  void* identity = nullptr;
  ASSERT_EQ(first->QueryInterface(kIidUnknown, &identity), S_OK);
  EXPECT_EQ(identity, second);
  // Three references are out: second, first and identity. The last is the same pointer as second,
  // so second is released twice, giving 2, 1, 0.
  EXPECT_EQ(first->Release(), 2u);
  EXPECT_EQ(second->Release(), 1u);
  EXPECT_EQ(second->Release(), 0u);
  EXPECT_EQ(log.destructions, 1);
}

}  // namespace
