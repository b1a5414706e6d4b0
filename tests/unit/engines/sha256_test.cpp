#include "engines/sha256.h"

#include <gtest/gtest.h>

#include "support/test_server.h"

namespace {

// Known answers, so a fault in reaching the digest library (it is loaded on
// first use) shows as a wrong digest, not only as a mismatch with itself.
TEST(Sha256File, KnownDigests) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(3 << 20, 'a'), "6f850bc94ae6f7de14297c01616c36d712d22864497b28a63b81d776b035e656"},  // several reads
  };
  TempDir t;
  for (const auto& [bytes, want] : cases) {
    SCOPED_TRACE(want);
    auto got = sha256File(t.write("f", bytes));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, want);
  }
  EXPECT_FALSE(sha256File(t.path() + "/missing"));
  EXPECT_FALSE(sha256File(t.path())) << "a folder has no digest";
}

}  // namespace
