// Function tables in which every JNI slot reports that it was called and names itself.
//
// A fake JNIEnv or JavaVM starts from such a table and overwrites only the slots that the
// code under test may use, so a call to any other function cannot go unnoticed:
//
//   JNINativeInterface_ table;
//   fakejni::fillWithUnexpectedCalls(table);
//   table.GetArrayLength = &myGetArrayLength;
//
// The unexpected-call functions return 0 (a null pointer, 0, JNI_FALSE) after reporting.
#pragma once

#include <jni.h>

namespace fakejni {

// Receives the name of the slot that was called ("FindClass", "GetEnv").
using UnexpectedCallHandler = void (*)(const char* slot);

// The default handler writes "unexpected JNI call: <slot>" to standard error and aborts,
// so the failure names the function even when no test framework is listening.
// Returns the handler that was installed before.
UnexpectedCallHandler setUnexpectedCallHandler(UnexpectedCallHandler handler);

void fillWithUnexpectedCalls(JNINativeInterface_& table);
void fillWithUnexpectedCalls(JNIInvokeInterface_& table);

// Number of function slots in each table (reserved slots excluded).
extern const int kEnvFunctionSlots;
extern const int kVmFunctionSlots;

// The slot name for a function pointer that fillWithUnexpectedCalls put in a table, or
// nullptr when the pointer is not one of them (the slot was overwritten).
const char* unexpectedSlotName(const void* function);

}  // namespace fakejni
