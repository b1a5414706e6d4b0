/*
 * Checks the parsers for Windows CIM query output. parseCimMemory turns a byte count into GiB and
 * falls back to 16 when the text is empty, blank or not a plain number. parseCimVideoControllers
 * reads either a single adapter object or an array of them into GPU records, and recommendBackend
 * then picks a backend from those records.
 */
#include "engines/cim_probe.h"

#include <gtest/gtest.h>

TEST(CimProbe, Memory) {
  struct Case {
    const char* output;
    // Expected GiB value: 17136900000 bytes / 2^30 ≈ 15.96, which is expected as 15.9, so the
    // value is cut to a tenth rather than rounded.
    double gib;
  } cases[] = {
      {"\r\n17179869184\r\n", 16},
      {"17136900000", 15.9},
      {"", 16},
      {"   \n", 16},
      {"lots", 16},
      {"17179869184 bytes", 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_DOUBLE_EQ(parseCimMemory(c.output), c.gib);
  }
}

TEST(CimProbe, VideoControllers) {
  // A bare object is what the query prints for exactly one adapter.
  auto one = parseCimVideoControllers(
      "{\"Name\":\"Intel(R) UHD Graphics 630\",\"AdapterCompatibility\":\"Intel Corporation\","
      "\"AdapterRAM\":4293918720}\r\n");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].Name, "Intel(R) UHD Graphics 630");
  EXPECT_EQ(one[0].Vendor, "Intel Corporation");
  // AdapterRAM is in bytes: 4293918720 / 1048576 = 4095 MB exactly.
  EXPECT_EQ(one[0].VRAMMB, 4095);

  auto list = parseCimVideoControllers(
      "[{\"Name\":\"Microsoft Basic Display Adapter\",\"AdapterCompatibility\":\"(Standard display types)\"},"
      "{\"Name\":\"\",\"AdapterCompatibility\":\"x\",\"AdapterRAM\":1},"
      "{\"Name\":\"AMD Radeon RX 6600\",\"AdapterCompatibility\":\"Advanced Micro Devices, Inc.\","
      "\"AdapterRAM\":null}]");
  // The entry with an empty Name is dropped even though it has RAM. The basic display adapter
  // without AdapterRAM is kept with 0, and a null AdapterRAM also gives 0.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].VRAMMB, 0);
  EXPECT_EQ(list[1].Name, "AMD Radeon RX 6600");
  EXPECT_EQ(recommendBackend(list), "vulkan");

  // A wrong type anywhere, such as a numeric Name, a string AdapterRAM or bare numbers in the
  // array, yields an empty list rather than the adapters that did parse.
  for (const char* bad : {"", "not json", "[1,2]", "{\"Name\":5}", "[{\"Name\":\"x\",\"AdapterRAM\":\"lots\"}]"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(parseCimVideoControllers(bad).empty());
  }
}
