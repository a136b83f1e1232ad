// A small COM-shaped object model of our own: identifiers, result codes, reference-counted
// interfaces, class factories and the module lock of a loadable library.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel::com {

using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
inline constexpr HRESULT E_POINTER = HRESULT(0x80004003u);
inline constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = HRESULT(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = HRESULT(0x80040111u);
// A failure made from a system error number (the "not found" of a delete is ENOENT).
inline constexpr HRESULT FromErrno(int err) { return err == 0 ? S_OK : HRESULT(0x80070000u | (uint32_t(err) & 0xFFFF)); }

inline constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
inline constexpr bool Failed(HRESULT hr) { return hr < 0; }
// A success code whose code part carries a number (the item count of a menu query).
inline constexpr HRESULT MakeSuccess(uint32_t code) { return HRESULT(code & 0xFFFF); }
inline constexpr uint32_t Code(HRESULT hr) { return uint32_t(hr) & 0xFFFF; }

struct GUID {
  uint32_t data1 = 0;
  uint16_t data2 = 0, data3 = 0;
  uint8_t data4[8] = {};
  friend bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;

// Registry text form with braces, upper-case hex: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string GuidToString(const GUID& g);
// Accepts the text form with or without braces, any case; nothing for anything else.
std::optional<GUID> GuidFromString(std::string_view text);

// Interface identifiers of this model (our own values).
extern const IID IID_IUnknown;
extern const IID IID_IClassFactory;

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
  virtual HRESULT LockServer(bool lock) = 0;
};

// The lock count of one loadable library: live objects, live factories and server locks.
// The library may be unloaded only while it is 0.
class ModuleLock {
 public:
  void Lock() { count_.fetch_add(1); }
  void Unlock() { count_.fetch_sub(1); }
  long Count() const { return count_.load(); }

 private:
  std::atomic<long> count_{0};
};

// Reference count of an object that holds one module lock while it lives.
class RefCount {
 public:
  explicit RefCount(ModuleLock& module) : module_(module) { module_.Lock(); }
  ~RefCount() { module_.Unlock(); }
  RefCount(const RefCount&) = delete;
  RefCount& operator=(const RefCount&) = delete;
  uint32_t Add() { return count_.fetch_add(1) + 1; }
  // The count after the release; the owner deletes itself at 0.
  uint32_t Drop() { return count_.fetch_sub(1) - 1; }

 private:
  ModuleLock& module_;
  std::atomic<uint32_t> count_{1};
};

// The class factory of one class T (T(ModuleLock&) with a reference count of 1 after construction).
// Aggregation is not offered: an outer object gets CLASS_E_NOAGGREGATION.
template <class T>
class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(ModuleLock& module) : module_(module), refs_(module) {}
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return refs_.Add(); }
  uint32_t Release() override {
    uint32_t left = refs_.Drop();
    if (left == 0) delete this;
    return left;
  }
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    T* object = new T(module_);
    HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
  }
  HRESULT LockServer(bool lock) override {
    if (lock)
      module_.Lock();
    else
      module_.Unlock();
    return S_OK;
  }

 private:
  ModuleLock& module_;
  RefCount refs_;
};

}  // namespace kestrel::com
