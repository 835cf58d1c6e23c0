// A stand-in for the C runtime library that a Java runtime keeps beside jvm.dll in its
// bin folder: the fake jvm.dll imports it, so loading the fake VM shows which copy of a
// library of that name the system took.
#include <windows.h>

extern "C" __declspec(dllexport) const char* fakeRuntimeLibraryName() { return "fakecrt"; }
