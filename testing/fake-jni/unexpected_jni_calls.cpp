#include "unexpected_jni_calls.h"

#include "jni_slots.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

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

// One distinct function per slot, of the slot's own type: it takes the slot's arguments and
// returns its type's zero. On x86 the JNI functions are stdcall, so each function removes
// its own arguments from the stack (all but the variadic ones, whose caller does): one of
// any other signature would leave the caller's stack off by the difference once a handler
// returns.
template <typename Slot, const char* const* Names, std::size_t I>
struct UnexpectedCall;

template <typename R, typename... A, const char* const* Names, std::size_t I>
struct UnexpectedCall<R(JNICALL*)(A...), Names, I> {
  static R JNICALL call(A...) {
    g_handler.load()(Names[I]);
    return R();
  }
};

template <typename R, typename... A, const char* const* Names, std::size_t I>
struct UnexpectedCall<R(JNICALL*)(A..., ...), Names, I> {
  static R JNICALL call(A..., ...) {
    g_handler.load()(Names[I]);
    return R();
  }
};

#define FAKE_JNI_ENV_STUB(slot) \
  &UnexpectedCall<decltype(JNINativeInterface_::slot), kEnvSlotNames, slot##_index>::call
#define FAKE_JNI_VM_STUB(slot) \
  &UnexpectedCall<decltype(JNIInvokeInterface_::slot), kVmSlotNames, slot##_index>::call

// The stubs' addresses in slot order, for unexpectedSlotName.
#define FAKE_JNI_ENV_ADDRESS(slot) reinterpret_cast<const void*>(FAKE_JNI_ENV_STUB(slot)),
#define FAKE_JNI_VM_ADDRESS(slot) reinterpret_cast<const void*>(FAKE_JNI_VM_STUB(slot)),
const void* const kEnvStubs[] = {FAKE_JNI_ENV_SLOTS(FAKE_JNI_ENV_ADDRESS)};
const void* const kVmStubs[] = {FAKE_JNI_VM_SLOTS(FAKE_JNI_VM_ADDRESS)};
#undef FAKE_JNI_ENV_ADDRESS
#undef FAKE_JNI_VM_ADDRESS
}  // namespace

const int kEnvFunctionSlots = static_cast<int>(kEnvCount);
const int kVmFunctionSlots = static_cast<int>(kVmCount);

UnexpectedCallHandler setUnexpectedCallHandler(UnexpectedCallHandler handler) {
  return g_handler.exchange(handler ? handler : &abortingHandler);
}

void fillWithUnexpectedCalls(JNINativeInterface_& table) {
  table = JNINativeInterface_{};
#define FAKE_JNI_ENV_FILL(slot) table.slot = FAKE_JNI_ENV_STUB(slot);
  FAKE_JNI_ENV_SLOTS(FAKE_JNI_ENV_FILL)
#undef FAKE_JNI_ENV_FILL
}

void fillWithUnexpectedCalls(JNIInvokeInterface_& table) {
  table = JNIInvokeInterface_{};
#define FAKE_JNI_VM_FILL(slot) table.slot = FAKE_JNI_VM_STUB(slot);
  FAKE_JNI_VM_SLOTS(FAKE_JNI_VM_FILL)
#undef FAKE_JNI_VM_FILL
}

const char* unexpectedSlotName(const void* function) {
  for (std::size_t i = 0; i < kEnvCount; ++i)
    if (kEnvStubs[i] == function) return kEnvSlotNames[i];
  for (std::size_t i = 0; i < kVmCount; ++i)
    if (kVmStubs[i] == function) return kVmSlotNames[i];
  return nullptr;
}

}  // namespace fakejni
