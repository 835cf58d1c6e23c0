// The main of the test programs that load blockdelta.dll over the stand-in vssapi.dll beside
// them: Wine must be told to prefer that one before the tests run (see NativeVssapi.h).
#include <gtest/gtest.h>

#include "NativeVssapi.h"

int main(int argc, char** argv) {
  if (const int relaunched = blockdelta::testing::RunWithVssapiBesideTheProgram(); relaunched >= 0) {
    return relaunched;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
