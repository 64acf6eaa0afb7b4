#include "platform/file_api.h"

namespace hanjadb::platform {

namespace {
FileApi* installed = nullptr;  // set by tests; null means the system's own
}  // namespace

FileApi& GetFileApi() { return installed != nullptr ? *installed : SystemFileApi(); }

bool SyncFolderOf(const char* narrowPath) { return GetFileApi().SyncFolderOf(narrowPath); }

FileApi* SetFileApiForTesting(FileApi* api) {
  FileApi* previous = installed;
  installed = api;
  return previous;
}

}  // namespace hanjadb::platform
