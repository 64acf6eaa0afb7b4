// How a dictionary is opened: what its opener asks of it. The library reads no environment of
// its own: the component, the tool and the input methods' backend fill these in (from
// HANJADB_MMAP and HANJADB_SYNC, see EnvironmentOpenOptions in dictionary_set.h).

#ifndef HANJADB_STORAGE_OPEN_OPTIONS_H_
#define HANJADB_STORAGE_OPEN_OPTIONS_H_

#include <cstdint>

#include "storage/chain_index.h"

namespace hanjadb {

// How much a commit waits for the storage device.
enum class SyncLevel {
  kNone,    // never syncs: every operation is whole across a kill of the process
  kNormal,  // syncs the journal before the in-place writes, the file after them, and the
            // journal's done header before the operation returns: whole across a power loss
            // too, and every operation that returned is kept
};

struct OpenOptions {
  bool views = true;                    // a fixed dictionary may be read through a view
  SyncLevel sync = SyncLevel::kNormal;  // how a writable one's commits wait for the device
  // A look-up that walks more than this many blocks of a record chain has the chain indexed
  // (CChainIndex::SetLongWalk: 0 every chain walked, CChainIndex::kNever none), on both read
  // paths. kAutomatic: 0 for a live dictionary (every block it reads is a system call),
  // CChainIndex::kDefaultLongWalk for a fixed one read block by block, and no index for look-ups
  // in place in a view or image (walking mapped blocks costs less than the index's look-up).
  std::uint32_t chainIndexAfter = CChainIndex::kAutomatic;
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_OPEN_OPTIONS_H_
