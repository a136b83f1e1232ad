/*
 * Turns a file selection into menu items and, once one is chosen, into a detached run of the main
 * program. Initialize stores the trimmed paths and sets a selection mode from 0 to 4;
 * QueryContextMenu, GetCommandString and InvokeCommand all switch on that mode, so Initialize has
 * to come first. An item is known by its offset from idCmdFirst, which means the order of labels,
 * help texts and verbs must agree across those three methods. The path helpers at the top work on
 * the text alone, without looking at the disk.
 */
#include "shell/ext/context_menu.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/archive_type.h"
#include "common/folders.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/program_args.h"
#include "shell/ext/shell_ids.h"

namespace kestrel::shell {
namespace {

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through untouched
// and the locale plays no part.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// A selected path without trailing slashes ("/" stays).
std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string LastComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The root keeps its slash: "/a" gives "/", "/d/a" gives "/d", and a bare name gives "". Joined
// accepts all three forms back.
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The extension of the last component: from its last dot on, "" when it has none.
std::string ExtensionOf(const std::string& path) {
  std::string name = LastComponent(path);
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

// Expects a bare name, not a path, because a dot in a folder would count too. Only the last dot
// cuts: "a.tar.gz" becomes "a.tar".
std::string WithoutExtension(const std::string& name) {
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string Joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : (folder == "/" ? "/" + name : folder + "/" + name);
}

// `what` must not be empty, since find would then match forever. Each search starts again at the
// front, so a match formed by an earlier removal goes too: "((2)2)" first becomes "(2)" and then
// "".
void EraseAll(std::string& s, const std::string& what) {
  for (size_t at; (at = s.find(what)) != std::string::npos;) s.erase(at, what.size());
}

// Copies at most size-1 units and a terminating zero; UTF-8 is never cut inside a character.
void CopyNarrow(const std::string& text, char* out, uint32_t size) {
  // `size` must be at least 1, or size - 1 wraps around; GetCommandString turns 0 away before it
  // gets here.
  size_t n = std::min<size_t>(text.size(), size - 1);
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Decodes UTF-8 to one unit per character. A byte that cannot start a sequence, or a sequence
// running past the end, yields U+FFFD and moves on by a single byte, so the loop always advances.
std::u32string Utf32(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + size_t(extra) >= s.size()) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // following bytes. For EC 95 95, extra is 2, 0xEC & 0x0F is 0xC, and the two steps below give
    // 0x315 and then 0xC555.
    char32_t cp = extra == 0 ? c : (c & (0x3F >> extra));
    for (int k = 1; k <= extra; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3F);
    out += cp;
    i += size_t(extra) + 1;
  }
  return out;
}

// `size` counts char32_t units including the terminating zero, not bytes, and must be at least 1.
void CopyWide(const std::string& text, char32_t* out, uint32_t size) {
  std::u32string wide = Utf32(text);
  size_t n = std::min<size_t>(wide.size(), size - 1);
  std::copy_n(wide.begin(), n, out);
  out[n] = U'\0';
}

}  // namespace

bool HasArchiveExtension(const std::string& path) {
  std::string ext = Lower(ExtensionOf(Trimmed(path)));
  if (ext.empty()) return false;
  return std::any_of(ArchiveExtensionList.begin(), ArchiveExtensionList.end(),
                     [&](const char* e) { return Lower(e) == ext; });
}

std::string ProposeArchiveName(const std::string& selected) {
  // Only the last component is cut at its dot and numbered: a dot or "(2)" in a folder stays.
  std::string path = Trimmed(selected);
  std::string folder = FolderOf(path);
  std::string candidate = WithoutExtension(LastComponent(path)) + ".zip";
  // With a.zip present, "a.txt" goes on to "a(2).zip"; if that exists as well, n is 3, "(2)" is
  // erased and "a(3).zip" is tried.
  for (int n = 2; fs::Exists(Joined(folder, candidate)); ++n) {
    std::string base = WithoutExtension(candidate);
    // The two loops strip the numbers from n - 9 (not below 0) to n + 9, so counters replace each
    // other instead of piling up. A number the user wrote in that range goes as well: when
    // "report(5).zip" exists, the next try is "report(2).zip".
    for (int k = n; k >= 0 && k >= n - 9; --k) EraseAll(base, "(" + std::to_string(k) + ")");
    for (int k = n; k <= n + 9; ++k) EraseAll(base, "(" + std::to_string(k) + ")");
    candidate = base + "(" + std::to_string(n) + ").zip";
  }
  return candidate;
}

std::string OwnFolder() {
  Dl_info info{};
  // A loaded library is named by its full path; the program itself may be named as it was
  // started ("./prog"), which means nothing once the working folder changes.
  if (::dladdr(reinterpret_cast<void*>(&OwnFolder), &info) && info.dli_fname && info.dli_fname[0] == '/') {
    std::string file = info.dli_fname;
    // Resolves symbolic links, so that files beside the real library are found. realpath allocates
    // the result, which has to be freed; if it fails, the unresolved name is used.
    if (char* real = ::realpath(file.c_str(), nullptr)) {
      file = real;
      std::free(real);
    }
    return fs::ParentFolder(file);
  }
  return proc::SelfFolder();
}

std::string MainProgramPath() { return InstallLocationBeside(OwnFolder()) + "Kestrel/kestrel"; }

CKestrelContextMenu::CKestrelContextMenu(com::ModuleLock& module) : m_refs(module) {
  std::string icon = OwnFolder() + "/" + kMenuIcon;
  if (fs::Exists(icon)) m_strIcon = icon;
}

CKestrelContextMenu::~CKestrelContextMenu() = default;

com::HRESULT CKestrelContextMenu::QueryInterface(const com::IID& iid, void** out) {
  if (!out) return com::E_POINTER;
  // The object has two base subobjects, and the caller casts the void pointer back, so each branch
  // must store the matching base pointer. IUnknown is always answered through IContextMenu3, which
  // keeps the object's identity the same for every asker.
  if (iid == com::IID_IUnknown || iid == com::IID_IContextMenu || iid == com::IID_IContextMenu2 ||
      iid == com::IID_IContextMenu3) {
    *out = static_cast<com::IContextMenu3*>(this);
  } else if (iid == com::IID_IShellExtInit) {
    *out = static_cast<com::IShellExtInit*>(this);
  } else {
    *out = nullptr;
    return com::E_NOINTERFACE;
  }
  AddRef();
  return com::S_OK;
}

uint32_t CKestrelContextMenu::AddRef() { return m_refs.Add(); }

uint32_t CKestrelContextMenu::Release() {
  uint32_t left = m_refs.Drop();
  // The count is kept in a local because no member may be touched after the delete.
  if (left == 0) delete this;
  return left;
}

com::HRESULT CKestrelContextMenu::Initialize(const char*, const com::DropFiles* files, const char*) {
  if (!files || !files->paths) return com::E_INVALIDARG;
  // A second Initialize describes a new selection: nothing of the earlier one may be invoked.
  m_arrPaths.clear();
  m_nSelectionMode = 0;
  if (files->count == 1) {
    if (!files->paths[0] || !*files->paths[0]) return com::E_INVALIDARG;
    std::string path = Trimmed(files->paths[0]);
    m_arrPaths.push_back(path);
    m_strFolder = FolderOf(path);
    m_strExtension = ExtensionOf(path);
    m_strTitle = WithoutExtension(LastComponent(path));
    m_strSinglePath = path;
    // Decided by the name alone, so a folder called "x.zip" counts as an archive here.
    m_nSelectionMode = HasArchiveExtension(path) ? 1 : 2;
  } else if (files->count > 1) {
    bool allArchives = true;
    for (uint32_t i = 0; i < files->count; ++i) {
      // Null and empty entries are skipped. Folder and title come from the first path kept, and
      // even if just one remains the mode is 3 or 4, not 1 or 2.
      if (!files->paths[i] || !*files->paths[i]) continue;
      std::string path = Trimmed(files->paths[i]);
      if (m_arrPaths.empty()) {
        m_strFolder = FolderOf(path);
        m_strTitle = LastComponent(m_strFolder);
      }
      m_arrPaths.push_back(path);
      allArchives = allArchives && HasArchiveExtension(path);
    }
    m_nSelectionMode = m_arrPaths.empty() ? 0 : (allArchives ? 3 : 4);
  }
  return m_arrPaths.empty() ? com::E_INVALIDARG : com::S_OK;
}

com::HRESULT CKestrelContextMenu::QueryContextMenu(com::MenuModel* menu, uint32_t indexMenu, uint32_t idCmdFirst,
                                                   uint32_t, uint32_t flags) {
  // The success code carries the number of items added; MenuHost::Load advances its command ids by
  // it. A request for the default item alone gets 0.
  if (!menu || (flags & com::CMF_DEFAULTONLY)) return com::MakeSuccess(0);
  std::vector<std::string> texts;
  switch (m_nSelectionMode) {
    case 1:
    case 3: texts = {"압축 풀기", "여기에 압축 풀기"}; break;
    case 2: texts = {"압축 하기", ProposeArchiveName(m_strSinglePath) + "으로 압축"}; break;
    case 4: texts = {"압축 하기"}; break;
    default: return com::MakeSuccess(0);
  }
  for (uint32_t i = 0; i < texts.size(); ++i) {
    menu->InsertItem(indexMenu + i, idCmdFirst + i, texts[i]);
    if (!m_strIcon.empty()) menu->SetItemIcon(indexMenu + i, m_strIcon);
  }
  return com::MakeSuccess(uint32_t(texts.size()));
}

com::HRESULT CKestrelContextMenu::GetCommandString(uintptr_t offset, uint32_t kind, uint32_t*, void* text,
                                                   uint32_t size) {
  if (!text || size == 0) return com::E_INVALIDARG;
  std::string help;
  // Other kinds leave the help empty and still succeed, handing back an empty string.
  if (kind == com::GCS_HELPTEXTA || kind == com::GCS_HELPTEXTW) {
    switch (m_nSelectionMode) {
      case 1:
      case 3:
        if (offset == 0)
          help = "Show Kestrel window for extracting";
        else if (offset == 1)
          help = "Extract to " + Joined(m_strFolder, m_strTitle);
        else
          return com::E_INVALIDARG;
        break;
      case 2:
        if (offset == 0)
          help = "Show Kestrel window for Compressing";
        else if (offset == 1)
          help = "Compress to " + Joined(m_strFolder, m_strTitle) + ".zip";
        else
          return com::E_INVALIDARG;
        break;
      case 4:
        if (offset != 0) return com::E_INVALIDARG;
        help = "Compress with Kestrel";
        break;
      default: return com::E_INVALIDARG;
    }
  }
  if (kind & com::GCS_UNICODE)
    CopyWide(help, static_cast<char32_t*>(text), size);
  else
    CopyNarrow(help, static_cast<char*>(text), size);
  return com::S_OK;
}

com::HRESULT CKestrelContextMenu::InvokeCommand(const com::CommandInvokeInfo* info) {
  // Commands are accepted by offset only; a call that names a verb is refused.
  if (!info || info->verb) return com::E_INVALIDARG;
  const char* verb = nullptr;
  switch (m_nSelectionMode) {
    case 1:
    case 3: {
      static const char* const kVerbs[] = {"Extarct|Select", "Extarct|Direct", "Send|Archive"};
      if (info->offset > 2) return com::E_INVALIDARG;
      verb = kVerbs[info->offset];
      break;
    }
    case 2: {
      static const char* const kVerbs[] = {"Compress|Select", "Comress|Direct"};
      if (info->offset > 1) return com::E_INVALIDARG;
      verb = kVerbs[info->offset];
      break;
    }
    case 4:
      if (info->offset != 0) return com::E_INVALIDARG;
      verb = "Comress|All";
      break;
    default: return com::S_OK;
  }
  // An argument vector, never a command line: a path with a blank, a quote or a line break
  // arrives as one argument, and after "--" and made absolute no name reads as an option.
  std::vector<std::string> argv = {MainProgramPath(), verb, "--"};
  for (const std::string& path : m_arrPaths) argv.push_back(AbsolutePath(path));
  proc::StartDetached(argv);
  return com::S_OK;
}

// The items are just text and an icon, so there is nothing to draw or measure and menu messages
// need no work.
com::HRESULT CKestrelContextMenu::HandleMenuMsg(uint32_t, uintptr_t, intptr_t) { return com::S_OK; }

com::HRESULT CKestrelContextMenu::HandleMenuMsg2(uint32_t, uintptr_t, intptr_t, intptr_t*) { return com::S_OK; }

}  // namespace kestrel::shell
