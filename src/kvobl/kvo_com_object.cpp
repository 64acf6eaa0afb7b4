/*
 * Keeps one count and one identity pointer per object. Both ways to obtain an interface,
 * _KvoGetInterface and ExternalQueryInterface, ask the virtual __GetInterface first and add a
 * reference only for a non-null answer. _KvoGetInterface also records the identity that the base
 * look-up later returns for IUnknown.
 */
#include "kvobl/kvo_com_object.h"

#include <cstring>

namespace {

// {00000000-0000-0000-C000-000000000046}
const IID kIidIUnknown = {
    0x00000000u, 0x0000u, 0x0000u, {0xC0u, 0x00u, 0x00u, 0x00u, 0x00u, 0x00u, 0x00u, 0x46u}};

bool IsIUnknown(const IID* iid) { return std::memcmp(iid, &kIidIUnknown, sizeof(IID)) == 0; }

}  // namespace

IUnknown* _KvoGetInterface(CKvoComObject* object, const IID* iid) {
  if (object == nullptr || iid == nullptr) return nullptr;
  IUnknown* found = object->__GetInterface(iid);
  if (found == nullptr) return nullptr;
  // Set once, after a successful look-up, so handing out another interface later leaves the
  // IUnknown answer unchanged.
  if (object->identity == nullptr) object->identity = found;
  object->ExternalAddRef();
  return found;
}

CKvoComObject::CKvoComObject() : refCount(0), identity(nullptr) {}

CKvoComObject::~CKvoComObject() = default;

IUnknown* CKvoComObject::__GetInterface(const IID* iid) {
  return IsIUnknown(iid) ? identity : nullptr;
}

void CKvoComObject::OnFinalRelease() { delete this; }

std::uint32_t CKvoComObject::ExternalAddRef() { return ++refCount; }

std::uint32_t CKvoComObject::ExternalRelease() {
  // Copied to a local because OnFinalRelease may delete the object, and refCount with it.
  const std::uint32_t left = --refCount;
  if (left == 0) OnFinalRelease();
  return left;
}

std::uint32_t CKvoComObject::ExternalQueryInterface(const IID* iid, void** out) {
  if (out == nullptr) return static_cast<std::uint32_t>(E_POINTER);
  IUnknown* found = iid != nullptr ? __GetInterface(iid) : nullptr;
  *out = found;
  if (found == nullptr) return static_cast<std::uint32_t>(E_NOINTERFACE);
  ExternalAddRef();
  return static_cast<std::uint32_t>(S_OK);
}
