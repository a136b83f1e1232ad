// kestrel-menu: the context menu for file managers. They call it with the selected paths; it runs
// the handlers registered in the store, as Explorer would.
//   kestrel-menu query PATH...       prints "id<TAB>text<TAB>help" per item
//   kestrel-menu invoke ID PATH...   runs the item with that id
//   kestrel-menu popup PATH...       shows the items at the pointer and runs the chosen one
//   kestrel-menu register LIBRARY    calls the library's own registration (unregister: its removal)
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QMenu>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/ext/menu_host.h"

using namespace kestrel;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: kestrel-menu query PATH... | invoke ID PATH... | popup PATH... | register LIBRARY | "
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

int Popup(int argc, char** argv, shell::MenuHost& host) {
  QApplication app(argc, argv);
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
  if (argc < 3) return Usage();
  std::string command = argv[1];
  if (command == "register" || command == "unregister") return argc == 3 ? Register(argv[2], command == "register") : Usage();
  int first = command == "invoke" ? 3 : 2;
  if (argc <= first || (command != "query" && command != "invoke" && command != "popup")) return Usage();
  std::vector<std::string> paths(argv + first, argv + argc);
  shell::MenuHost host;
  std::string error;
  if (!host.Load(paths, com::CMF_NORMAL, &error)) {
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
    unsigned long id = std::strtoul(argv[2], &end, 10);
    if (!end || *end || id == 0) return Usage();
    return com::Succeeded(host.Invoke(uint32_t(id))) ? 0 : 1;
  }
  return Popup(argc, argv, host);
}
