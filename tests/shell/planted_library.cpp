// A library another user might name in a store: it says so when anything loads it.
#include <unistd.h>

__attribute__((constructor)) static void Loaded() {
  static const char text[] = "planted library loaded\n";
  (void)!::write(2, text, sizeof text - 1);
}
