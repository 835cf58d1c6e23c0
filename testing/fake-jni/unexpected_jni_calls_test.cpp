#include "unexpected_jni_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_calls;
void recordCall(const char* slot) { g_calls.emplace_back(slot); }

// A slot's own implementation: JNI functions are stdcall on x86, which a lambda is not.
jint JNICALL version18(JNIEnv*) { return JNI_VERSION_1_8; }

class UnexpectedJniCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    previous_ = fakejni::setUnexpectedCallHandler(&recordCall);
  }
  void TearDown() override { fakejni::setUnexpectedCallHandler(previous_); }
  fakejni::UnexpectedCallHandler previous_ = nullptr;
};

TEST_F(UnexpectedJniCalls, EveryEnvSlotNamesItselfWhenCalled) {
  JNINativeInterface_ table;
  fakejni::fillWithUnexpectedCalls(table);
  JNIEnv env{&table};
  // A few slots from the start, the middle and the end of the table, with their own
  // arguments, as code under test would call them.
  EXPECT_EQ(env.GetVersion(), 0);
  EXPECT_EQ(env.FindClass("java/lang/Object"), nullptr);
  EXPECT_EQ(env.NewStringUTF("x"), nullptr);
  EXPECT_EQ(env.ExceptionCheck(), JNI_FALSE);
  EXPECT_EQ(env.GetModule(nullptr), nullptr);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"GetVersion", "FindClass", "NewStringUTF",
                                               "ExceptionCheck", "GetModule"}));
}

TEST_F(UnexpectedJniCalls, EveryVmSlotNamesItselfWhenCalled) {
  JNIInvokeInterface_ table;
  fakejni::fillWithUnexpectedCalls(table);
  JavaVM vm{&table};
  void* env = nullptr;
  EXPECT_EQ(vm.GetEnv(&env, JNI_VERSION_1_8), 0);
  EXPECT_EQ(vm.DestroyJavaVM(), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"GetEnv", "DestroyJavaVM"}));
}

// On x86 the slots are stdcall: each function takes its own slot's arguments off the stack
// and returns its type's zero where the caller looks for it (a 64-bit value in two registers,
// a floating-point one on the FPU stack). One that took a different number of bytes would
// leave its caller's stack that far off at every call: after some thousand calls in a row,
// past the thread's whole stack.
TEST_F(UnexpectedJniCalls, SlotsOfEveryArgumentSizeAndResultTypeLeaveTheCallerAsItWas) {
  static int calls;
  calls = 0;
  fakejni::setUnexpectedCallHandler([](const char*) { ++calls; });
  JNINativeInterface_ table;
  fakejni::fillWithUnexpectedCalls(table);
  JNIEnv env{&table};
  jvalue args[2]{};
  const int rounds = 50000;
  for (int i = 0; i < rounds; ++i) {
    env.SetLongField(nullptr, nullptr, jlong{1} << 40);
    env.SetDoubleField(nullptr, nullptr, 1.5);
    env.CallStaticVoidMethodA(nullptr, nullptr, args);
    env.CallVoidMethod(nullptr, nullptr, 1, 2.0, jlong{3});  // variadic: the caller cleans up
    ASSERT_EQ(env.GetLongField(nullptr, nullptr), 0);
    ASSERT_EQ(env.GetDoubleField(nullptr, nullptr), 0.0);
    ASSERT_EQ(env.GetFloatField(nullptr, nullptr), 0.0f);
    ASSERT_EQ(env.CallStaticLongMethodA(nullptr, nullptr, args), 0);
  }
  EXPECT_EQ(calls, rounds * 8);
}

TEST_F(UnexpectedJniCalls, EverySlotIsFilledWithADistinctNamedFunction) {
  JNINativeInterface_ table;
  fakejni::fillWithUnexpectedCalls(table);
  auto* slots = reinterpret_cast<void**>(&table);
  const int reserved = 4;
  ASSERT_EQ(sizeof(table) / sizeof(void*), static_cast<size_t>(reserved + fakejni::kEnvFunctionSlots));
  std::vector<std::string> names;
  for (int i = 0; i < fakejni::kEnvFunctionSlots; ++i) {
    const char* name = fakejni::unexpectedSlotName(slots[reserved + i]);
    ASSERT_NE(name, nullptr) << "slot " << i;
    names.emplace_back(name);
  }
  EXPECT_EQ(names.front(), "GetVersion");
  EXPECT_EQ(names[2], "FindClass");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

TEST_F(UnexpectedJniCalls, OverwrittenSlotIsNoLongerReported) {
  JNINativeInterface_ table;
  fakejni::fillWithUnexpectedCalls(table);
  table.GetVersion = &version18;
  JNIEnv env{&table};
  EXPECT_EQ(env.GetVersion(), JNI_VERSION_1_8);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(fakejni::unexpectedSlotName(reinterpret_cast<void*>(table.GetVersion)), nullptr);
}

}  // namespace
