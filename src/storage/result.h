// Why a dictionary operation ended as it did.

#ifndef HANJADB_STORAGE_RESULT_H_
#define HANJADB_STORAGE_RESULT_H_

namespace hanjadb {

// The outcome of one operation inside the library. The component's interface speaks only 1 and
// 0; it maps kOk to 1 and every other value to 0 at its edge.
enum class Result {
  kOk,       // done; for a query: the key was found with values
  kAbsent,   // the key has no group (or the dictionary is closed)
  kEmpty,    // the key has a group that holds no values
  kClosed,   // the dictionary (or file) is not open
  kRefused,  // the arguments or the present lists do not allow the operation; nothing written
  kBusy,     // another writer held the file's lock for too long
  kIoError,  // a read or write failed, or a chain could not be read to the end needed
  kDamaged,  // the file's structure is not sound where the operation needed it
};

// The interface's answer for r: 1 for kOk, 0 for any reason of failure.
inline int AnswerOf(Result r) { return r == Result::kOk ? 1 : 0; }

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_RESULT_H_
