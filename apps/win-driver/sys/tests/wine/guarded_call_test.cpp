// The exception guard the driver puts around a request, exercised in user mode: the same
// scope table and the same __C_specific_handler protocol as in the kernel.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "guarded_call.h"

namespace {

void Count(void *argument) { ++*static_cast<int *>(argument); }

void WriteThroughNull(void *) { *static_cast<volatile int *>(nullptr) = 1; }

void Raise(void *argument) { RaiseException(*static_cast<DWORD *>(argument), 0, 0, nullptr); }

void DivideByZero(void *argument) {
  volatile int zero = *static_cast<int *>(argument);
  volatile int dividend = 7;  // a constant 1 would let the compiler drop the division
  volatile int quotient = dividend / zero;
  (void)quotient;
}

// A fault several frames down, below frames that keep values in non-volatile registers.
__attribute__((noinline)) int Deep(int depth, volatile int *fault) {
  int a = depth * 3, b = depth * 5, c = depth * 7;
  if (depth == 0) *fault = 1;
  else a += Deep(depth - 1, fault);
  return a + b + c;
}
void FaultDeep(void *) { Deep(6, nullptr); }

struct Nested {
  int inner_result = -1;
  uint32_t inner_code = 0;
};
void GuardInside(void *argument) {
  auto *nested = static_cast<Nested *>(argument);
  nested->inner_result = AgentdrvCallGuarded(WriteThroughNull, nullptr, &nested->inner_code);
}

TEST(GuardedCall, RunsTheBodyWithItsArgumentAndReportsNoException) {
  int calls = 0;
  uint32_t code = 0x12345678;
  EXPECT_EQ(AgentdrvCallGuarded(Count, &calls, &code), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(code, 0x12345678u);
}

TEST(GuardedCall, CatchesEachKindOfExceptionWithItsCode) {
  DWORD raised = 0xE0424242;
  int zero = 0;
  struct Case {
    const char *name;
    void (*body)(void *);
    void *argument;
    uint32_t code;
  } cases[] = {
      {"access violation", WriteThroughNull, nullptr, 0xC0000005u},
      {"raised by the body", Raise, &raised, 0xE0424242u},
      {"integer division by zero", DivideByZero, &zero, 0xC0000094u},
      {"fault deep below", FaultDeep, nullptr, 0xC0000005u},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t code = 0;
    // Values the caller keeps across the call must survive the jump back.
    volatile int before = 41;
    int kept[4] = {1, 2, 3, 4};
    EXPECT_EQ(AgentdrvCallGuarded(c.body, c.argument, &code), 1);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(before + kept[0] + kept[1] + kept[2] + kept[3], 51);
  }
}

TEST(GuardedCall, InnerGuardCatchesFirst) {
  Nested nested;
  uint32_t outer_code = 0;
  EXPECT_EQ(AgentdrvCallGuarded(GuardInside, &nested, &outer_code), 0);
  EXPECT_EQ(nested.inner_result, 1);
  EXPECT_EQ(nested.inner_code, 0xC0000005u);
  EXPECT_EQ(outer_code, 0u);
}

TEST(GuardedCall, GuardsAgainAfterACaughtException) {
  for (int round = 0; round < 3; ++round) {
    uint32_t code = 0;
    EXPECT_EQ(AgentdrvCallGuarded(WriteThroughNull, nullptr, &code), 1);
    EXPECT_EQ(code, 0xC0000005u);
  }
}

}  // namespace
