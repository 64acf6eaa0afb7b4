/*
 * Puts different ways of reaching a dictionary behind one Subject interface, so the same calls can
 * drive each. One goes through the IHanjaDB interface of a library loaded at run time, one calls a
 * CDictionarySet linked into the program, and one is that set with its main dictionary read from
 * memory instead of a path. The factories at the end choose between them; the interface one
 * returns null after printing why it failed. Whichever is made, Open comes before look-ups and
 * edits.
 */
#include "subject.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <utf8.h>

#include <cstring>
#include <iostream>
#include <iterator>

#include "dictionary_set/dictionary_set.h"
#include "hanjadb/hanjadb.h"

namespace hanjadb::bench {

namespace {

class InterfaceSubject final : public Subject {
 public:
  explicit InterfaceSubject(IHanjaDB* db) : db_(db) {}
  ~InterfaceSubject() override {
    db_->Close();
    db_->Release();
  }

  int Open(const ValueUnit* mainPath, const ValueUnit* userPath) override {
    return db_->Open(mainPath, userPath);
  }
  void Close() override { db_->Close(); }
  int GetCandidates(const ValueUnit* key, ValueUnit** out) override {
    return db_->GetCandidates(key, out);
  }
  int AddWord(const ValueUnit* word, const ValueUnit* counterpart) override {
    return db_->AddWord(word, counterpart);
  }
  int DeleteWord(const ValueUnit* word, const ValueUnit* counterpart) override {
    return db_->DeleteWord(word, counterpart);
  }
  int SetCandidateOrder(const ValueUnit* word, const ValueUnit* values, int length) override {
    return db_->SetCandidateOrder(word, values, length);
  }

 private:
  IHanjaDB* db_;  // one reference, given back on destruction
};

// Calls the set directly, with no library boundary between, and turns its Result values into the
// interface's int answers through AnswerOf.
class SetSubject : public Subject {
 public:
  int Open(const ValueUnit* mainPath, const ValueUnit* userPath) override {
    set_.options = EnvironmentOpenOptions();  // HANJADB_MMAP and HANJADB_SYNC, as hosts read them
    return AnswerOf(set_.Open(mainPath, userPath));
  }
  void Close() override { set_.CloseAll(); }
  int GetCandidates(const ValueUnit* key, ValueUnit** out) override {
    ValueUnit* list = set_.GetCandidates(key, 0);
    // No list gives 0 and leaves *out as the caller had it.
    if (list == nullptr) return 0;
    *out = list;
    return 1;
  }
  int AddWord(const ValueUnit* word, const ValueUnit* counterpart) override {
    return AnswerOf(set_.AddWord(word, counterpart));
  }
  int DeleteWord(const ValueUnit* word, const ValueUnit* counterpart) override {
    return AnswerOf(set_.DeleteWord(word, counterpart));
  }
  int SetCandidateOrder(const ValueUnit* word, const ValueUnit* values, int length) override {
    return AnswerOf(set_.SetCandidateOrder(word, values, length));
  }

 protected:
  CDictionarySet set_;
};

// Only opening and destruction differ from SetSubject; look-ups and edits are inherited. The main
// dictionary reads straight from data_, so that memory must stay in place while the set is open.
class ImageSetSubject final : public SetSubject {
 public:
  ImageSetSubject(std::vector<std::uint8_t> image, bool hugePages) : image_(std::move(image)) {
    data_ = image_.data();
    // From here on, data_ already points at image_, so returning early, also when mmap fails,
    // leaves a usable subject on ordinary memory.
    if (!hugePages) return;
    // Anonymous memory in 2 MiB pages where the kernel gives them (transparent huge pages on
    // request), as the page cache may hold a file.
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    // Rounds up to whole huge pages: a 5 MiB image gives 6 MiB. The mapping takes 2 MiB more, here
    // 8 MiB, because mmap aligns only to the normal page size and moving the start up to a 2 MiB
    // boundary can skip almost that much.
    hugeBytes_ = (image_.size() + kHuge - 1) / kHuge * kHuge;
    void* p = mmap(nullptr, hugeBytes_ + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (p == MAP_FAILED) return;
    huge_ = static_cast<std::uint8_t*>(p);
    auto* aligned = reinterpret_cast<std::uint8_t*>(
        (reinterpret_cast<std::uintptr_t>(huge_) + kHuge - 1) / kHuge * kHuge);
    // Comes before the copy, since the first write to a page is what allocates it. The advice may
    // be refused; the copy then works on normal pages.
    madvise(aligned, hugeBytes_, MADV_HUGEPAGE);
    std::memcpy(aligned, image_.data(), image_.size());
    data_ = aligned;
  }
  // The set is a base class member and is destroyed after image_, so it is closed here, while the
  // bytes it reads still exist.
  ~ImageSetSubject() override {
    set_.CloseAll();
    if (huge_ != nullptr) munmap(huge_, hugeBytes_ + (std::size_t{2} << 20));
  }

  int Open(const ValueUnit* /*mainPath*/, const ValueUnit* userPath) override {
    // A repeated Open starts from a closed set. Unlike SetSubject::Open, this one doesn't take its
    // options from the environment.
    set_.CloseAll();
    Result r = set_.main.OpenImage(data_, static_cast<std::uint32_t>(image_.size()));
    if (r != Result::kOk) return AnswerOf(r);
    if (userPath != nullptr && set_.user.Open(userPath, 1) != Result::kOk) {
      set_.user.CreateIfAbsent(userPath);
    }
    return 1;
  }

 private:
  std::vector<std::uint8_t> image_;  // the file's bytes; outlive the set's use (closed first)
  const std::uint8_t* data_;         // what the main dictionary reads: image_ or its copy
  std::uint8_t* huge_ = nullptr;     // the mapping that holds the copy in huge pages, or null
  std::size_t hugeBytes_ = 0;
};

}  // namespace

std::unique_ptr<Subject> CreateInterfaceSubject(const std::string& libraryPath) {
  // Kept for the life of the process, since the objects handed out run code inside the library.
  // After one successful load, later calls reuse the handle whatever path they pass; a failed load
  // leaves it null, so the next call tries again.
  static void* library = nullptr;
  if (library == nullptr) library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::cerr << "bench: cannot load " << libraryPath << ": " << dlerror() << "\n";
    return nullptr;
  }
  auto create = reinterpret_cast<PFN_CREATEMAVIDMODULE>(dlsym(library, "CreateMavidModule"));
  if (create == nullptr) {
    std::cerr << "bench: " << libraryPath << " has no CreateMavidModule\n";
    return nullptr;
  }
  IHanjaDB* db = create(&IID_IHanjaDB);
  if (db == nullptr) {
    std::cerr << "bench: CreateMavidModule returned null\n";
    return nullptr;
  }
  return std::make_unique<InterfaceSubject>(db);
}

std::unique_ptr<Subject> CreateSetSubject() { return std::make_unique<SetSubject>(); }

std::unique_ptr<Subject> CreateImageSetSubject(std::vector<std::uint8_t> image, bool hugePages) {
  return std::make_unique<ImageSetSubject>(std::move(image), hugePages);
}

std::u16string WidePath(const std::string& path) {
  std::u16string wide;
  // The checked conversion throws on malformed UTF-8, so path must be valid.
  utf8::utf8to16(path.begin(), path.end(), std::back_inserter(wide));
  return wide;
}

}  // namespace hanjadb::bench
