#include "subject.h"

#include <dlfcn.h>
#include <utf8.h>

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

class SetSubject : public Subject {
 public:
  int Open(const ValueUnit* mainPath, const ValueUnit* userPath) override {
    return AnswerOf(set_.Open(mainPath, userPath));
  }
  void Close() override { set_.CloseAll(); }
  int GetCandidates(const ValueUnit* key, ValueUnit** out) override {
    ValueUnit* list = set_.GetCandidates(key, 0);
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

class ImageSetSubject final : public SetSubject {
 public:
  explicit ImageSetSubject(std::vector<std::uint8_t> image) : image_(std::move(image)) {}
  ~ImageSetSubject() override { set_.CloseAll(); }

  int Open(const ValueUnit* /*mainPath*/, const ValueUnit* userPath) override {
    set_.CloseAll();
    Result r = set_.main.OpenImage(image_.data(), static_cast<std::uint32_t>(image_.size()));
    if (r != Result::kOk) return AnswerOf(r);
    if (userPath != nullptr && set_.user.Open(userPath, 1) != Result::kOk) {
      set_.user.CreateIfAbsent(userPath);
    }
    return 1;
  }

 private:
  std::vector<std::uint8_t> image_;  // outlives the set's use of it (closed first)
};

}  // namespace

std::unique_ptr<Subject> CreateInterfaceSubject(const std::string& libraryPath) {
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

std::unique_ptr<Subject> CreateImageSetSubject(std::vector<std::uint8_t> image) {
  return std::make_unique<ImageSetSubject>(std::move(image));
}

std::u16string WidePath(const std::string& path) {
  std::u16string wide;
  utf8::utf8to16(path.begin(), path.end(), std::back_inserter(wide));
  return wide;
}

}  // namespace hanjadb::bench
