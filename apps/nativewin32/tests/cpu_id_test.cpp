// The CPUID instruction, checked against what Linux reports for the same processor.
#include <fstream>

#include "com_vantrel_host_cpu_x86_DefaultCpuIdService.h"
#include "support/native_test.h"

namespace nativewin32::test {
namespace {

#define CPUID0 Java_com_vantrel_host_cpu_x86_DefaultCpuIdService_cpuid0

// "vendor_id : GenuineIntel" from the host's /proc/cpuinfo, through Wine's Z: drive.
std::string hostVendor() {
  std::ifstream cpuinfo("Z:\\proc\\cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    // rfind with position 0 only matches at the start of the line. The + 2 skips the colon and the
    // space after it.
    if (line.rfind("vendor_id", 0) == 0) return line.substr(line.find(':') + 2);
  }
  // An empty result makes the length assertion of the caller fail with its message.
  return {};
}

// Takes the bytes in memory order, lowest first: 0x756E6547 becomes "Genu".
std::string registerText(jint value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

class CpuId : public NativeTest {};

TEST_F(CpuId, LeafZeroGivesTheHostsVendorAndHighestLeaf) {
  const std::string vendor = hostVendor();
  ASSERT_EQ(vendor.size(), 12u) << "no vendor_id in /proc/cpuinfo";
  // The fifth element is a guard: longer arrays are accepted, but only the first four may change.
  jintArray registers = fake.newIntArray({-1, -1, -1, -1, 99});
  ASSERT_EQ(CPUID0(env, nullptr, registers, 0), 0);
  const std::vector<jint> r = fake.ints(registers);
  EXPECT_GE(r[0], 1);  // every processor that runs this has leaf 1
  // The array holds EAX, EBX, ECX, EDX, while the vendor text runs through EBX, EDX, ECX, hence
  // the indexes 1, 3, 2.
  EXPECT_EQ(registerText(r[1]) + registerText(r[3]) + registerText(r[2]), vendor);
  EXPECT_EQ(r[4], 99);
  // Mode 0 copies the contents back; JNI_ABORT could lose the registers when the VM pinned a copy.
  EXPECT_EQ(fake.criticalReleases().back().mode, 0);
}

TEST_F(CpuId, LeafOneReportsTheFeaturesEveryX64ProcessorHas) {
  jintArray registers = fake.newIntArray({0, 0, 0, 0});
  ASSERT_EQ(CPUID0(env, nullptr, registers, 1), 0);
  const jint edx = fake.ints(registers)[3];
  EXPECT_NE(edx & (1 << 25), 0);  // SSE
  EXPECT_NE(edx & (1 << 26), 0);  // SSE2
}

TEST_F(CpuId, ArraysTooShortForFourRegistersAreRefusedUntouched) {
  // No elements, and three, one short of the four needed.
  for (const std::vector<jint>& contents : {std::vector<jint>{}, std::vector<jint>{5, 6, 7}}) {
    jintArray registers = fake.newIntArray(contents);
    EXPECT_EQ(CPUID0(env, nullptr, registers, 0), 87);
    EXPECT_EQ(fake.ints(registers), contents);
  }
  EXPECT_EQ(CPUID0(env, nullptr, nullptr, 0), 87);
}

TEST_F(CpuId, AnArrayThatCannotBePinnedGives14) {
  jintArray registers = fake.newIntArray({1, 2, 3, 4});
  fake.failResourceRequest(1);
  EXPECT_EQ(CPUID0(env, nullptr, registers, 0), 14);
  EXPECT_EQ(fake.ints(registers), (std::vector<jint>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace nativewin32::test
