/* HanjaDB: the interface a host uses to convert words between Hangul and Hanja.
 *
 * A host loads the library at run time (KvoMavid.dll on Windows, libKvoMavid.so elsewhere), looks
 * up CreateMavidModule by that undecorated name, and calls it with IID_IHanjaDB; or it links the
 * import library (Windows: KvoMavid.lib for MSVC, libKvoMavid.dll.a for MinGW) and calls it. Usable from C
 * (through p->lpVtbl->Method(p, ...)) and from C++ (p->Method(...)). docs/using-the-component.md
 * walks through a complete host.
 *
 * Strings are zero-terminated sequences of 16-bit UTF-16 units (HANJADB_CHAR): WCHAR on Windows,
 * so hosts pass L"..."; char16_t in C++ and uint16_t in C elsewhere. A word is 1 to 15 units long,
 * and a word and its counterparts always have the same length.
 *
 * Value lists: the values of one word concatenated in order and terminated by a zero unit; the
 * number of values is the list's length divided by the word's length.
 *
 * Lifetime of a returned list: it belongs to the component and stays valid until the next look-up
 * in the dictionary that produced it, which at the latest is the next call of GetCandidates,
 * GetCandidatesEx, IsRegistered with a counterpart, or of any editing method (AddWord,
 * DeleteWord, SetCandidateOrder, AddWordAt). Copy what you keep; never free or change it.
 *
 * Closing: the user dictionary's index reaches its file when the dictionary is closed. Call
 * Close before giving back the last reference (releasing the last reference with dictionaries
 * still open closes them as Close would, but a host should not rely on that).
 *
 * Threading: apartment model. One thread uses an object at a time; nothing is locked. Objects
 * are independent of one another.
 *
 * A second interface, IHanjaConvert (below), converts whole texts with Hanja into Hangul through
 * the same object's dictionaries; QueryInterface with IID_IHanjaConvert reaches it. */

#ifndef HANJADB_HANJADB_H_
#define HANJADB_HANJADB_H_

#include "hanjadb/com_types.h"

#if defined(_WIN32)
typedef WCHAR HANJADB_CHAR;
#elif defined(__cplusplus)
typedef char16_t HANJADB_CHAR;
#else
typedef uint16_t HANJADB_CHAR;
#endif

/* The id of IHanjaDB, {F06E977D-56D6-47F8-AF1B-9527F8EF2AD8}, as an initializer for a GUID, and
 * as a constant every translation unit may use without a separate definition. */
#define HANJADB_IID_IHANJADB_INIT                                                             \
  {                                                                                           \
    0xF06E977Du, 0x56D6u, 0x47F8u, { 0xAFu, 0x1Bu, 0x95u, 0x27u, 0xF8u, 0xEFu, 0x2Au, 0xD8u } \
  }
#if defined(__GNUC__)
#define HANJADB_MAYBE_UNUSED __attribute__((unused))
#else
#define HANJADB_MAYBE_UNUSED
#endif
static const IID IID_IHanjaDB HANJADB_MAYBE_UNUSED = HANJADB_IID_IHANJADB_INIT;

/* Every method returns its result as described; none writes a message. int is 32 bits; 1 means
 * success (or yes) and 0 failure (or no) unless stated otherwise. Paths, words and keys must be
 * non-null unless stated otherwise. */
#undef INTERFACE
#define INTERFACE IHanjaDB
DECLARE_INTERFACE_(IHanjaDB, IUnknown) {
  BEGIN_INTERFACE

  /* Slot 0. IID_IHanjaDB and the id of IUnknown both give this same pointer, IID_IHanjaConvert
   * the object's IHanjaConvert (below); any other id gives E_NOINTERFACE with *ppvObject set to
   * null, a null ppvObject gives E_POINTER. On success one reference is added. */
  STDMETHOD(QueryInterface)(THIS_ REFIID riid, void** ppvObject) PURE;

  /* Slot 1. Adds a reference; returns the new count. */
  STDMETHOD_(ULONG, AddRef)(THIS) PURE;

  /* Slot 2. Gives a reference back; returns the new count. At 0 the object is destroyed; call
   * Close before that. */
  STDMETHOD_(ULONG, Release)(THIS) PURE;

  /* Slot 3. Opens the main dictionary read-only, then the user dictionary writable, creating it
   * when no file exists at userPath. Returns 1 when the main dictionary opened (whatever became
   * of the user dictionary), else 0 with the user dictionary untouched. */
  STDMETHOD_(int, Open)(THIS_ const HANJADB_CHAR* mainPath, const HANJADB_CHAR* userPath) PURE;

  /* Slot 4. Closes the user dictionary, then the main dictionary, writing the user dictionary's
   * index back. Always returns 0. */
  STDMETHOD_(int, Close)(THIS) PURE;

  /* Slot 5. Adds counterpart to word's list (at the end) and word to counterpart's list, in the
   * user dictionary. 0 when the user dictionary is closed, the words are equal or differ in
   * length. */
  STDMETHOD_(int, AddWord)(THIS_ const HANJADB_CHAR* word, const HANJADB_CHAR* counterpart) PURE;

  /* Slot 6. Removes counterpart from word's list and word from counterpart's list; a value of
   * the main dictionary is hidden by the user dictionary, the main file is never written. */
  STDMETHOD_(int, DeleteWord)(THIS_ const HANJADB_CHAR* word, const HANJADB_CHAR* counterpart) PURE;

  /* Slot 7. Gives word's list a new order: values is the whole reordered list, length units long
   * (the length of the present list). 0 if it is not a reordering of the present list. */
  STDMETHOD_(int, SetCandidateOrder)
  (THIS_ const HANJADB_CHAR* word, const HANJADB_CHAR* values, int length) PURE;

  /* Slot 8. Sets *out to key's list of candidates (the user dictionary's list when it has one,
   * else the main dictionary's) and returns 1. Returns 0 and leaves *out untouched when the key
   * has no entry or an empty list, or out is null. See "Lifetime of a returned list" above. */
  STDMETHOD_(int, GetCandidates)(THIS_ const HANJADB_CHAR* key, HANJADB_CHAR** out) PURE;

  /* Slot 9. As GetCandidates; *selector is read and has no effect on the answer. 0 for a null
   * selector. */
  STDMETHOD_(int, GetCandidatesEx)
  (THIS_ const HANJADB_CHAR* key, const unsigned short* selector, HANJADB_CHAR** out) PURE;

  /* Slot 10. As AddWord, but puts counterpart at value index position of word's list (negative:
   * last). 0 for a word without values in either dictionary or a position past the end. */
  STDMETHOD_(int, AddWordAt)
  (THIS_ const HANJADB_CHAR* word, const HANJADB_CHAR* counterpart, int position) PURE;

  /* Slot 11. Closes the user dictionary, then creates an empty one at path (truncating an
   * existing file) and opens it. */
  STDMETHOD_(int, CreateUserDictionary)(THIS_ const HANJADB_CHAR* path) PURE;

  /* Slot 12. With counterpart null (or userOnly non-zero): whether word has at least one value
   * (with userOnly non-zero: in the user dictionary). Otherwise whether counterpart is one of
   * word's values. 0 for a null word. */
  STDMETHOD_(int, IsRegistered)
  (THIS_ const HANJADB_CHAR* word, const HANJADB_CHAR* counterpart, int userOnly) PURE;

  /* Slot 13. Closes the user dictionary, then opens the existing file at path writable; a
   * missing file is not created. */
  STDMETHOD_(int, OpenUserDictionary)(THIS_ const HANJADB_CHAR* path) PURE;

  /* Slot 14. Closes the user dictionary (writing its index back); the main dictionary stays
   * open. Always returns 0. */
  STDMETHOD_(int, CloseUserDictionary)(THIS) PURE;

  END_INTERFACE
};
#undef INTERFACE

/* The id of IHanjaConvert, {D286890E-BC92-4BCC-8B22-37AEA4539295}. */
#define HANJADB_IID_IHANJACONVERT_INIT                                                        \
  {                                                                                           \
    0xD286890Eu, 0xBC92u, 0x4BCCu, { 0x8Bu, 0x22u, 0x37u, 0xAEu, 0xA4u, 0x53u, 0x92u, 0x95u } \
  }
static const IID IID_IHanjaConvert HANJADB_MAYBE_UNUSED = HANJADB_IID_IHANJACONVERT_INIT;

/* The modes of IHanjaConvert::Convert: what a run of Hanja becomes. */
#define HANJADB_CONVERT_HANGUL 0       /* 大韓民國 -> 대한민국 */
#define HANJADB_CONVERT_HANGUL_HANJA 1 /* 大韓民國 -> 대한민국(大韓民國) */
#define HANJADB_CONVERT_HANJA_HANGUL 2 /* 大韓民國 -> 大韓民國(대한민국) */

/* Conversion of text with Hanja in it (mixed Hangul and Hanja, as in older newspapers and legal
 * writing) into Hangul. Reached from an IHanjaDB object with QueryInterface(IID_IHanjaConvert);
 * it belongs to the same object: its QueryInterface gives IID_IHanjaDB and IUnknown that
 * object's IHanjaDB pointer, and the two interfaces share one reference count. It reads the
 * dictionaries the object has open (Open, OpenUserDictionary, ...) and changes nothing.
 *
 * How text is read: in each run of Han ideographs, from its first character on, the longest
 * word of the dictionaries that starts there (the user dictionary over the main one, as
 * GetCandidates answers) gives its reading; a character that starts no word takes its Unicode
 * (Unihan kHangul) reading; one with neither stays as it is. A word the user dictionary holds
 * reads as its first candidate, exactly as the user put it; other words read in the South
 * Korean initial sound rule's form at the start of a word (女子 여자, 來日 내일), and a single
 * character inside a run continues the word before it (敬老 경로). Compatibility ideographs
 * (U+F900-U+FAFF, U+2F800-U+2FA1F) and variant forms (韓国) are read as their dictionary forms
 * (韓國) when they have no entry of their own. Everything that is no Han ideograph is copied
 * unchanged, unpaired surrogates included. */
#undef INTERFACE
#define INTERFACE IHanjaConvert
DECLARE_INTERFACE_(IHanjaConvert, IUnknown) {
  BEGIN_INTERFACE

  /* Slot 0. IID_IHanjaConvert gives this pointer; IID_IHanjaDB and the id of IUnknown give the
   * object's IHanjaDB pointer; any other id gives E_NOINTERFACE with *ppvObject set to null, a
   * null ppvObject gives E_POINTER. On success one reference is added. */
  STDMETHOD(QueryInterface)(THIS_ REFIID riid, void** ppvObject) PURE;

  /* Slots 1 and 2. The object's reference count, as IHanjaDB's AddRef and Release. */
  STDMETHOD_(ULONG, AddRef)(THIS) PURE;
  STDMETHOD_(ULONG, Release)(THIS) PURE;

  /* Slot 3. Converts text, length units long (-1: up to its terminating zero unit), in mode (one
   * of HANJADB_CONVERT_*), sets *out to the result, zero-terminated, and returns the result's
   * length in units (zero units of text are copied too; the length counts them). The result
   * belongs to the object and stays valid until the next Convert on it or its last Release;
   * copy what you keep. Returns -1, leaving *out untouched, for a null text or out, a length
   * below -1, or an unknown mode. With no dictionary open every character takes its Unicode
   * reading. */
  STDMETHOD_(int, Convert)
  (THIS_ const HANJADB_CHAR* text, int length, int mode, HANJADB_CHAR** out) PURE;

  END_INTERFACE
};
#undef INTERFACE

/* C++ on Windows: __uuidof(IHanjaDB) is IID_IHanjaDB and __uuidof(IHanjaConvert)
 * IID_IHanjaConvert, so IID_PPV_ARGS works with both. */
#if defined(__cplusplus) && defined(_WIN32)
#if defined(_MSC_VER)
struct __declspec(uuid("F06E977D-56D6-47F8-AF1B-9527F8EF2AD8")) IHanjaDB;
struct __declspec(uuid("D286890E-BC92-4BCC-8B22-37AEA4539295")) IHanjaConvert;
#elif defined(__CRT_UUID_DECL)
__CRT_UUID_DECL(IHanjaDB, 0xF06E977D, 0x56D6, 0x47F8, 0xAF, 0x1B, 0x95, 0x27, 0xF8, 0xEF, 0x2A, 0xD8)
__CRT_UUID_DECL(IHanjaConvert, 0xD286890E, 0xBC92, 0x4BCC, 0x8B, 0x22, 0x37, 0xAE, 0xA4, 0x53, 0x92,
                0x95)
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's only export. Given a pointer to IID_IHanjaDB (all 16 bytes are compared), creates
 * a new, independent object, both dictionaries closed, and returns its IHanjaDB pointer holding
 * one reference. Any other id, or a null iid, gives null and creates nothing. On Windows the
 * first object loads KvoBL70.dll from KvoMavid.dll's own folder (else from the search path); when
 * it cannot be loaded, or lacks a function, the result is null too, and a later call tries
 * again. */
IHanjaDB* STDAPICALLTYPE CreateMavidModule(const IID* iid);

/* The type to cast the looked-up address of CreateMavidModule to. */
typedef IHanjaDB*(STDAPICALLTYPE* PFN_CREATEMAVIDMODULE)(const IID* iid);

#ifdef __cplusplus
}
#endif

#endif /* HANJADB_HANJADB_H_ */
