// The component object: CHanjaDB, which owns the dictionary set, and CHanjaDBInterface, its
// implementation of IHanjaDB (declared for hosts in include/hanjadb/hanjadb.h).
//
// A host holds pointers to an object's interfacePart. Each interface slot forwards to the object:
// QueryInterface, AddRef and Release to the base class's External* operations, slots 3 to 14 to
// the object's own virtual operation of the same name, which carries it out on `dictionaries`.
// Reference counting, interface look-up and the final release (which deletes the object) are
// the base class's, CKvoComObject in KvoBL70.

#ifndef HANJADB_COMPONENT_HANJA_DB_H_
#define HANJADB_COMPONENT_HANJA_DB_H_

#include <cstdint>
#include <string>

#include "dictionary_set/dictionary_set.h"
#include "hanjadb/hanjadb.h"
#include "kvobl/kvo_com_object.h"
#include "storage/value_unit.h"

namespace hanjadb {

static_assert(sizeof(HANJADB_CHAR) == sizeof(ValueUnit), "interface strings are 16-bit units");

// The id of IHanjaDB, {F06E977D-56D6-47F8-AF1B-9527F8EF2AD8}: the library's one copy.
extern const IID kHanjaDBInterfaceId;

// Whether the 16 bytes at iid equal kHanjaDBInterfaceId. False for a null iid.
bool IsHanjaDBInterfaceId(const IID* iid);

// The id of IHanjaConvert, {D286890E-BC92-4BCC-8B22-37AEA4539295}, and its test.
extern const IID kHanjaConvertInterfaceId;
bool IsHanjaConvertInterfaceId(const IID* iid);

class CHanjaDB;

// IHanjaConvert, embedded in its CHanjaDB beside the IHanjaDB part. QueryInterface, AddRef and
// Release go to owner's External* operations like IHanjaDB's; Convert to owner->ConvertText.
class CHanjaConvertInterface : public IHanjaConvert {
 public:
  explicit CHanjaConvertInterface(CHanjaDB* owner) : owner(owner) {}
  CHanjaConvertInterface(const CHanjaConvertInterface&) = delete;
  CHanjaConvertInterface& operator=(const CHanjaConvertInterface&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  int STDMETHODCALLTYPE Convert(const HANJADB_CHAR* text, int length, int mode,
                                HANJADB_CHAR** out) override;

  CHanjaDB* const owner;
};

// IHanjaDB, embedded in its CHanjaDB. Every method forwards to owner and returns its result.
class CHanjaDBInterface : public IHanjaDB {
 public:
  explicit CHanjaDBInterface(CHanjaDB* owner) : owner(owner) {}
  CHanjaDBInterface(const CHanjaDBInterface&) = delete;
  CHanjaDBInterface& operator=(const CHanjaDBInterface&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  int STDMETHODCALLTYPE Open(const HANJADB_CHAR* mainPath, const HANJADB_CHAR* userPath) override;
  int STDMETHODCALLTYPE Close() override;
  int STDMETHODCALLTYPE AddWord(const HANJADB_CHAR* word, const HANJADB_CHAR* counterpart) override;
  int STDMETHODCALLTYPE DeleteWord(const HANJADB_CHAR* word,
                                   const HANJADB_CHAR* counterpart) override;
  int STDMETHODCALLTYPE SetCandidateOrder(const HANJADB_CHAR* word, const HANJADB_CHAR* values,
                                          int length) override;
  int STDMETHODCALLTYPE GetCandidates(const HANJADB_CHAR* key, HANJADB_CHAR** out) override;
  int STDMETHODCALLTYPE GetCandidatesEx(const HANJADB_CHAR* key, const unsigned short* selector,
                                        HANJADB_CHAR** out) override;
  int STDMETHODCALLTYPE AddWordAt(const HANJADB_CHAR* word, const HANJADB_CHAR* counterpart,
                                  int position) override;
  int STDMETHODCALLTYPE CreateUserDictionary(const HANJADB_CHAR* path) override;
  int STDMETHODCALLTYPE IsRegistered(const HANJADB_CHAR* word, const HANJADB_CHAR* counterpart,
                                     int userOnly) override;
  int STDMETHODCALLTYPE OpenUserDictionary(const HANJADB_CHAR* path) override;
  int STDMETHODCALLTYPE CloseUserDictionary() override;

  CHanjaDB* const owner;  // the object that contains this part; never changes
};

// One component object. Created with new and handed out through _KvoGetInterface (see
// CreateMavidModule); from then on destroyed only by the base class at the last Release.
//
// Virtual table: __GetInterface, the destructor, OnFinalRelease (the base class's), then the
// twelve operations below in the order of IHanjaDB's slots 3 to 14. Their contracts are those of
// the IHanjaDB slots of the same names (include/hanjadb/hanjadb.h).
class CHanjaDB : public CKvoComObject {
 public:
  // Both dictionaries closed.
  CHanjaDB();

  // Closes the user dictionary, then the main dictionary, each if still open (writing the
  // user dictionary's bucket table back), as Close does.
  ~CHanjaDB() override;

  virtual int STDMETHODCALLTYPE Open(const ValueUnit* mainPath, const ValueUnit* userPath);
  virtual int STDMETHODCALLTYPE Close();  // always 0
  virtual int STDMETHODCALLTYPE AddWord(const ValueUnit* word, const ValueUnit* counterpart);
  virtual int STDMETHODCALLTYPE DeleteWord(const ValueUnit* word, const ValueUnit* counterpart);
  virtual int STDMETHODCALLTYPE SetCandidateOrder(const ValueUnit* word, const ValueUnit* values,
                                                  int length);
  // 0 with *out untouched when there is no list or out is null.
  virtual int STDMETHODCALLTYPE GetCandidates(const ValueUnit* key, ValueUnit** out);
  // As GetCandidates with *selector passed on; 0 for a null selector.
  virtual int STDMETHODCALLTYPE GetCandidatesEx(const ValueUnit* key, const std::uint16_t* selector,
                                                ValueUnit** out);
  virtual int STDMETHODCALLTYPE AddWordAt(const ValueUnit* word, const ValueUnit* counterpart,
                                          int position);
  virtual int STDMETHODCALLTYPE CreateUserDictionary(const ValueUnit* path);
  virtual int STDMETHODCALLTYPE IsRegistered(const ValueUnit* word, const ValueUnit* counterpart,
                                             int userOnly);
  virtual int STDMETHODCALLTYPE OpenUserDictionary(const ValueUnit* path);
  virtual int STDMETHODCALLTYPE CloseUserDictionary();  // always 0

  // IHanjaConvert::Convert (include/hanjadb/hanjadb.h): the result goes into convertResult.
  // Not virtual: the object's table keeps the slots above.
  int ConvertText(const ValueUnit* text, int length, int mode, ValueUnit** out);

  CDictionarySet dictionaries;      // the main and the user dictionary
  CHanjaDBInterface interfacePart;  // IHanjaDB; its address is what the host holds
  CHanjaConvertInterface convertPart;  // IHanjaConvert
  std::u16string convertResult;        // the text the last Convert handed out

 protected:
  // The id of IHanjaDB gives interfacePart, that of IHanjaConvert convertPart; every other id
  // the base class's answer (IUnknown: the object's identity, which is interfacePart). Counts no
  // reference.
  IUnknown* __GetInterface(const IID* iid) override;
};

}  // namespace hanjadb

#endif  // HANJADB_COMPONENT_HANJA_DB_H_
