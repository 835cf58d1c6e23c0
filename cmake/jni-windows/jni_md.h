/* Machine-dependent JNI types for Windows targets built with mingw-w64.
 * The JDK installed here is Linux's; its jni.h is platform-neutral and includes this
 * file, which replaces the Linux jni_md.h for the Windows trees. */
#ifndef AGENT_JNI_MD_H
#define AGENT_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

/* Windows is LLP64: long is 32 bits on both x86 and x64. */
typedef long jint;
typedef long long jlong;
typedef signed char jbyte;

#endif
