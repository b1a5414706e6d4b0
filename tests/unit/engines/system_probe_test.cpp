/*
 * Tests the Linux-side probes. parseMemInfo reads /proc/meminfo-style text and gibCutToTenth
 * truncates bytes to tenths of a GiB. parseNvidiaSmi reads comma-separated GPU lines, and
 * parseLspci reads quoted lspci device lines, taking VRAM from a sysfs-like folder whose path is
 * passed in. recommendBackend chooses between cpu and vulkan from GPU names and vendors.
 */
#include "engines/system_probe.h"

#include <gtest/gtest.h>

#include "support/test_server.h"

TEST(SystemProbe, MemoryIsCutToATenthOfAGiB) {
  // 17136900000 / 2^30 ≈ 15.96, which is cut to 15.9. 17179869184 is exactly 2^34 bytes, so it
  // gives 16.0 with nothing to cut.
  EXPECT_DOUBLE_EQ(gibCutToTenth(17136900000.0), 15.9);
  EXPECT_DOUBLE_EQ(gibCutToTenth(17179869184.0), 16.0);
  // 16734272 kB × 1024 = 17135894528 bytes ≈ 15.96 GiB, which is cut to 15.9. A missing MemTotal
  // line, a non-numeric value, or empty text falls back to 16.
  EXPECT_DOUBLE_EQ(parseMemInfo("MemTotal:       16734272 kB\nMemFree: 1 kB\n"), 15.9);
  EXPECT_DOUBLE_EQ(parseMemInfo("MemFree:  1 kB\n"), 16);
  EXPECT_DOUBLE_EQ(parseMemInfo("MemTotal: lots\n"), 16);
  EXPECT_DOUBLE_EQ(parseMemInfo(""), 16);
}

TEST(SystemProbe, NvidiaSmiLines) {
  // Each line is split at its commas and the fields are trimmed. Lines with no comma and blank
  // lines give no GPU. "[N/A]" memory reads as 0, a third field is ignored, and Vendor is always
  // set to NVIDIA.
  auto gpus = parseNvidiaSmi("\n NVIDIA GeForce RTX 4090 , 24564 \nno comma here\nTesla T4, [N/A], extra\n\n");
  ASSERT_EQ(gpus.size(), 2u);
  EXPECT_EQ(gpus[0].Name, "NVIDIA GeForce RTX 4090");
  EXPECT_EQ(gpus[0].VRAMMB, 24564);
  EXPECT_EQ(gpus[0].Vendor, "NVIDIA");
  EXPECT_EQ(gpus[1].Name, "Tesla T4");
  EXPECT_EQ(gpus[1].VRAMMB, 0);
  EXPECT_TRUE(parseNvidiaSmi("only\nlines without\ncommas").empty());
}

TEST(SystemProbe, LspciDisplayDevicesWithSysfsMemory) {
  TempDir sys;
  // The sysfs file sits under the full PCI address including the 0000: domain, which the lspci
  // line for 03:00.0 omits. 8573157376 / 1048576 = 8176 MB.
  sys.write("0000:03:00.0/mem_info_vram_total", "8573157376\n");
  const char* out =
      "00:00.0 \"Host bridge\" \"Intel Corporation\" \"Xeon E3-1200\" -r09 \"Dell\" \"Device 0123\"\n"
      "00:02.0 \"VGA compatible controller\" \"Intel Corporation\" \"UHD Graphics 630\" -r02 \"Dell\" \"Device 0124\"\n"
      "03:00.0 \"VGA compatible controller\" \"Advanced Micro Devices, Inc. [AMD/ATI]\" \"Navi 23\" -rc7 \"\" \"\"\n"
      "0001:04:00.0 \"3D controller\" \"NVIDIA Corporation\" \"GA100\" -ra1 \"\" \"\"\n"
      "05:00.0 \"Display controller\" \"Acme\" \"\" \"\" \"\"\n";
  // Only display-class lines become GPUs, taking Name from the device field and Vendor from the
  // vendor field. The host bridge and the final Acme line yield no entry, and the 0001:-domain
  // NVIDIA line is kept.
  auto gpus = parseLspci(out, sys.path());
  ASSERT_EQ(gpus.size(), 3u);
  EXPECT_EQ(gpus[0].Name, "UHD Graphics 630");
  EXPECT_EQ(gpus[0].Vendor, "Intel Corporation");
  // No mem_info_vram_total file exists for 00:02.0, so its VRAM is 0.
  EXPECT_EQ(gpus[0].VRAMMB, 0);
  EXPECT_EQ(gpus[1].Name, "Navi 23");
  EXPECT_EQ(gpus[1].VRAMMB, 8176);
  EXPECT_EQ(gpus[2].Vendor, "NVIDIA Corporation");
}

TEST(SystemProbe, BackendBySubstringOfNameAndVendor) {
  struct Case {
    std::vector<GPUInfo> gpus;
    const char* want;
  };
  for (const Case& c : {
           // No GPUs, or only a VMware adapter, gives cpu. Adding an Intel GPU next to llvmpipe
           // gives vulkan, as does an NVIDIA card. Matching is by substring, so "arc" inside
           // "Search" counts.
           Case{{}, "cpu"},
           Case{{{"SVGA II Adapter", 0, "VMware"}}, "cpu"},
           Case{{{"llvmpipe", 0, "Mesa"}, {"UHD 620", 0, "Intel Corporation"}}, "vulkan"},
           Case{{{"RTX 3060", 12288, "NVIDIA"}}, "vulkan"},
           Case{{{"Search adapter", 0, "x"}}, "vulkan"},  // "arc" inside a longer word counts
       }) {
    EXPECT_EQ(recommendBackend(c.gpus), c.want);
  }
}
