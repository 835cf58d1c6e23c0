#include "unexpected_jni_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_calls;
void recordCall(const char* slot) { g_calls.emplace_back(slot); }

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
  table.GetVersion = [](JNIEnv*) -> jint { return JNI_VERSION_1_8; };
  JNIEnv env{&table};
  EXPECT_EQ(env.GetVersion(), JNI_VERSION_1_8);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(fakejni::unexpectedSlotName(reinterpret_cast<void*>(table.GetVersion)), nullptr);
}

}  // namespace
