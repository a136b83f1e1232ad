// main() of test binaries that need a QApplication: it lives for the whole run and goes
// away before static destructors, as Qt requires.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
