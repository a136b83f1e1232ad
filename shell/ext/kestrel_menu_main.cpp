// kestrel-menu: the context menu for file managers. They call it with the selected paths; it runs
// the handlers registered in the store, as Explorer would.
//   kestrel-menu query PATH...       prints "id<TAB>text<TAB>help" per item
//   kestrel-menu invoke ID PATH...   runs the item with that id
//   kestrel-menu popup PATH...       shows the items at the pointer and runs the chosen one
//   kestrel-menu register LIBRARY    calls the library's own registration (unregister: its removal)
// A "--" before the paths ends the arguments that are not names.
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QMenu>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/program_args.h"
#include "shell/ext/menu_host.h"
#include "shell/ext/shell_ids.h"

using namespace kestrel;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: kestrel-menu query [--] PATH... | invoke ID [--] PATH... | popup [--] PATH... | register LIBRARY | "
               "unregister LIBRARY\n");
  return 2;
}

int Register(const char* library, bool add) {
  // A name typed on the command line means the file from here.
  char* real = ::realpath(library, nullptr);
  std::string path = real ? real : library;
  std::free(real);
  std::string error;
  auto server = shell::ServerLibrary::Open(path, &error);
  if (!server) {
    std::fprintf(stderr, "kestrel-menu: %s\n", error.c_str());
    return 1;
  }
  shell::ServerLibrary::PlainFn fn = add ? server->DllRegisterServer : server->DllUnregisterServer;
  com::HRESULT hr = fn ? fn() : com::E_NOTIMPL;
  if (com::Failed(hr)) std::fprintf(stderr, "kestrel-menu: registration failed (0x%08X)\n", unsigned(hr));
  return com::Succeeded(hr) ? 0 : 1;
}

int Popup(ProgramArgs& args, shell::MenuHost& host) {
  QApplication app(args.QtArgc(), args.QtArgv());
  QMenu menu;
  for (const shell::HostItem& item : host.Items()) {
    QAction* action = menu.addAction(QString::fromStdString(item.text));
    if (!item.icon.empty()) action->setIcon(QIcon(QString::fromStdString(item.icon)));
    action->setStatusTip(QString::fromStdString(item.help));
    action->setData(item.id);
  }
  QAction* chosen = menu.exec(QCursor::pos());
  if (!chosen) return 1;
  return com::Succeeded(host.Invoke(chosen->data().toUInt())) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  ProgramArgs args(argc, argv);
  const std::vector<std::string>& a = args.Args();
  if (a.size() < 2) return Usage();
  const std::string& command = a[0];
  if (command == "register" || command == "unregister") return a.size() == 2 ? Register(a[1].c_str(), command == "register") : Usage();
  size_t first = command == "invoke" ? 2 : 1;
  if (a.size() <= first || (command != "query" && command != "invoke" && command != "popup")) return Usage();
  // File managers may give names relative to the open folder; the handlers get them whole.
  std::vector<std::string> paths;
  for (size_t i = first; i < a.size(); ++i) paths.push_back(AbsolutePath(a[i]));
  shell::MenuHost host;
  std::string error;
  // The extension beside this program serves a user who never registered one.
  if (!host.Load(paths, com::CMF_NORMAL, &error, proc::SelfFolder() + "/" + shell::kExtensionLibrary)) {
    std::fprintf(stderr, "kestrel-menu: %s\n", error.c_str());
    return 1;
  }
  if (command == "query") {
    for (const shell::HostItem& item : host.Items())
      std::printf("%u\t%s\t%s\n", unsigned(item.id), item.text.c_str(), item.help.c_str());
    return 0;
  }
  if (command == "invoke") {
    char* end = nullptr;
    unsigned long id = std::strtoul(a[1].c_str(), &end, 10);
    if (!end || *end || id == 0) return Usage();
    return com::Succeeded(host.Invoke(uint32_t(id))) ? 0 : 1;
  }
  return Popup(args, host);
}
