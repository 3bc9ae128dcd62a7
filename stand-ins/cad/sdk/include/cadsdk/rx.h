// Module entry, runtime classes, the system registry and the dynamic linker.
#pragma once

#include <string>

#include "cadsdk/acad_status.h"
#include "cadsdk/adesk.h"

namespace AcRx {
enum AppMsgCode {
  kInitAppMsg = 1,
  kUnloadAppMsg = 2,
  kLoadDwgMsg = 3,
  kUnloadDwgMsg = 4,
  kQuitMsg = 5,
};
enum AppRetCode {
  kRetOK = 0,
  kRetError = 3,
};
}  // namespace AcRx

// C linkage keeps the name unmangled and default visibility keeps it exported, so a loader can
// look the function up by name even in a module built with hidden symbols.
extern "C" __attribute__((visibility("default"))) AcRx::AppRetCode acrxEntryPoint(AcRx::AppMsgCode msg,
                                                                                   void* appId);

typedef void (*AcRxFunctionPtr)();

class CADSDK_API AcRxClass {
 public:
  AcRxClass(const ACHAR* name, const ACHAR* dxfName, AcRxClass* parent);
  // The pointer leads into m_name, so it is valid no longer than this class object.
  const ACHAR* name() const { return m_name.c_str(); }
  const ACHAR* dxfName() const { return m_dxf.c_str(); }
  AcRxClass* myParent() const { return m_parent; }
  bool isDerivedFrom(const AcRxClass* other) const;

 private:
  std::wstring m_name;
  std::wstring m_dxf;
  // Held as a plain pointer and not freed here, so the parent has to outlive this object.
  AcRxClass* m_parent;
};

class CADSDK_API AcRxObject {
 public:
  virtual ~AcRxObject();
  virtual AcRxClass* isA() const;
  // A null isA() answers false before anything is called through it, so an object without a class
  // descriptor is of no kind.
  bool isKindOf(const AcRxClass* cls) const { return isA() != nullptr && isA()->isDerivedFrom(cls); }
  static AcRxClass* desc();
  // Unlike the cast() that CADSDK_RX_MEMBERS declares, this one tests no class: it just drops
  // const, and null comes back as null.
  static AcRxObject* cast(const AcRxObject* o) { return const_cast<AcRxObject*>(o); }
};

// Declares desc(), cast() and isA() of an SDK class.
#define CADSDK_RX_MEMBERS(T)                                                  \
  static AcRxClass* desc();                                                   \
  static T* cast(const AcRxObject* o) {                                       \
    return (o != nullptr && o->isKindOf(desc())) ? static_cast<T*>(const_cast<AcRxObject*>(o)) \
                                                 : nullptr;                   \
  }                                                                           \
  AcRxClass* isA() const override

class CADSDK_API AcRxDictionary : public AcRxObject {
 public:
  AcRxObject* at(const ACHAR* key) const;
};

class CADSDK_API AcRxDynamicLinker : public AcRxObject {
 public:
  bool unlockApplication(void* appId);
  bool lockApplication(void* appId);
  bool registerAppMDIAware(void* appId);
  bool registerAppNotMDIAware(void* appId);
};

CADSDK_API AcRxDictionary* acrxSysRegistry();
