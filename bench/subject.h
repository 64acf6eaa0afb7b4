// The dictionary pair under measurement, reached either through the component's interface (as a
// host reaches it: the shared library loaded at run time, CreateMavidModule, IHanjaDB) or through
// this program's own copy of CDictionarySet, whose file access a RecordingFileApi can observe.

#ifndef HANJADB_BENCH_SUBJECT_H_
#define HANJADB_BENCH_SUBJECT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/value_unit.h"

namespace hanjadb::bench {

// The operations the benchmark calls, with the interface's results and list lifetimes.
class Subject {
 public:
  Subject() = default;
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;
  virtual ~Subject() = default;

  virtual int Open(const ValueUnit* mainPath, const ValueUnit* userPath) = 0;
  virtual void Close() = 0;
  // Sets *out to the key's list and returns 1, or returns 0.
  virtual int GetCandidates(const ValueUnit* key, ValueUnit** out) = 0;
  virtual int AddWord(const ValueUnit* word, const ValueUnit* counterpart) = 0;
  virtual int DeleteWord(const ValueUnit* word, const ValueUnit* counterpart) = 0;
  virtual int SetCandidateOrder(const ValueUnit* word, const ValueUnit* values, int length) = 0;
};

// The component library at libraryPath, loaded with dlopen (once per process; it stays loaded).
// Returns null, after a message on standard error, when it cannot be loaded or has no factory.
// Each returned subject owns one component object (released, after Close, on destruction).
std::unique_ptr<Subject> CreateInterfaceSubject(const std::string& libraryPath);

// A CDictionarySet of this program, using whatever file layer is installed.
std::unique_ptr<Subject> CreateSetSubject();

// A CDictionarySet of this program whose Open ignores mainPath and opens the main dictionary over
// image (a whole file's bytes, owned by the subject; CDictionary::OpenImage), the user
// dictionary as CDictionarySet::Open does. With hugePages, the main dictionary reads a copy of
// image in anonymous memory that asks for transparent huge pages (fewer TLB misses).
std::unique_ptr<Subject> CreateImageSetSubject(std::vector<std::uint8_t> image, bool hugePages);

// The UTF-16 form of a UTF-8 path, zero-terminated.
std::u16string WidePath(const std::string& path);

}  // namespace hanjadb::bench

#endif  // HANJADB_BENCH_SUBJECT_H_
