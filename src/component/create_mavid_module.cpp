// The library's only export.

#include "component/hanja_db.h"
#include "platform/base_library.h"

#if defined(_WIN32)
#define HANJADB_EXPORTED  // exported by name through KvoMavid.def
#else
#define HANJADB_EXPORTED __attribute__((visibility("default")))
#endif

extern "C" HANJADB_EXPORTED IHanjaDB* STDAPICALLTYPE CreateMavidModule(const IID* iid) {
  // A mismatch creates nothing and leaves the base library alone (on Windows it is not even
  // loaded before the first object is constructed).
  if (!hanjadb::IsHanjaDBInterfaceId(iid)) return nullptr;
  // Constructing the object is the first call into the base library: make sure it is there, or
  // the platform's late binding would raise its exception in the host.
  if (!hanjadb::platform::LoadBaseLibrary()) return nullptr;
  auto* object = new hanjadb::CHanjaDB();
  // The base library counts the host's first reference; its answer for this id is interfacePart.
  return static_cast<IHanjaDB*>(_KvoGetInterface(object, &hanjadb::kHanjaDBInterfaceId));
}
