/*
 * Holds the extension's identifiers and builds its registration as plain lists of key, value name
 * and data. ClassPart and TypeLibPart are the shared pieces: ClassKeys joins them, and
 * RegistrationKeys adds the handler keys and a prefix. Nothing reaches the store until a list is
 * passed to WriteKeys.
 */
#include "shell/ext/shell_ids.h"

namespace kestrel::shell {

// DllGetClassObject compares against this value and the registered keys are named by it, so
// changing it cuts off existing registrations.
const com::CLSID CLSID_KestrelContextMenu = {0xf430467d, 0xb50b, 0x4516, {0x9a, 0x02, 0x6b, 0xe9, 0x6e, 0xf8, 0x5a, 0x98}};
const com::GUID LIBID_KESTRELEXTLib = {0x1cd22f45, 0xf6d0, 0x40b4, {0xb1, 0xfd, 0x80, 0xd5, 0xd6, 0x7b, 0x09, 0xae}};

// The order matters: RegistrationKeys picks the entries by index.
std::vector<std::string> HandlerKeys() {
  std::string tail = std::string("\\shellex\\ContextMenuHandlers\\") + kHandlerName;
  return {"*" + tail, "Directory" + tail, "Drive" + tail};
}

namespace {

// An empty value name means the key's default value. ServerPathOf reads the library back from
// InprocServer32, and ServerLibrary::Open takes only an absolute path.
std::vector<KeyValue> ClassPart(const std::string& library) {
  std::string clsid = "CLSID\\" + com::GuidToString(CLSID_KestrelContextMenu);
  std::string text = com::GuidToString(CLSID_KestrelContextMenu);
  std::string vi = kVersionIndependentProgId, pid = kProgId;
  return {
      {clsid, "", kClassDescription},
      {clsid + "\\InprocServer32", "", library},
      {clsid + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {clsid + "\\ProgID", "", kProgId},
      {clsid + "\\TypeLib", "", com::GuidToString(LIBID_KESTRELEXTLib)},
      {clsid + "\\VersionIndependentProgID", "", kVersionIndependentProgId},
      {vi, "", kClassDescription},
      {vi + "\\CLSID", "", text},
      {vi + "\\CurVer", "", kProgId},
      {pid, "", kClassDescription},
      {pid + "\\CLSID", "", text},
  };
}

std::vector<KeyValue> TypeLibPart(const std::string& library, const std::string& helpFolder) {
  std::string lib = "TypeLib\\" + com::GuidToString(LIBID_KESTRELEXTLib) + "\\1.0";
  return {
      {lib, "", kTypeLibDescription},
      {lib + "\\0\\win32", "", library},
      {lib + "\\FLAGS", "", "0"},
      {lib + "\\HELPDIR", "", helpFolder},
  };
}

}  // namespace

std::vector<KeyValue> ClassKeys(const std::string& libraryPath, const std::string& helpFolder) {
  std::vector<KeyValue> keys = ClassPart(libraryPath);
  for (KeyValue& kv : TypeLibPart(libraryPath, helpFolder)) keys.push_back(std::move(kv));
  return keys;
}

std::vector<KeyValue> RegistrationKeys(const std::string& libraryPath, const std::string& helpFolder,
                                       const std::string& prefix) {
  std::string clsid = com::GuidToString(CLSID_KestrelContextMenu);
  std::vector<std::string> handlers = HandlerKeys();
  std::vector<KeyValue> keys = {{handlers[0], "", clsid}};
  for (KeyValue& kv : ClassPart(libraryPath)) keys.push_back(std::move(kv));
  keys.push_back({handlers[1], "", clsid});
  keys.push_back({handlers[2], "", clsid});
  for (KeyValue& kv : TypeLibPart(libraryPath, helpFolder)) keys.push_back(std::move(kv));
  // Added last, to every key at once and with no separator, so a prefix must bring its own
  // trailing backslash.
  for (KeyValue& kv : keys) kv.key = prefix + kv.key;
  return keys;
}

}  // namespace kestrel::shell

namespace kestrel::shell {

// On false, DllRegisterServer stops before it writes the handler keys.
bool WriteKeys(reg::Root root, const std::vector<KeyValue>& keys) {
  return reg::SetStrings(root, keys);
}

}  // namespace kestrel::shell
