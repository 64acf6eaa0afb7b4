// Verification of a dictionary file against every rule of the file format, with the figures that
// describe its contents.

#ifndef HANJADB_STORAGE_DICTIONARY_CHECKER_H_
#define HANJADB_STORAGE_DICTIONARY_CHECKER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/result.h"
#include "storage/value_unit.h"

namespace hanjadb {

using ::hanjadb::ValueUnit;

// One finding: the file offset of the field or block concerned and a one-line description.
struct CheckProblem {
  std::uint32_t offset;
  std::string message;
};

struct CheckOptions {
  bool pairs = false;     // also report pairs present in one direction only
  bool lists = false;     // also hand out every key's list (CheckReport::lists)
  bool lockHeld = false;  // CheckFile: the caller holds the file's edit lock already
};

// One key and its list as the reader sees it: the values concatenated, each of the key's length.
struct KeyValues {
  std::u16string key;
  std::u16string values;
};

// Everything a check found. Only `problems` is damage; the rest is information.
struct CheckReport {
  std::vector<CheckProblem> problems;      // damage: empty means sound
  std::vector<CheckProblem> pairProblems;  // with CheckOptions::pairs: one-direction pairs
  std::uint32_t unreferencedBlocks = 0;    // blocks nothing links to (left by failed edits)
  std::uint32_t danglingContinued = 0;     // continued flags with no later group of their key
                                           // (left by failed edits; the reader ignores them)
  std::vector<CheckProblem> notes;         // where the unreferenced blocks and dangling flags are

  std::uint64_t fileSize = 0;               // bytes
  std::uint32_t bucketBlocks = 0;           // reachable bucket blocks
  std::uint32_t recordBlocks = 0;           // reachable record blocks
  std::uint32_t chains = 0;                 // record chains (bucket entries)
  std::uint32_t longestChain = 0;           // record blocks of the longest chain
  std::uint32_t longestBucket = 0;          // bucket blocks of the longest bucket chain
  std::uint64_t keys = 0;                   // distinct keys with a group
  std::uint64_t emptyKeys = 0;              // of those, keys whose list is empty
  std::uint64_t values = 0;                 // values over all lists, as the reader sees them
  std::uint64_t usedUnits = 0;              // data units in use over all reachable record blocks
  std::vector<std::uint32_t> chainLengths;  // [n]: chains of n record blocks (index 0 unused)
  std::vector<KeyValues> lists;  // with CheckOptions::lists: every key, in the file's chain order

  bool sound() const { return problems.empty(); }

  // Share of the record blocks' usable data units (60 per block) in use: 0 to 1; 0 when the file
  // has no record block.
  double fill() const;
};

// Checks a whole dictionary file. Stateless; reading only.
class CDictionaryChecker {
 public:
  CDictionaryChecker() = delete;

  // Checks the size bytes at data as one dictionary file. data may be null only when size is 0.
  // Never fails: an image that is not a dictionary at all gives problems.
  static CheckReport CheckImage(const std::uint8_t* data, std::size_t size,
                                const CheckOptions& options);

  // Reads the file at path (zero-terminated UTF-16) through the platform's file functions, under
  // its edit lock (so that no writer is halfway through an operation; pages a dead writer left
  // in the journal are put back into the image as the next writer would), and checks it as
  // CheckImage does, storing the result in *report. Writes nothing. Returns kOk; with *report
  // untouched, kBusy when another writer held the lock for more than two seconds, kIoError when
  // the file cannot be opened or read, kRefused for a path that names no file exactly.
  static Result CheckFile(const ValueUnit* path, const CheckOptions& options, CheckReport* report);

  static constexpr int kCheckLockWaitMs = 2000;
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_DICTIONARY_CHECKER_H_
