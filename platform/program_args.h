// A program's command line split between Qt and the program. Qt takes options of its own out of
// the argv it is given (-platform, -platformpluginpath, -style, -reverse, -session, ...), so a
// file named like one would be taken as one: Qt gets the program name alone, and the program
// reads its own arguments from here.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

class ProgramArgs {
 public:
  ProgramArgs(int argc, char** argv) {
    if (argc > 0 && argv[0]) m_qtArgv[0] = argv[0];
    // None of our programs has options: "--" only marks where names begin, and the first one goes.
    bool sawEnd = false;
    for (int i = 1; i < argc; ++i) {
      if (!sawEnd && std::string_view(argv[i]) == "--") {
        sawEnd = true;
        m_namesFrom = m_args.size();
        continue;
      }
      m_args.emplace_back(argv[i]);
    }
  }
  ProgramArgs(const ProgramArgs&) = delete;
  ProgramArgs& operator=(const ProgramArgs&) = delete;

  // What QApplication gets; valid as long as this object, which must outlive the application.
  int& QtArgc() { return m_qtArgc; }
  char** QtArgv() { return m_qtArgv; }
  // The program's own arguments after its name.
  const std::vector<std::string>& Args() const { return m_args; }
  // Where "--" stood: Args() from this index on are names, whatever they read like. kNoEnd without one.
  static constexpr size_t kNoEnd = size_t(-1);
  size_t NamesFrom() const { return m_namesFrom; }

 private:
  char m_noName[1] = {0};
  int m_qtArgc = 1;
  char* m_qtArgv[2] = {m_noName, nullptr};
  std::vector<std::string> m_args;
  size_t m_namesFrom = kNoEnd;
};

// `path` against the current folder when it is relative; it is not resolved, so links and ".."
// stay as given. Names are passed on only so: a relative name means nothing to another program.
std::string AbsolutePath(const std::string& path);

}  // namespace kestrel
