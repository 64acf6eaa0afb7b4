/* A host written in C against the public header alone. It loads the component at run time
 * (LoadLibraryW and GetProcAddress on Windows, dlopen and dlsym elsewhere), obtains IHanjaDB
 * through CreateMavidModule and calls every slot through the interface's table, as a host
 * application does.
 *
 *   host_c_test LIBRARY WORKDIR       the interface checks; WORKDIR is made afresh
 *   host_c_test --unload LIBRARY      load, use and unload the library, writing a marker to the
 *                                     debug output before and after (for the debug line check)
 *   host_c_test --exit LIBRARY        load and use the library, then exit without unloading it
 *
 * The exit code of the checks is the number of failed checks. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "hanjadb/hanjadb.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#endif

/* ---- Checks ---- */

static int failures = 0;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      ++failures;                                                              \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
    }                                                                          \
  } while (0)

/* As CHECK, naming the case of a table that failed. */
#define CHECK_CASE(name, cond)                                                            \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      ++failures;                                                                         \
      fprintf(stderr, "%s:%d: [%s] check failed: %s\n", __FILE__, __LINE__, name, #cond); \
    }                                                                                     \
  } while (0)

/* ---- The platform: libraries, directories, the debug output ---- */

#if defined(_WIN32)
typedef HMODULE Library;
#define PATH_SEPARATOR "\\"

static Library OpenLibrary(const char* path) {
  WCHAR wide[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH) == 0) return NULL;
  return LoadLibraryW(wide);
}

static void* FindSymbol(Library library, const char* name) {
  FARPROC proc = GetProcAddress(library, name);
  void* address;
  memcpy(&address, &proc, sizeof address);
  return address;
}

static void CloseLibrary(Library library) { FreeLibrary(library); }

static void MakeDirectory(const char* path) { CreateDirectoryA(path, NULL); }

static void WriteMarker(const char* text) { OutputDebugStringA(text); }

/* Whether the base library is loaded into this process. */
static int BaseLibraryLoaded(void) { return GetModuleHandleW(L"KvoBL70.dll") != NULL; }
#else
typedef void* Library;
#define PATH_SEPARATOR "/"

static Library OpenLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

static void* FindSymbol(Library library, const char* name) { return dlsym(library, name); }

static void CloseLibrary(Library library) { dlclose(library); }

static void MakeDirectory(const char* path) { mkdir(path, 0777); }

/* The library writes its debug line to standard error (when HANJADB_DEBUG_OUTPUT is set). */
static void WriteMarker(const char* text) {
  fputs(text, stderr);
  fflush(stderr);
}
#endif

static PFN_CREATEMAVIDMODULE FindFactory(Library library) {
  void* address = FindSymbol(library, "CreateMavidModule");
  PFN_CREATEMAVIDMODULE create;
  memcpy(&create, &address, sizeof create);
  return create;
}

/* ---- Files ---- */

typedef struct {
  char native[260];        /* for fopen and remove */
  HANJADB_CHAR units[260]; /* for the interface */
} Path;

/* dir/name, in both forms. The test works in ASCII paths only. */
static Path MakePath(const char* dir, const char* name) {
  Path p;
  size_t i;
  snprintf(p.native, sizeof p.native, "%s" PATH_SEPARATOR "%s", dir, name);
  for (i = 0; p.native[i] != 0; ++i) p.units[i] = (HANJADB_CHAR)(unsigned char)p.native[i];
  p.units[i] = 0;
  return p;
}

typedef struct {
  unsigned char* bytes;
  long size; /* -1: the file does not exist */
} FileBytes;

static FileBytes ReadBytes(const Path* path) {
  FileBytes f = {NULL, -1};
  FILE* in = fopen(path->native, "rb");
  if (in == NULL) return f;
  fseek(in, 0, SEEK_END);
  f.size = ftell(in);
  fseek(in, 0, SEEK_SET);
  f.bytes = (unsigned char*)malloc((size_t)f.size + 1);
  if (fread(f.bytes, 1, (size_t)f.size, in) != (size_t)f.size) f.size = -2;
  fclose(in);
  return f;
}

/* Whether the file at path holds exactly the bytes of before (which it frees). */
static int Unchanged(FileBytes before, const Path* path) {
  FileBytes now = ReadBytes(path);
  int same = before.size >= 0 && before.size == now.size &&
             memcmp(before.bytes, now.bytes, (size_t)before.size) == 0;
  free(before.bytes);
  free(now.bytes);
  return same;
}

static int FileExists(const Path* path) {
  FILE* in = fopen(path->native, "rb");
  if (in == NULL) return 0;
  fclose(in);
  return 1;
}

/* ---- Words ---- */

/* Two-unit words. In the main dictionary that the checks build: A = [B] and B = [A] (a pair of
 * single values); C = [D, E], D = [C], E = [C]. F, G, H, I, J and K are in no dictionary. */
#define A u"가나"
#define B u"漢字"
#define C u"하다"
#define D u"多羅"
#define E u"河多"
#define F u"마바"
#define G u"麻婆"
#define H u"夏茶"
#define I u"霞多"
#define J u"사자"
#define K u"獅子"
#define NOWHERE u"없다"

static size_t Units(const HANJADB_CHAR* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

static int SameUnits(const HANJADB_CHAR* a, const HANJADB_CHAR* b) {
  return a != NULL && b != NULL && Units(a) == Units(b) &&
         memcmp(a, b, Units(a) * sizeof(HANJADB_CHAR)) == 0;
}

/* Whether key's candidates, looked up through GetCandidates, are exactly expected (the values
 * concatenated in order). */
static int CandidatesAre(IHanjaDB* db, const HANJADB_CHAR* key, const HANJADB_CHAR* expected) {
  HANJADB_CHAR* list = NULL;
  if (db->lpVtbl->GetCandidates(db, key, &list) != 1) return 0;
  return SameUnits(list, expected);
}

/* Whether GetCandidates finds nothing for key and leaves *out alone. */
static int NoCandidates(IHanjaDB* db, const HANJADB_CHAR* key) {
  HANJADB_CHAR sentinel[1] = {0};
  HANJADB_CHAR* list = sentinel;
  return db->lpVtbl->GetCandidates(db, key, &list) == 0 && list == sentinel;
}

/* ---- The checks ---- */

/* {00000000-0000-0000-C000-000000000046} */
static const IID kIUnknownId = {
    0x00000000u, 0x0000u, 0x0000u, {0xC0u, 0x00u, 0x00u, 0x00u, 0x00u, 0x00u, 0x00u, 0x46u}};

static PFN_CREATEMAVIDMODULE create;
static Path mainPath, userPath, otherUserPath, missingPath, badMainPath, convertMainPath,
    convertUserPath;
static Path oldMainPath, newMainPath, rebasedUserPath;

static IHanjaDB* NewObject(void) {
  IHanjaDB* db = create(&IID_IHanjaDB);
  CHECK(db != NULL);
  if (db == NULL) exit(100);
  return db;
}

/* An id differing from IHanjaDB's in any one of its 16 bytes, IUnknown's id, and a null id:
 * each gives null (and, on Windows, leaves the base library unloaded). */
static void CheckWrongIds(void) {
  size_t i;
  for (i = 0; i < sizeof(IID); ++i) {
    static const unsigned char kChanges[] = {0x01u, 0x80u, 0xFFu};
    size_t c;
    for (c = 0; c < sizeof kChanges; ++c) {
      IID id = IID_IHanjaDB;
      ((unsigned char*)&id)[i] ^= kChanges[c];
      if (create(&id) != NULL) {
        ++failures;
        fprintf(stderr, "CreateMavidModule accepted the id changed in byte %u by %02X\n",
                (unsigned)i, kChanges[c]);
      }
    }
  }
  CHECK(create(&kIUnknownId) == NULL);
  CHECK(create(NULL) == NULL);
}

static void CheckReferencesAndQueries(void) {
  IHanjaDB* db = NewObject();
  IHanjaDB* other = NewObject();
  void* out;
  IID unknownId = IID_IHanjaDB;
  ((unsigned char*)&unknownId)[15] ^= 1u;

  CHECK(other != db); /* every call makes its own object */

  /* One reference from the factory. */
  CHECK(db->lpVtbl->AddRef(db) == 2);
  CHECK(db->lpVtbl->Release(db) == 1);

  out = NULL;
  CHECK(db->lpVtbl->QueryInterface(db, &IID_IHanjaDB, &out) == S_OK);
  CHECK(out == db);
  out = NULL;
  CHECK(db->lpVtbl->QueryInterface(db, &kIUnknownId, &out) == S_OK);
  CHECK(out == db);                   /* the identity: the same pointer */
  CHECK(db->lpVtbl->AddRef(db) == 4); /* each successful query added one */

  out = &out;
  CHECK(db->lpVtbl->QueryInterface(db, &unknownId, &out) == E_NOINTERFACE);
  CHECK(out == NULL);
  CHECK(db->lpVtbl->QueryInterface(db, &IID_IHanjaDB, NULL) == E_POINTER);
  CHECK(db->lpVtbl->Release(db) == 3); /* the failed queries added nothing */

  /* Objects are independent: opening one leaves the other closed. */
  CHECK(db->lpVtbl->Open(db, mainPath.units, userPath.units) == 1);
  CHECK(CandidatesAre(db, A, B));
  CHECK(NoCandidates(other, A));
  CHECK(other->lpVtbl->Release(other) == 0);
  CHECK(CandidatesAre(db, A, B));
  CHECK(db->lpVtbl->Close(db) == 0);

  CHECK(db->lpVtbl->Release(db) == 2);
  CHECK(db->lpVtbl->Release(db) == 1);
  CHECK(db->lpVtbl->Release(db) == 0);
}

/* Every slot but Open and CreateUserDictionary, called on an object whose dictionaries are
 * closed: each answers 0, finds nothing, creates no file. */
typedef struct {
  const char* name;
  int (*call)(IHanjaDB* db);
} SlotCall;

static int CallClose(IHanjaDB* db) { return db->lpVtbl->Close(db); }
static int CallAddWord(IHanjaDB* db) { return db->lpVtbl->AddWord(db, F, G); }
static int CallDeleteWord(IHanjaDB* db) { return db->lpVtbl->DeleteWord(db, A, B); }
static int CallSetCandidateOrder(IHanjaDB* db) {
  return db->lpVtbl->SetCandidateOrder(db, C, E D, 4);
}
static int CallGetCandidates(IHanjaDB* db) { return !NoCandidates(db, A); }
static int CallGetCandidatesEx(IHanjaDB* db) {
  HANJADB_CHAR sentinel[1] = {0};
  HANJADB_CHAR* list = sentinel;
  unsigned short selector = 0;
  int r = db->lpVtbl->GetCandidatesEx(db, A, &selector, &list);
  return r != 0 || list != sentinel;
}
static int CallAddWordAt(IHanjaDB* db) { return db->lpVtbl->AddWordAt(db, C, H, 0); }
static int CallIsRegisteredWord(IHanjaDB* db) { return db->lpVtbl->IsRegistered(db, A, NULL, 0); }
static int CallIsRegisteredPair(IHanjaDB* db) { return db->lpVtbl->IsRegistered(db, A, B, 0); }
static int CallIsRegisteredUser(IHanjaDB* db) { return db->lpVtbl->IsRegistered(db, A, NULL, 1); }
static int CallOpenUserDictionary(IHanjaDB* db) {
  int r = db->lpVtbl->OpenUserDictionary(db, missingPath.units);
  return r != 0 || FileExists(&missingPath);
}
static int CallCloseUserDictionary(IHanjaDB* db) { return db->lpVtbl->CloseUserDictionary(db); }

static const SlotCall kClosedSlots[] = {
    {"Close", CallClose},
    {"AddWord", CallAddWord},
    {"DeleteWord", CallDeleteWord},
    {"SetCandidateOrder", CallSetCandidateOrder},
    {"GetCandidates", CallGetCandidates},
    {"GetCandidatesEx", CallGetCandidatesEx},
    {"AddWordAt", CallAddWordAt},
    {"IsRegistered word", CallIsRegisteredWord},
    {"IsRegistered pair", CallIsRegisteredPair},
    {"IsRegistered userOnly", CallIsRegisteredUser},
    {"OpenUserDictionary of a missing file", CallOpenUserDictionary},
    {"CloseUserDictionary", CallCloseUserDictionary},
};

static void CheckSlotsWhileClosed(const char* state, IHanjaDB* db) {
  size_t i;
  FileBytes mainBefore = ReadBytes(&mainPath);
  FileBytes userBefore = ReadBytes(&userPath);
  for (i = 0; i < sizeof kClosedSlots / sizeof kClosedSlots[0]; ++i) {
    char name[128];
    snprintf(name, sizeof name, "%s: %s", state, kClosedSlots[i].name);
    CHECK_CASE(name, kClosedSlots[i].call(db) == 0);
  }
  /* Nothing was written. */
  CHECK_CASE(state, Unchanged(mainBefore, &mainPath));
  if (userBefore.size >= 0) {
    CHECK_CASE(state, Unchanged(userBefore, &userPath));
  } else {
    CHECK_CASE(state, !FileExists(&userPath));
  }
}

static void CheckLifecycle(void) {
  IHanjaDB* db = NewObject();
  CheckSlotsWhileClosed("before Open", db);

  /* A main dictionary that does not open: 0, and still nothing found. */
  CHECK(db->lpVtbl->Open(db, badMainPath.units, userPath.units) == 0);
  CHECK(NoCandidates(db, A));

  CHECK(db->lpVtbl->Open(db, mainPath.units, userPath.units) == 1);
  CHECK(CandidatesAre(db, A, B));
  CHECK(db->lpVtbl->Close(db) == 0);
  CheckSlotsWhileClosed("after Close", db);

  /* The main dictionary alone: look-ups answer, editing does not. */
  CHECK(db->lpVtbl->Open(db, mainPath.units, userPath.units) == 1);
  CHECK(db->lpVtbl->CloseUserDictionary(db) == 0);
  CHECK(CandidatesAre(db, C, D E));
  CHECK(db->lpVtbl->IsRegistered(db, C, NULL, 0) == 1);
  CHECK(db->lpVtbl->IsRegistered(db, C, NULL, 1) == 0);
  CHECK(db->lpVtbl->AddWord(db, F, G) == 0);
  CHECK(db->lpVtbl->AddWordAt(db, C, H, 0) == 0);
  CHECK(db->lpVtbl->DeleteWord(db, A, B) == 0);
  CHECK(db->lpVtbl->SetCandidateOrder(db, C, E D, 4) == 0);
  CHECK(CandidatesAre(db, C, D E));

  /* Switching the user dictionary on its own. */
  CHECK(db->lpVtbl->OpenUserDictionary(db, userPath.units) == 1);
  CHECK(db->lpVtbl->CreateUserDictionary(db, otherUserPath.units) == 1);
  CHECK(db->lpVtbl->AddWord(db, F, G) == 1);
  CHECK(db->lpVtbl->OpenUserDictionary(db, userPath.units) == 1);
  CHECK(NoCandidates(db, F));
  CHECK(db->lpVtbl->Close(db) == 0);
  CHECK(db->lpVtbl->Release(db) == 0);
}

/* GetCandidatesEx answers as GetCandidates, whatever the selector. */
static void CheckCandidatesEx(IHanjaDB* db) {
  static const HANJADB_CHAR* const kKeys[] = {A, B, C, D, E, NOWHERE};
  static const unsigned short kSelectors[] = {0, 1, 0x8000u, 0xFFFFu};
  size_t k, s;
  for (k = 0; k < sizeof kKeys / sizeof kKeys[0]; ++k) {
    HANJADB_CHAR expected[64] = {0};
    HANJADB_CHAR* list = NULL;
    int found = db->lpVtbl->GetCandidates(db, kKeys[k], &list);
    if (found) memcpy(expected, list, (Units(list) + 1) * sizeof(HANJADB_CHAR));
    for (s = 0; s < sizeof kSelectors / sizeof kSelectors[0]; ++s) {
      HANJADB_CHAR sentinel[1] = {0};
      HANJADB_CHAR* exList = sentinel;
      int exFound = db->lpVtbl->GetCandidatesEx(db, kKeys[k], &kSelectors[s], &exList);
      CHECK(exFound == found);
      if (found) {
        CHECK(SameUnits(exList, expected));
      } else {
        CHECK(exList == sentinel);
      }
    }
  }
  {
    HANJADB_CHAR* list = NULL;
    CHECK(db->lpVtbl->GetCandidatesEx(db, A, NULL, &list) == 0);
    CHECK(list == NULL);
    CHECK(db->lpVtbl->GetCandidates(db, A, NULL) == 0);
    CHECK(db->lpVtbl->GetCandidatesEx(db, A, &kSelectors[0], NULL) == 0);
  }
}

static void CheckEditing(void) {
  IHanjaDB* db = NewObject();
  FileBytes mainBefore = ReadBytes(&mainPath);
  HANJADB_CHAR* list = NULL;

  CHECK(db->lpVtbl->Open(db, mainPath.units, userPath.units) == 1);
  CheckCandidatesEx(db);

  /* AddWord: both directions, found by both look-ups. */
  CHECK(db->lpVtbl->AddWord(db, F, G) == 1);
  CHECK(CandidatesAre(db, F, G));
  CHECK(CandidatesAre(db, G, F));
  CHECK(db->lpVtbl->GetCandidatesEx(db, F, &(unsigned short){7}, &list) == 1);
  CHECK(SameUnits(list, G));
  CHECK(db->lpVtbl->IsRegistered(db, F, G, 0) == 1);
  CHECK(db->lpVtbl->IsRegistered(db, G, NULL, 1) == 1);
  CHECK(db->lpVtbl->AddWord(db, F, F) == 0);
  CHECK(db->lpVtbl->AddWord(db, F, u"麻") == 0);

  /* AddWordAt on a word of the main dictionary: its list is copied down first. */
  CHECK(db->lpVtbl->AddWordAt(db, C, H, 0) == 1);
  CHECK(CandidatesAre(db, C, H D E));
  CHECK(db->lpVtbl->AddWordAt(db, C, I, -1) == 1);
  CHECK(CandidatesAre(db, C, H D E I));
  CHECK(CandidatesAre(db, I, C));
  CHECK(db->lpVtbl->AddWordAt(db, C, J, 9) == 0);
  CHECK(db->lpVtbl->AddWordAt(db, NOWHERE, J, 0) == 0);

  /* SetCandidateOrder: a reordering of the whole list, of its present length. */
  CHECK(db->lpVtbl->SetCandidateOrder(db, C, I E D H, 8) == 1);
  CHECK(CandidatesAre(db, C, I E D H));
  CHECK(db->lpVtbl->SetCandidateOrder(db, C, I E D, 6) == 0);
  CHECK(CandidatesAre(db, C, I E D H));

  /* DeleteWord of a pair registered only in the main dictionary, each the other's only value:
   * both words are hidden afterwards; the main file stays as it was. */
  CHECK(db->lpVtbl->DeleteWord(db, A, B) == 1);
  CHECK(NoCandidates(db, A));
  CHECK(NoCandidates(db, B));
  CHECK(db->lpVtbl->IsRegistered(db, A, NULL, 0) == 0);
  CHECK(db->lpVtbl->IsRegistered(db, A, B, 0) == 0);
  CHECK(db->lpVtbl->DeleteWord(db, C, D) == 1);
  CHECK(CandidatesAre(db, C, I E H));
  CHECK(NoCandidates(db, D));

  CHECK(db->lpVtbl->Close(db) == 0);
  CHECK(Unchanged(mainBefore, &mainPath));

  /* Everything is in the user dictionary when it is opened again. */
  CHECK(db->lpVtbl->Open(db, mainPath.units, userPath.units) == 1);
  CHECK(CandidatesAre(db, F, G));
  CHECK(CandidatesAre(db, C, I E H));
  CHECK(NoCandidates(db, A));
  CHECK(db->lpVtbl->Close(db) == 0);
  CHECK(db->lpVtbl->Release(db) == 0);
}

/* The last Release with the dictionaries still open closes them, writing the user dictionary's
 * index, so a word added just before is there for the next object. */
static void CheckLastReleaseClosesDictionaries(void) {
  IHanjaDB* db = NewObject();
  CHECK(db->lpVtbl->Open(db, mainPath.units, otherUserPath.units) == 1);
  CHECK(db->lpVtbl->AddWord(db, J, K) == 1);
  CHECK(db->lpVtbl->Release(db) == 0);

  db = NewObject();
  CHECK(db->lpVtbl->Open(db, mainPath.units, otherUserPath.units) == 1);
  CHECK(CandidatesAre(db, J, K));
  CHECK(CandidatesAre(db, K, J));
  CHECK(db->lpVtbl->Close(db) == 0);
  CHECK(db->lpVtbl->Release(db) == 0);
}

/* A host opens an updated main dictionary with a user dictionary edited over the former one: the
 * user's change is replayed onto the new main list, and the update's new pair holds both ways
 * (범용 had 氾用, the update adds 汎用, the user added 泛用). */
static void CheckRebaseOntoUpdatedMain(void) {
  IHanjaDB* db = NewObject();
  /* The two main dictionaries, written as user dictionaries are. */
  CHECK(db->lpVtbl->CreateUserDictionary(db, oldMainPath.units) == 1);
  CHECK(db->lpVtbl->AddWord(db, u"범용", u"氾用") == 1);
  CHECK(db->lpVtbl->AddWord(db, u"한국", u"韓國") == 1);
  CHECK(db->lpVtbl->CreateUserDictionary(db, newMainPath.units) == 1);
  CHECK(db->lpVtbl->AddWord(db, u"범용", u"氾用") == 1);
  CHECK(db->lpVtbl->AddWord(db, u"범용", u"汎用") == 1);
  CHECK(db->lpVtbl->AddWord(db, u"한국", u"韓國") == 1);
  CHECK(db->lpVtbl->CloseUserDictionary(db) == 0);

  CHECK(db->lpVtbl->Open(db, oldMainPath.units, rebasedUserPath.units) == 1);
  CHECK(db->lpVtbl->AddWord(db, u"범용", u"泛用") == 1);
  CHECK(CandidatesAre(db, u"범용", u"氾用泛用"));
  CHECK(db->lpVtbl->Close(db) == 0);
  CHECK(db->lpVtbl->Release(db) == 0);

  db = NewObject();
  CHECK(db->lpVtbl->Open(db, newMainPath.units, rebasedUserPath.units) == 1);
  CHECK(CandidatesAre(db, u"범용", u"氾用汎用泛用"));
  CHECK(CandidatesAre(db, u"汎用", u"범용"));
  CHECK(CandidatesAre(db, u"泛用", u"범용"));
  CHECK(CandidatesAre(db, u"氾用", u"범용"));
  CHECK(CandidatesAre(db, u"한국", u"韓國"));
  CHECK(db->lpVtbl->Close(db) == 0);
  CHECK(db->lpVtbl->Release(db) == 0);
}

/* ---- IHanjaConvert ---- */

/* Whether Convert gives expected (zero-terminated) for the first length units of text. */
static int ConvertsTo(IHanjaConvert* conv, const HANJADB_CHAR* text, int length, int mode,
                      const HANJADB_CHAR* expected) {
  HANJADB_CHAR* out = NULL;
  int n = conv->lpVtbl->Convert(conv, text, length, mode, &out);
  if (n < 0 || out == NULL || (size_t)n != Units(expected)) return 0;
  return memcmp(out, expected, (size_t)n * sizeof(HANJADB_CHAR)) == 0 && out[n] == 0;
}

/* The paragraph of the conversion checks and the dictionaries it is read with: a main
 * dictionary of 대한민국 大韓民國, 국민 國民, 녀자 女子 (only the reading the initial sound rule
 * changes at a word's start), 경로 敬老 and 한국 韓國; a user dictionary of 리 李 alone. 韓国 is a
 * variant form of 韓國, U+F981 the compatibility form of 女 (in no dictionary: its Unicode
 * reading), U+20000 has no reading, and the unit after X is an unpaired surrogate. */
#define PARAGRAPH u"大韓民國의 國民인 女子와 李氏, 敬老. 韓国 \uF981 \U00020000 X?"
#define PARAGRAPH_HANGUL u"대한민국의 국민인 여자와 리씨, 경로. 한국 여 \U00020000 X?"
#define PARAGRAPH_HANGUL_HANJA                                                                                         \
  u"대한민국(大韓民國)의 국민(國民)인 여자(女子)와 리씨(李氏), 경로(敬老). 한국(韓国) " \
  u"여(\uF981) \U00020000 X?"
#define PARAGRAPH_HANJA_HANGUL                                                                                         \
  u"大韓民國(대한민국)의 國民(국민)인 女子(여자)와 李氏(리씨), 敬老(경로). 韓国(한국) " \
  u"\uF981(여) \U00020000 X?"

static void WriteConvertDictionaries(void) {
  IHanjaDB* db = NewObject();
  CHECK(db->lpVtbl->CreateUserDictionary(db, convertMainPath.units) == 1);
  CHECK(db->lpVtbl->AddWord(db, u"대한민국", u"大韓民國") == 1);
  CHECK(db->lpVtbl->AddWord(db, u"국민", u"國民") == 1);
  CHECK(db->lpVtbl->AddWord(db, u"녀자", u"女子") == 1);
  CHECK(db->lpVtbl->AddWord(db, u"경로", u"敬老") == 1);
  CHECK(db->lpVtbl->AddWord(db, u"한국", u"韓國") == 1);
  CHECK(db->lpVtbl->CreateUserDictionary(db, convertUserPath.units) == 1);
  CHECK(db->lpVtbl->AddWord(db, u"리", u"李") == 1);
  CHECK(db->lpVtbl->Close(db) == 0);
  CHECK(db->lpVtbl->Release(db) == 0);
}

/* Placeholders in the paragraphs: '?' stands for the unpaired surrogate. */
static HANJADB_CHAR* WithSurrogate(const HANJADB_CHAR* text, HANJADB_CHAR* buffer, size_t size) {
  size_t i;
  for (i = 0; text[i] != 0 && i + 1 < size; ++i) buffer[i] = text[i] == u'?' ? 0xDC00 : text[i];
  buffer[i] = 0;
  return buffer;
}

static void CheckConvert(void) {
  IHanjaDB* db = NewObject();
  IHanjaConvert* conv = NULL;
  void* out = NULL;
  IID unknownId = IID_IHanjaConvert;
  HANJADB_CHAR text[128], hangul[128], hangulHanja[160], hanjaHangul[160];
  HANJADB_CHAR* result;
  HANJADB_CHAR* sentinel = text;
  ((unsigned char*)&unknownId)[0] ^= 1u;

  /* The second interface of the same object: its own pointer, one reference count. */
  CHECK(db->lpVtbl->QueryInterface(db, &IID_IHanjaConvert, &out) == S_OK);
  conv = (IHanjaConvert*)out;
  CHECK(conv != NULL && (void*)conv != (void*)db);
  if (conv == NULL) return;
  CHECK(conv->lpVtbl->AddRef(conv) == 3);
  CHECK(db->lpVtbl->Release(db) == 2);
  out = NULL;
  CHECK(conv->lpVtbl->QueryInterface(conv, &IID_IHanjaDB, &out) == S_OK);
  CHECK(out == db);
  out = NULL;
  CHECK(conv->lpVtbl->QueryInterface(conv, &kIUnknownId, &out) == S_OK);
  CHECK(out == db); /* the object's identity */
  out = NULL;
  CHECK(conv->lpVtbl->QueryInterface(conv, &IID_IHanjaConvert, &out) == S_OK);
  CHECK(out == conv);
  CHECK(conv->lpVtbl->Release(conv) == 4);
  CHECK(conv->lpVtbl->Release(conv) == 3);
  CHECK(conv->lpVtbl->Release(conv) == 2);
  out = &out;
  CHECK(conv->lpVtbl->QueryInterface(conv, &unknownId, &out) == E_NOINTERFACE);
  CHECK(out == NULL);
  out = &out;
  CHECK(db->lpVtbl->QueryInterface(db, &unknownId, &out) == E_NOINTERFACE);
  CHECK(out == NULL);
  CHECK(conv->lpVtbl->QueryInterface(conv, &IID_IHanjaDB, NULL) == E_POINTER);

  /* Refused arguments leave *out alone. */
  result = sentinel;
  CHECK(conv->lpVtbl->Convert(conv, NULL, -1, HANJADB_CONVERT_HANGUL, &result) == -1);
  CHECK(conv->lpVtbl->Convert(conv, u"女", -2, HANJADB_CONVERT_HANGUL, &result) == -1);
  CHECK(conv->lpVtbl->Convert(conv, u"女", -1, 3, &result) == -1);
  CHECK(conv->lpVtbl->Convert(conv, u"女", -1, -1, &result) == -1);
  CHECK(result == sentinel);
  CHECK(conv->lpVtbl->Convert(conv, u"女", -1, HANJADB_CONVERT_HANGUL, NULL) == -1);

  /* No dictionary open: each character by its Unicode reading. */
  CHECK(ConvertsTo(conv, u"女子 A", -1, HANJADB_CONVERT_HANGUL, u"여자 A"));

  CHECK(db->lpVtbl->Open(db, convertMainPath.units, convertUserPath.units) == 1);
  WithSurrogate(PARAGRAPH, text, 128);
  WithSurrogate(PARAGRAPH_HANGUL, hangul, 128);
  WithSurrogate(PARAGRAPH_HANGUL_HANJA, hangulHanja, 160);
  WithSurrogate(PARAGRAPH_HANJA_HANGUL, hanjaHangul, 160);
  CHECK(ConvertsTo(conv, text, -1, HANJADB_CONVERT_HANGUL, hangul));
  CHECK(ConvertsTo(conv, text, -1, HANJADB_CONVERT_HANGUL_HANJA, hangulHanja));
  CHECK(ConvertsTo(conv, text, -1, HANJADB_CONVERT_HANJA_HANGUL, hanjaHangul));
  /* A length: the units up to it, a zero unit among them copied. */
  CHECK(ConvertsTo(conv, u"國民 女子", 2, HANJADB_CONVERT_HANGUL, u"국민"));
  {
    HANJADB_CHAR withZero[] = {u'國', u'民', 0, u'女', u'子', 0};
    HANJADB_CHAR* converted = NULL;
    CHECK(conv->lpVtbl->Convert(conv, withZero, 5, HANJADB_CONVERT_HANGUL, &converted) == 5);
    CHECK(converted != NULL && converted[0] == u'국' && converted[2] == 0 &&
          converted[3] == u'여' && converted[5] == 0);
  }
  CHECK(ConvertsTo(conv, u"", -1, HANJADB_CONVERT_HANGUL, u""));
  /* The IHanjaDB slots keep their exact look-ups: no folding there. */
  CHECK(NoCandidates(db, u"韓国"));

  CHECK(db->lpVtbl->Close(db) == 0);
  CHECK(conv->lpVtbl->Release(conv) == 1);
  CHECK(db->lpVtbl->Release(db) == 0);
}

/* The main dictionary of the checks, written through the interface itself: a dictionary created
 * as a user dictionary is a dictionary file like any other. */
static void WriteMainDictionary(void) {
  IHanjaDB* db = NewObject();
  CHECK(db->lpVtbl->CreateUserDictionary(db, mainPath.units) == 1);
  CHECK(db->lpVtbl->AddWord(db, A, B) == 1);
  CHECK(db->lpVtbl->AddWord(db, C, D) == 1);
  CHECK(db->lpVtbl->AddWord(db, C, E) == 1);
  CHECK(db->lpVtbl->CloseUserDictionary(db) == 0);
  CHECK(db->lpVtbl->Release(db) == 0);
}

/* What the component keeps beside the rebase check's user dictionary. */
static const char* const kBesideUser[] = {"rebased-user.dic-journal", "rebased-user.dic-base",
                                          "rebased-user.dic-base-journal"};

static void Prepare(const char* workDir) {
  const Path* const files[] = {&mainPath,    &userPath,    &otherUserPath,  &missingPath,
                               &oldMainPath, &newMainPath, &rebasedUserPath};
  size_t i;
  MakeDirectory(workDir);
  mainPath = MakePath(workDir, "main.dic");
  userPath = MakePath(workDir, "user.dic");
  otherUserPath = MakePath(workDir, "other-user.dic");
  missingPath = MakePath(workDir, "missing.dic");
  badMainPath = MakePath(workDir, "no-such-main.dic");
  oldMainPath = MakePath(workDir, "old-main.dic");
  newMainPath = MakePath(workDir, "new-main.dic");
  rebasedUserPath = MakePath(workDir, "rebased-user.dic");
  convertMainPath = MakePath(workDir, "convert-main.dic");
  convertUserPath = MakePath(workDir, "convert-user.dic");
  remove(convertMainPath.native);
  remove(convertUserPath.native);
  for (i = 0; i < sizeof files / sizeof files[0]; ++i) remove(files[i]->native);
  for (i = 0; i < sizeof kBesideUser / sizeof kBesideUser[0]; ++i) {
    Path beside = MakePath(workDir, kBesideUser[i]);
    remove(beside.native);
  }
}


static int Checks(const char* library, const char* workDir) {
  Library lib;
#if defined(_WIN32)
  CHECK(!BaseLibraryLoaded());
#endif
  lib = OpenLibrary(library);
  CHECK(lib != NULL);
  if (lib == NULL) return failures;
  create = FindFactory(lib);
  CHECK(create != NULL);
  if (create == NULL) return failures;
  Prepare(workDir);

  /* The base library is bound late: loaded by the first object, not by the library itself or
   * by a refused id. */
#if defined(_WIN32)
  CHECK(!BaseLibraryLoaded());
#endif
  CheckWrongIds();
#if defined(_WIN32)
  CHECK(!BaseLibraryLoaded());
#endif
  WriteMainDictionary();
#if defined(_WIN32)
  CHECK(BaseLibraryLoaded());
#endif

  CheckReferencesAndQueries();
  CheckLifecycle();
  CheckEditing();
  CheckLastReleaseClosesDictionaries();
  CheckRebaseOntoUpdatedMain();
  WriteConvertDictionaries();
  CheckConvert();
  return failures;
}

/* Loads the library, uses one object, and either unloads the library or exits with it loaded. */
static int UseAndLeave(const char* library, int unload) {
  Library lib = OpenLibrary(library);
  IHanjaDB* db;
  if (lib == NULL) return 1;
  WriteMarker("host: loaded\n");
  create = FindFactory(lib);
  if (create == NULL) return 2;
  db = create(&IID_IHanjaDB);
  if (db == NULL) return 3;
  db->lpVtbl->Release(db);
  WriteMarker("host: released\n");
  if (unload) {
    CloseLibrary(lib);
    WriteMarker("host: unloaded\n");
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--unload") == 0) return UseAndLeave(argv[2], 1);
  if (argc == 3 && strcmp(argv[1], "--exit") == 0) return UseAndLeave(argv[2], 0);
  if (argc != 3) {
    fprintf(stderr, "usage: %s LIBRARY WORKDIR\n", argv[0]);
    return 100;
  }
  return Checks(argv[1], argv[2]);
}
