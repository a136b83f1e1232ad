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
