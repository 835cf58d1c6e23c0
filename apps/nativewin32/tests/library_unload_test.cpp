// The built DLL unloaded while the process goes on, as a Java class loader that is collected
// unloads it: again and again, it leaves nothing behind.
#include <windows.h>

#include <gtest/gtest.h>

#include "com_vantrel_host_cpu_x86_DefaultCpuIdService.h"
#include "fake_jni.h"
#include "heap_rounds.h"
#include "support/exported_native.h"

namespace nativewin32::test {
namespace {

// The TLS index the system hands out next: the lowest free one, so one that a round left
// taken moves it up.
DWORD NextTlsIndex() {
  const DWORD index = TlsAlloc();
  TlsFree(index);
  return index;
}

// Loaded, used and freed again and again, the library leaves nothing on the heap: its copy of
// the C++ runtime gives back the emergency exception pool it allocates at every load (about
// 73 KiB), and on x86 its copy of the threads library keeps no record of the loading thread
// (a TLS index, two handles and some 330 bytes at every load otherwise).
TEST(LibraryUnload, LoadedAndFreedAgainAndAgainItLeavesNothingOnTheHeap) {
  constexpr int kRounds = 40, kWarmUp = 10;
  const DWORD tlsIndexBefore = NextTlsIndex();
  const auto rounds = heaprounds::LoadAndFree(L"" NATIVEWIN32_DLL, kRounds, kWarmUp, [](HMODULE module) {
    fakejni::FakeJni fake;  // what it holds goes with it, every round
    auto* cpuid = EXPORTED_NATIVE(module, Java_com_vantrel_host_cpu_x86_DefaultCpuIdService_cpuid0);
    return cpuid != nullptr && cpuid(fake.env(), nullptr, fake.newIntArray({0, 0, 0, 0}), 0) == 0;
  });
  ASSERT_TRUE(rounds.completed);
  EXPECT_LT(rounds.PerRound(), 4.0);
  EXPECT_EQ(NextTlsIndex(), tlsIndexBefore) << "TLS indexes left taken by the rounds";
}

}  // namespace
}  // namespace nativewin32::test
