// A system library loaded when it is first needed, its entry points bound by name. A program
// that never reads the format never pays for loading the library and all it pulls in.
#pragma once

namespace kestrel {

class SharedLibrary {
 public:
  // `soname` is a library name as the loader finds it in the system's library folders. The
  // library stays loaded for the life of the process.
  explicit SharedLibrary(const char* soname);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  bool Loaded() const { return handle_ != nullptr; }
  // Binds `fn` to the entry point `name`: false (fn null) when the library or the name is missing.
  template <class F>
  bool Bind(F*& fn, const char* name) const {
    fn = reinterpret_cast<F*>(Symbol(name));
    return fn != nullptr;
  }

 private:
  void* Symbol(const char* name) const;
  void* handle_ = nullptr;
};

}  // namespace kestrel

// Declares `struct TYPE`, one pointer per entry point that ENTRY_POINTS(X) names with X(name), and
// `const TYPE* LOADER()`, which loads SONAME once and binds every entry point: null when the library
// or any of them is missing.
#define KESTREL_SHARED_LIBRARY(TYPE, LOADER, SONAME, ENTRY_POINTS)              \
  struct TYPE {                                                                 \
    ENTRY_POINTS(KESTREL_LIBRARY_MEMBER)                                        \
  };                                                                            \
  inline const TYPE* LOADER() {                                                 \
    static const TYPE* loaded = [] {                                            \
      static const ::kestrel::SharedLibrary so(SONAME);                         \
      static TYPE lib;                                                          \
      bool bound = so.Loaded();                                                 \
      ENTRY_POINTS(KESTREL_LIBRARY_BIND)                                        \
      return bound ? &lib : nullptr;                                            \
    }();                                                                        \
    return loaded;                                                              \
  }
#define KESTREL_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
#define KESTREL_LIBRARY_BIND(name) bound = bound && so.Bind(lib.name, #name);
