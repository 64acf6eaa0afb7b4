// The builder of main dictionaries from word lists of any size: the pairs pass through a scratch
// file in partitions of hash values, and each batch of partitions is laid out and written on its
// own, so that memory stays bounded however long the word lists are.

#ifndef HANJADB_STORAGE_BULK_BUILDER_H_
#define HANJADB_STORAGE_BULK_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/output_file.h"
#include "storage/dictionary_builder.h"
#include "storage/value_unit.h"

namespace hanjadb {

// Makes the very file that CDictionaryBuilder makes from the same pairs given to Add as
// (word, counterpart) in order and then as (counterpart, word) in order, with
// OrderReadingsForWordStart when asked: each key's list holds the counterparts of its own pairs,
// then the words of the pairs that name it as counterpart, each value once.
//
// Phases:
//   1. Add: each pair, in both directions, goes into one of 256 partitions by its key's format
//      hash (held in memory until they pass batchBytes, then appended to a scratch file beside
//      the output, see platform::ScratchFile).
//   2. With the initial sound rule's order: each batch of partitions is read back and the Hanja
//      keys whose every reading breaks the rule give their readings' lists the key (kept as
//      pairs of their own partition).
//   3. Write: each batch of partitions (consecutive ones, of at most batchBytes of pairs, or one
//      larger partition) is read back, its lists made, its chains laid out in hash order
//      (CFileLayout) and appended to the output; the bucket blocks go in at the end, in front.
//
// Memory: the pairs of one batch with about three times their size in lists and indexes, plus
// the partitions' buffers in phase 1 (batchBytes together); scratch space: about twice the pairs'
// UTF-16 text (the word lists' size in Hangul and Hanja), only when they pass batchBytes.
// Not thread-safe.
class CBulkBuilder {
 public:
  static constexpr std::size_t kBatchBytes = std::size_t{64} << 20;

  // Where the written file goes: appended from its record blocks on, the head written last.
  class Output {
   public:
    virtual ~Output() = default;
    // Appends size bytes at the file's end. False on failure.
    virtual bool Append(const std::uint8_t* data, std::size_t size) = 0;
    // Writes size bytes at offset, over bytes appended before. False on failure.
    virtual bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) = 0;
  };

  // Scratch files, when needed, go into the folder of scratchBeside (the output's path).
  explicit CBulkBuilder(std::u16string scratchBeside, std::size_t batchBytes = kBatchBytes);
  CBulkBuilder(const CBulkBuilder&) = delete;
  CBulkBuilder& operator=(const CBulkBuilder&) = delete;
  ~CBulkBuilder();

  // The next pair of the word lists. False, keeping nothing, when the format cannot store it
  // (CDictionaryBuilder::Storable) or the scratch file failed (error()).
  bool Add(std::u16string_view word, std::u16string_view counterpart);

  // What Write made.
  struct Figures {
    std::size_t keys = 0;
    std::size_t values = 0;
    std::uint64_t bytes = 0;                   // the file's length
    CDictionaryBuilder::ReadingOrder reading;  // with wordStartOrder
  };

  // Phases 2 and 3: writes the whole file to out, with the readings of Hanja keys in the
  // initial sound rule's order when wordStartOrder (as OrderReadingsForWordStart). progress (may
  // be empty) is called now and then with the share done, 0 to 1. False, with error() set, when
  // the scratch file or out failed, or the file would be longer than a dictionary may be. Once.
  bool Write(Output& out, bool wordStartOrder, Figures* figures,
             const std::function<void(double)>& progress = {});

  // Why Add or Write failed.
  const std::string& error() const { return error_; }

 private:
  class Batch;
  static constexpr int kPartitions = 256;

  // A partition's pairs: pieces in the scratch file, then what is still in memory.
  struct Partition {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;  // offset, bytes
    std::vector<std::uint8_t> held;
    std::uint64_t bytes = 0;  // both together
  };

  static int PartitionOf(std::uint32_t hash);
  static std::uint32_t FirstHash(std::size_t partition);  // the partition's smallest hash

  // Appends one pair record to partitions[p]; spills every partition when they hold too much.
  bool Put(std::vector<Partition>& partitions, std::uint32_t hash, std::u16string_view key,
           std::u16string_view value, int kind, std::uint32_t sequence);

  // Appends every partition's held bytes to the scratch file.
  bool Spill(std::vector<Partition>& partitions);

  // The pair records of partitions [from, to), and with additions the rule's readings too,
  // read back into *bytes.
  bool Read(std::size_t from, std::size_t to, bool additions, std::vector<std::uint8_t>* bytes);

  // Phase 2: the rule's readings for the Hanja keys of every batch, into additions_.
  bool AddRuleReadings(const std::function<void(double)>& progress);

  // The batches of phase 3: the partitions where each batch starts, and kPartitions at the end.
  std::vector<std::size_t> Batches() const;

  std::u16string scratchBeside_;
  std::size_t batchBytes_;
  std::unique_ptr<platform::ScratchFile> scratch_;
  std::vector<Partition> pairs_;      // both directions of every pair
  std::vector<Partition> additions_;  // the rule's readings (phase 2)
  std::size_t held_ = 0;              // bytes held in memory over all partitions
  std::uint32_t sequence_ = 0;        // pairs added
  std::vector<bool> chains_;          // hash values that have a key
  std::string error_;
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_BULK_BUILDER_H_
