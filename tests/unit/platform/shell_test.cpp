/*
 * Checks that shellArgvIn builds a "-c" command line with bash when the given folder holds bash
 * and with sh otherwise, and that shellExitCode turns a signal death into 128 plus the signal, so
 * 9 gives 137.
 */
#include "platform/shell.h"

#include <gtest/gtest.h>

#include "support/test_server.h"

TEST(Shell, PrefersBashAndFallsBackToSh) {
  TempDir withBash, withoutBash;
  withBash.write("bash", "#!/bin/sh\n", true);
  withoutBash.write("sh", "#!/bin/sh\n", true);
  using V = std::vector<std::string>;
  EXPECT_EQ(shellArgvIn("echo 'a b'; ls", withBash.path()), (V{"bash", "-c", "echo 'a b'; ls"}));
  EXPECT_EQ(shellArgvIn("echo hi", withoutBash.path()), (V{"sh", "-c", "echo hi"}));
}

TEST(Shell, ExitCodesAreNeverNegative) {
  struct Case {
    ExitStatus status;
    uint32_t code;
  };
  for (const auto& c : std::vector<Case>{
           {{true, 0, 0}, 0}, {{true, 3, 0}, 3}, {{true, 255, 0}, 255}, {{false, 0, 9}, 137}, {{false, 0, 11}, 139}}) {
    EXPECT_EQ(shellExitCode(c.status), c.code) << c.status.code << "/" << c.status.signal;
  }
}
