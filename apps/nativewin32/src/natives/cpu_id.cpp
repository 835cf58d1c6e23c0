// DefaultCpuIdService: the CPUID instruction.
#include <cpuid.h>

#include "com_vantrel_host_cpu_x86_DefaultCpuIdService.h"
#include "jni/jni_arrays.h"
#include "jni/status_codes.h"

using namespace nativewin32;
using namespace nativewin32::win32_status;

namespace {
constexpr jsize kRegisters = 4;  // EAX, EBX, ECX, EDX
}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_vantrel_host_cpu_x86_DefaultCpuIdService_cpuid0(
    JNIEnv* env, jclass, jintArray registersOut, jint leaf) {
  // The four registers are stored through the pinned pointer, so a shorter array would
  // be written past its end.
  if (lengthOf(env, registersOut) < kRegisters) return kInvalidParameter;
  PinnedArray pinned(env, registersOut);
  if (pinned.failed()) return kOutOfMemory;
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid_count(static_cast<unsigned int>(leaf), 0, eax, ebx, ecx, edx);
  auto* registers = static_cast<jint*>(pinned.at());
  registers[0] = static_cast<jint>(eax);
  registers[1] = static_cast<jint>(ebx);
  registers[2] = static_cast<jint>(ecx);
  registers[3] = static_cast<jint>(edx);
  pinned.release(0);
  return kSuccess;
}

}  // extern "C"
