/*
 * Carries calls from a host's interface pointers to the one object behind them. The two embedded
 * parts recast the host's strings to the core's unit type and forward to their owner. The owner
 * runs dictionary operations on its dictionary set and turns most outcomes into the int that the
 * host sees. Text conversion takes a separate path: a short-lived converter reads through the same
 * set, and its output is kept in the object so that the host can read it after the call.
 */
#include "component/hanja_db.h"

#include <cstring>

#include "conversion/converter.h"

namespace hanjadb {

const IID kHanjaDBInterfaceId = HANJADB_IID_IHANJADB_INIT;

// Compares all 16 bytes of the id. The null test must come first, because memcmp may not be given
// a null pointer.
bool IsHanjaDBInterfaceId(const IID* iid) {
  return iid != nullptr && std::memcmp(iid, &kHanjaDBInterfaceId, sizeof(IID)) == 0;
}

const IID kHanjaConvertInterfaceId = HANJADB_IID_IHANJACONVERT_INIT;

bool IsHanjaConvertInterfaceId(const IID* iid) {
  return iid != nullptr && std::memcmp(iid, &kHanjaConvertInterfaceId, sizeof(IID)) == 0;
}

namespace {

// Interface strings are the core's value units under another name (WCHAR on Windows).
const ValueUnit* Units(const HANJADB_CHAR* s) { return reinterpret_cast<const ValueUnit*>(s); }
// Recasts the address of the host's own pointer variable, so what the core stores through it lands
// directly in the host's variable.
ValueUnit** Units(HANJADB_CHAR** out) { return reinterpret_cast<ValueUnit**>(out); }

}  // namespace

// CHanjaDBInterface: every slot hands its arguments to owner unchanged.

HRESULT STDMETHODCALLTYPE CHanjaDBInterface::QueryInterface(REFIID riid, void** ppvObject) {
  // Going through the owner makes both parts answer alike: from either one a host can reach the
  // other. REFIID is a reference, hence the address taken for the base class.
  return static_cast<HRESULT>(owner->ExternalQueryInterface(&riid, ppvObject));
}

ULONG STDMETHODCALLTYPE CHanjaDBInterface::AddRef() { return owner->ExternalAddRef(); }

// The count belongs to the whole object, not to this part. The last release deletes the owner and
// this embedded part with it, so nothing here may touch a member after the call.
ULONG STDMETHODCALLTYPE CHanjaDBInterface::Release() { return owner->ExternalRelease(); }

int STDMETHODCALLTYPE CHanjaDBInterface::Open(const HANJADB_CHAR* mainPath,
                                              const HANJADB_CHAR* userPath) {
  return owner->Open(Units(mainPath), Units(userPath));
}

int STDMETHODCALLTYPE CHanjaDBInterface::Close() { return owner->Close(); }

int STDMETHODCALLTYPE CHanjaDBInterface::AddWord(const HANJADB_CHAR* word,
                                                 const HANJADB_CHAR* counterpart) {
  return owner->AddWord(Units(word), Units(counterpart));
}

int STDMETHODCALLTYPE CHanjaDBInterface::DeleteWord(const HANJADB_CHAR* word,
                                                    const HANJADB_CHAR* counterpart) {
  return owner->DeleteWord(Units(word), Units(counterpart));
}

int STDMETHODCALLTYPE CHanjaDBInterface::SetCandidateOrder(const HANJADB_CHAR* word,
                                                           const HANJADB_CHAR* values, int length) {
  return owner->SetCandidateOrder(Units(word), Units(values), length);
}

int STDMETHODCALLTYPE CHanjaDBInterface::GetCandidates(const HANJADB_CHAR* key,
                                                       HANJADB_CHAR** out) {
  return owner->GetCandidates(Units(key), Units(out));
}

int STDMETHODCALLTYPE CHanjaDBInterface::GetCandidatesEx(const HANJADB_CHAR* key,
                                                         const unsigned short* selector,
                                                         HANJADB_CHAR** out) {
  return owner->GetCandidatesEx(Units(key), selector, Units(out));
}

int STDMETHODCALLTYPE CHanjaDBInterface::AddWordAt(const HANJADB_CHAR* word,
                                                   const HANJADB_CHAR* counterpart, int position) {
  return owner->AddWordAt(Units(word), Units(counterpart), position);
}

int STDMETHODCALLTYPE CHanjaDBInterface::CreateUserDictionary(const HANJADB_CHAR* path) {
  return owner->CreateUserDictionary(Units(path));
}

int STDMETHODCALLTYPE CHanjaDBInterface::IsRegistered(const HANJADB_CHAR* word,
                                                      const HANJADB_CHAR* counterpart,
                                                      int userOnly) {
  return owner->IsRegistered(Units(word), Units(counterpart), userOnly);
}

int STDMETHODCALLTYPE CHanjaDBInterface::OpenUserDictionary(const HANJADB_CHAR* path) {
  return owner->OpenUserDictionary(Units(path));
}

int STDMETHODCALLTYPE CHanjaDBInterface::CloseUserDictionary() {
  return owner->CloseUserDictionary();
}

// CHanjaConvertInterface

HRESULT STDMETHODCALLTYPE CHanjaConvertInterface::QueryInterface(REFIID riid, void** ppvObject) {
  return static_cast<HRESULT>(owner->ExternalQueryInterface(&riid, ppvObject));
}

ULONG STDMETHODCALLTYPE CHanjaConvertInterface::AddRef() { return owner->ExternalAddRef(); }

ULONG STDMETHODCALLTYPE CHanjaConvertInterface::Release() { return owner->ExternalRelease(); }

int STDMETHODCALLTYPE CHanjaConvertInterface::Convert(const HANJADB_CHAR* text, int length,
                                                      int mode, HANJADB_CHAR** out) {
  return owner->ConvertText(Units(text), length, mode, Units(out));
}

// CHanjaDB

CHanjaDB::CHanjaDB() : interfacePart(this), convertPart(this) {}

CHanjaDB::~CHanjaDB() { dictionaries.CloseAll(); }

// Each part has its own virtual table, so the address returned must be that of the part matching
// the id: CreateMavidModule casts the answer straight back to IHanjaDB. A null iid matches neither
// test and goes on to the base class.
IUnknown* CHanjaDB::__GetInterface(const IID* iid) {
  if (IsHanjaDBInterfaceId(iid)) return &interfacePart;
  if (IsHanjaConvertInterfaceId(iid)) return &convertPart;
  return CKvoComObject::__GetInterface(iid);
}

int CHanjaDB::ConvertText(const ValueUnit* text, int length, int mode, ValueUnit** out) {
  // The mode is checked before its cast to ConvertMode because the converter's switch has no
  // default: another value would drop the converted runs from the output. Length -1 is the one
  // negative value accepted.
  if (text == nullptr || out == nullptr || length < -1 || mode < 0 || mode > 2) return -1;
  // With -1 the text ends at its first zero unit; with an explicit length, zero units inside it
  // are ordinary text. Length 0 gives an empty result and the answer 0, with *out still set.
  std::u16string_view input =
      length == -1 ? std::u16string_view(text) : std::u16string_view(text, length);
  // Built in a local because text may point into convertResult, when a host passes back what it
  // got from the last call. Writing there directly would overwrite the input while it is being
  // read.
  std::u16string result;
  CConverter converter(&dictionaries, static_cast<ConvertMode>(mode));
  converter.Convert(input, &result);
  // The length is returned as an int, so a longer result is refused before the swap, leaving the
  // previous result and *out as they were.
  if (result.size() > static_cast<std::size_t>(INT32_MAX)) return -1;
  // From here on the pointer handed out by the previous call is no longer valid; a host that needs
  // the older text must have copied it.
  convertResult.swap(result);
  *out = convertResult.data();
  // Counts 16-bit units without the terminating zero: 대한민국(大韓民國) answers 10, four for each word
  // and two for the brackets.
  return static_cast<int>(convertResult.size());
}

int STDMETHODCALLTYPE CHanjaDB::Open(const ValueUnit* mainPath, const ValueUnit* userPath) {
  dictionaries.options = EnvironmentOpenOptions();  // as the environment stands now
  return AnswerOf(dictionaries.Open(mainPath, userPath));
}

int STDMETHODCALLTYPE CHanjaDB::Close() {
  dictionaries.CloseAll();
  return 0;
}

int STDMETHODCALLTYPE CHanjaDB::AddWord(const ValueUnit* word, const ValueUnit* counterpart) {
  return AnswerOf(dictionaries.AddWord(word, counterpart));
}

int STDMETHODCALLTYPE CHanjaDB::DeleteWord(const ValueUnit* word, const ValueUnit* counterpart) {
  return AnswerOf(dictionaries.DeleteWord(word, counterpart));
}

int STDMETHODCALLTYPE CHanjaDB::SetCandidateOrder(const ValueUnit* word, const ValueUnit* values,
                                                  int length) {
  return AnswerOf(dictionaries.SetCandidateOrder(word, values, length));
}

// Here 0 means that no list was found, unlike Close, where 0 is the only answer. The set's pointer
// is passed on as it is, with no copy made.
int STDMETHODCALLTYPE CHanjaDB::GetCandidates(const ValueUnit* key, ValueUnit** out) {
  if (out == nullptr) return 0;
  ValueUnit* list = dictionaries.GetCandidates(key, 0);
  if (list == nullptr) return 0;
  *out = list;
  return 1;
}

int STDMETHODCALLTYPE CHanjaDB::GetCandidatesEx(const ValueUnit* key, const std::uint16_t* selector,
                                                ValueUnit** out) {
  if (selector == nullptr || out == nullptr) return 0;
  // A selector that points to 0 makes the same look-up as GetCandidates.
  ValueUnit* list = dictionaries.GetCandidates(key, *selector);
  if (list == nullptr) return 0;
  *out = list;
  return 1;
}

int STDMETHODCALLTYPE CHanjaDB::AddWordAt(const ValueUnit* word, const ValueUnit* counterpart,
                                          int position) {
  return AnswerOf(dictionaries.AddWordAt(word, counterpart, position));
}

int STDMETHODCALLTYPE CHanjaDB::CreateUserDictionary(const ValueUnit* path) {
  dictionaries.options = EnvironmentOpenOptions();  // as the environment stands now
  return AnswerOf(dictionaries.CreateUserDictionary(path));
}

int STDMETHODCALLTYPE CHanjaDB::IsRegistered(const ValueUnit* word, const ValueUnit* counterpart,
                                             int userOnly) {
  return dictionaries.IsRegistered(word, counterpart, userOnly);
}

int STDMETHODCALLTYPE CHanjaDB::OpenUserDictionary(const ValueUnit* path) {
  dictionaries.options = EnvironmentOpenOptions();  // as the environment stands now
  return AnswerOf(dictionaries.OpenUserDictionary(path));
}

int STDMETHODCALLTYPE CHanjaDB::CloseUserDictionary() {
  dictionaries.CloseUserDictionary();
  return 0;
}

}  // namespace hanjadb
