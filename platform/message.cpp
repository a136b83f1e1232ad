/*
 * Keeps one process-wide message handler behind a mutex and passes each message to it, starting
 * with one that prints to standard error.
 */
#include "platform/message.h"

#include <cstdio>
#include <mutex>

namespace kestrel {
namespace {

std::mutex g_mutex;

int DefaultHandler(const std::string& text, const std::string& caption, unsigned flags) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  unsigned buttons = flags & 0xF;
  return (buttons == MB_YESNO || buttons == MB_YESNOCANCEL) ? IDYES : IDOK;
}

MessageHandler& Current() {
  static MessageHandler handler = DefaultHandler;
  return handler;
}

}  // namespace

int ShowMessage(const std::string& text, const std::string& caption, unsigned flags) {
  MessageHandler h;
  {
    // Only the copy is made under the lock. A handler may block on a dialog or call back into
    // these functions without a deadlock.
    std::lock_guard<std::mutex> lock(g_mutex);
    h = Current();
  }
  return h ? h(text, caption, flags) : IDOK;
}

MessageHandler SetMessageHandler(MessageHandler handler) {
  std::lock_guard<std::mutex> lock(g_mutex);
  MessageHandler old = Current();
  // An empty handler brings the default back.
  Current() = handler ? std::move(handler) : MessageHandler(DefaultHandler);
  return old;
}

}  // namespace kestrel
