// Included ahead of every other header of the natives (compiler option -include).
//
// jni.h marks JNIEXPORT functions dllexport, which would export each native a second
// time under the compiler's own name; the module-definition file generated from the
// table of natives is the one list of exports, so JNIEXPORT is emptied here, before the
// generated prototypes use it.
#pragma once

#include <jni.h>

#undef JNIEXPORT
#define JNIEXPORT
