/* The COM basics the HanjaDB interface is declared with: HRESULT, ULONG, GUID/IID, IUnknown and
 * the interface-declaration macros (DECLARE_INTERFACE_, STDMETHOD_, THIS_, PURE, ...).
 *
 * On Windows these are the SDK's own, from <objbase.h>. Elsewhere this header supplies a small
 * stand-in of the same shapes, so that one interface declaration serves both and a C host sees
 * the same lpVtbl structures on every system:
 *   HRESULT   32-bit signed, ULONG 32-bit unsigned;
 *   GUID/IID  16 bytes: Data1 (32 bits), Data2, Data3 (16 bits each), Data4 (8 bytes);
 *   REFIID    const IID& in C++, const IID* in C;
 *   IUnknown  QueryInterface, AddRef, Release, in that order; in C++ a class of pure virtual
 *             functions, in C a struct whose only field is lpVtbl.
 * Interface methods use the platform's COM calling convention (STDMETHODCALLTYPE: __stdcall on
 * 32-bit Windows, the default elsewhere). Usable from C and C++. */

#ifndef HANJADB_COM_TYPES_H_
#define HANJADB_COM_TYPES_H_

#if defined(_WIN32)

#include <objbase.h>

#else /* !_WIN32 */

#include <stdint.h>

typedef int32_t HRESULT;
typedef uint32_t ULONG;

#ifndef GUID_DEFINED
#define GUID_DEFINED
typedef struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
#endif

typedef GUID IID;

#ifdef __cplusplus
#define REFIID const IID&
#else
#define REFIID const IID*
#endif

#define S_OK ((HRESULT)0)
#define E_NOINTERFACE ((HRESULT)0x80004002u)
#define E_POINTER ((HRESULT)0x80004003u)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define BEGIN_INTERFACE
#define END_INTERFACE

#ifdef __cplusplus
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define PURE = 0
#define THIS_
#define THIS void
#define DECLARE_INTERFACE(iface) struct iface
#define DECLARE_INTERFACE_(iface, baseiface) struct iface : public baseiface
#else
#define STDMETHOD(method) HRESULT(STDMETHODCALLTYPE* method)
#define STDMETHOD_(type, method) type(STDMETHODCALLTYPE* method)
#define PURE
#define THIS_ INTERFACE *This,
#define THIS INTERFACE* This
#define DECLARE_INTERFACE(iface)          \
  typedef struct iface {                  \
    struct iface##Vtbl* lpVtbl;           \
  } iface;                                \
  typedef struct iface##Vtbl iface##Vtbl; \
  struct iface##Vtbl
#define DECLARE_INTERFACE_(iface, baseiface) DECLARE_INTERFACE(iface)
#endif

#ifndef __IUnknown_INTERFACE_DEFINED__
#define __IUnknown_INTERFACE_DEFINED__
#undef INTERFACE
#define INTERFACE IUnknown
DECLARE_INTERFACE(IUnknown) {
  BEGIN_INTERFACE
  STDMETHOD(QueryInterface)(THIS_ REFIID riid, void** ppvObject) PURE;
  STDMETHOD_(ULONG, AddRef)(THIS) PURE;
  STDMETHOD_(ULONG, Release)(THIS) PURE;
  END_INTERFACE
};
#undef INTERFACE
#endif

#endif /* _WIN32 */

#endif /* HANJADB_COM_TYPES_H_ */
