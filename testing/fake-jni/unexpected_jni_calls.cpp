#include "unexpected_jni_calls.h"

#include "jni_slots.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace fakejni {
namespace {

#define FAKE_JNI_NAME(slot) #slot,
constexpr const char* kEnvSlotNames[] = {FAKE_JNI_ENV_SLOTS(FAKE_JNI_NAME)};
constexpr const char* kVmSlotNames[] = {FAKE_JNI_VM_SLOTS(FAKE_JNI_NAME)};
#undef FAKE_JNI_NAME

// The slot lists must match the installed jni.h exactly: every name at its own offset,
// and no slot missing at the end.
constexpr std::size_t kEnvReserved = 4;
constexpr std::size_t kVmReserved = 3;
#define FAKE_JNI_ENV_INDEX(slot) slot##_index,
enum EnvIndex : std::size_t { FAKE_JNI_ENV_SLOTS(FAKE_JNI_ENV_INDEX) kEnvCount };
#undef FAKE_JNI_ENV_INDEX
#define FAKE_JNI_VM_INDEX(slot) slot##_index,
enum VmIndex : std::size_t { FAKE_JNI_VM_SLOTS(FAKE_JNI_VM_INDEX) kVmCount };
#undef FAKE_JNI_VM_INDEX

#define FAKE_JNI_ENV_OFFSET(slot)                                                     \
  static_assert(offsetof(JNINativeInterface_, slot) ==                                \
                    (kEnvReserved + slot##_index) * sizeof(void*),                    \
                "slot list out of step with jni.h: " #slot);
FAKE_JNI_ENV_SLOTS(FAKE_JNI_ENV_OFFSET)
#undef FAKE_JNI_ENV_OFFSET
#define FAKE_JNI_VM_OFFSET(slot)                                                      \
  static_assert(offsetof(JNIInvokeInterface_, slot) ==                                \
                    (kVmReserved + slot##_index) * sizeof(void*),                     \
                "slot list out of step with jni.h: " #slot);
FAKE_JNI_VM_SLOTS(FAKE_JNI_VM_OFFSET)
#undef FAKE_JNI_VM_OFFSET
static_assert(sizeof(JNINativeInterface_) == (kEnvReserved + kEnvCount) * sizeof(void*));
static_assert(sizeof(JNIInvokeInterface_) == (kVmReserved + kVmCount) * sizeof(void*));

void abortingHandler(const char* slot) {
  std::fprintf(stderr, "unexpected JNI call: %s\n", slot);
  std::fflush(stderr);
  std::abort();
}

std::atomic<UnexpectedCallHandler> g_handler{&abortingHandler};

// One distinct function per slot. The callers pass the slot's own arguments; these
// functions take none, which the x64 calling convention (caller cleans up) allows.
template <const char* const* Names, std::size_t I>
std::uintptr_t JNICALL unexpectedCall() {
  g_handler.load()(Names[I]);
  return 0;
}

using Stub = std::uintptr_t(JNICALL*)();

template <const char* const* Names, std::size_t... I>
constexpr auto makeStubs(std::index_sequence<I...>) {
  return std::array<Stub, sizeof...(I)>{&unexpectedCall<Names, I>...};
}

const auto kEnvStubs = makeStubs<kEnvSlotNames>(std::make_index_sequence<kEnvCount>());
const auto kVmStubs = makeStubs<kVmSlotNames>(std::make_index_sequence<kVmCount>());

template <typename Table, std::size_t Reserved, std::size_t Count>
void fill(Table& table, const std::array<Stub, Count>& stubs) {
  auto* slots = reinterpret_cast<void**>(&table);
  for (std::size_t i = 0; i < Reserved; ++i) slots[i] = nullptr;
  for (std::size_t i = 0; i < Count; ++i) slots[Reserved + i] = reinterpret_cast<void*>(stubs[i]);
}
}  // namespace

const int kEnvFunctionSlots = static_cast<int>(kEnvCount);
const int kVmFunctionSlots = static_cast<int>(kVmCount);

UnexpectedCallHandler setUnexpectedCallHandler(UnexpectedCallHandler handler) {
  return g_handler.exchange(handler ? handler : &abortingHandler);
}

void fillWithUnexpectedCalls(JNINativeInterface_& table) {
  fill<JNINativeInterface_, kEnvReserved>(table, kEnvStubs);
}

void fillWithUnexpectedCalls(JNIInvokeInterface_& table) {
  fill<JNIInvokeInterface_, kVmReserved>(table, kVmStubs);
}

const char* unexpectedSlotName(const void* function) {
  for (std::size_t i = 0; i < kEnvCount; ++i)
    if (reinterpret_cast<const void*>(kEnvStubs[i]) == function) return kEnvSlotNames[i];
  for (std::size_t i = 0; i < kVmCount; ++i)
    if (reinterpret_cast<const void*>(kVmStubs[i]) == function) return kVmSlotNames[i];
  return nullptr;
}

}  // namespace fakejni
