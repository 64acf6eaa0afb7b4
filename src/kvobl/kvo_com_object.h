// KvoBL70, the base COM library: reference counting, interface look-up and final release for
// objects that implement COM interfaces. Shipped as its own shared library (KvoBL70.dll,
// libKvoBL70.so).
//
// How an object works with it:
//   - A class derives from CKvoComObject and overrides __GetInterface to answer its interface
//     ids with the addresses of its interface parts. Every interface part forwards
//     QueryInterface, AddRef and Release to ExternalQueryInterface, ExternalAddRef and
//     ExternalRelease of its object.
//   - The creator allocates the object with new and hands it out with _KvoGetInterface, which
//     gives the first reference. From then on the references alone decide the object's life:
//     the last ExternalRelease calls OnFinalRelease, which deletes the object.
//
// The id of IUnknown. The base class answers it with the object's identity: the interface that
// _KvoGetInterface first handed out for the object. So every query for IUnknown, through any
// interface part, yields that one pointer, as COM requires. An object that was never handed out
// by _KvoGetInterface has no identity, and its queries for IUnknown fail.
//
// Apartment model: one thread uses an object at a time; the count is a plain integer.

#ifndef HANJADB_KVOBL_KVO_COM_OBJECT_H_
#define HANJADB_KVOBL_KVO_COM_OBJECT_H_

#include <cstdint>

#include "hanjadb/com_types.h"

#if defined(_WIN32)
#if defined(KVOBL70_BUILDING)
#define KVOBL70_API __declspec(dllexport)
#else
#define KVOBL70_API __declspec(dllimport)
#endif
#else
#define KVOBL70_API __attribute__((visibility("default")))
#endif

class KVOBL70_API CKvoComObject {
 protected:
  // The interface part that answers iid, or null; counts no reference. This base answers the id
  // of IUnknown with the object's identity (null before _KvoGetInterface handed one out) and
  // every other id with null. Overrides answer their own ids and pass the rest on to this one.
  // Virtual slot 0.
  virtual IUnknown* __GetInterface(const IID* iid);

 public:
  // A new object has no references and no identity.
  CKvoComObject();
  CKvoComObject(const CKvoComObject&) = delete;
  CKvoComObject& operator=(const CKvoComObject&) = delete;

  // Virtual slot 1 (GCC's ABI gives it two table entries: the complete-object and the deleting
  // destructor).
  virtual ~CKvoComObject();

  // Called by ExternalRelease when the last reference is given back: deletes the object through
  // its virtual destructor. Requires an object allocated with new. Virtual slot 2 (3 with GCC).
  virtual void OnFinalRelease();

  // Adds a reference; returns the new count.
  std::uint32_t ExternalAddRef();

  // Gives a reference back; returns the new count. At 0 calls OnFinalRelease, after which the
  // object must not be touched. Requires a reference to give back.
  std::uint32_t ExternalRelease();

  // Looks iid up through __GetInterface. Found: *out = the interface, one reference added, S_OK.
  // Not found (or a null iid): *out = null, E_NOINTERFACE. A null out gives E_POINTER.
  std::uint32_t ExternalQueryInterface(const IID* iid, void** out);

 private:
  friend IUnknown* _KvoGetInterface(CKvoComObject* object, const IID* iid);

  std::uint32_t refCount;  // references held by the object's users
  IUnknown* identity;      // first interface handed out by _KvoGetInterface, or null
};

// Returns the interface that object's __GetInterface gives for iid, with one reference added (for
// a new object: its first reference, which its receiver gives back with Release). The first
// interface handed out for an object becomes its identity (its answer to the id of IUnknown).
// Returns null, and changes nothing, when object or iid is null or the object has no such
// interface; a new object then still belongs to the caller.
KVOBL70_API IUnknown* _KvoGetInterface(CKvoComObject* object, const IID* iid);

#endif  // HANJADB_KVOBL_KVO_COM_OBJECT_H_
