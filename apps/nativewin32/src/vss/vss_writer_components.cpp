// What the backup components document records per writer (IVssWriterComponentsExt) and
// per component (IVssComponent).
#include "com_tobrin_vss_win32_VssWriterComponentExt.h"
#include "com_tobrin_vss_win32_VssWriterComponentsExt.h"
#include "vss/vss_interop.h"

using namespace nativewin32;
using namespace nativewin32::vss_status;

// The two Java class names differ by a single letter: VssWriterComponentsExt is the writer's set,
// VssWriterComponentExt one component in it.
#define WRITER(name) JNICALL Java_com_tobrin_vss_win32_VssWriterComponentsExt_##name
#define COMPONENT(name) JNICALL Java_com_tobrin_vss_win32_VssWriterComponentExt_##name

using Writer = IVssWriterComponentsExt;
using Component = IVssComponent;

extern "C" {

// The helper starts the number at 0, so a failing call that leaves it alone still writes 0 to
// Java. The returned HRESULT tells that apart from a writer with no components.
JNIEXPORT jint WRITER(GetComponentCount)(JNIEnv* env, jclass, jlong components,
                                         jintArray countOut) {
  return getNumber<Writer, UINT>(env, components, countOut,
                                 [](Writer* w, UINT* n) { return w->GetComponentCount(n); });
}

JNIEXPORT jint WRITER(GetWriterInfo)(JNIEnv* env, jclass, jlong components,
                                     jbyteArray instanceIdOut, jbyteArray writerIdOut) {
  // Two outputs fit none of the getter helpers, so the call is written out on onInterface, which
  // still refuses a 0 handle.
  return onInterface<Writer>(components, [&](Writer* w) {
    // Both ids start as GUID_NULL, so if the call fails without setting them Java receives zero
    // bytes, not stack contents.
    VSS_ID instance = GUID_NULL;
    VSS_ID writer = GUID_NULL;
    const HRESULT result = w->GetWriterInfo(&instance, &writer);
    // Both ids go through the same object: if instanceIdOut is too short, the exception is pending
    // and the second write must be skipped, as JNI allows few calls in that state.
    Outputs out(env);
    out.guid(instanceIdOut, instance);
    out.guid(writerIdOut, writer);
    // The service's own HRESULT goes back whatever became of the writes, so Java sees success
    // codes other than 0 as well.
    return result;
  });
}

// Components are numbered from 0 up to the count from GetComponentCount, less one. A negative
// index is not caught here: -1 reaches the service as 4294967295, and its HRESULT decides.
JNIEXPORT jint WRITER(GetComponent)(JNIEnv* env, jclass, jlong components, jint index,
                                    jlongArray componentOut) {
  // A component written to componentOut carries its own reference, to be released apart from the
  // writer's set. IVssComponent derives from IUnknown in the usual way, so the general release
  // works for it.
  return getIndexed<Writer, Component>(
      env, components, index, componentOut,
      [](Writer* w, UINT i, Component** c) { return w->GetComponent(i, c); });
}

// The interface's IUnknown is its second part (vss_headers.h), so the general Release
// natives cannot release it.
JNIEXPORT jint WRITER(Release)(JNIEnv*, jclass, jlong components) {
  // The handle is the address of the whole object, not of its IUnknown part, which is why the
  // other natives here can cast it straight to Writer.
  Writer* writer = fromHandle<Writer>(components);
  // Gives the new reference count, so 0 means either that the last reference is gone or that the
  // handle was 0.
  return writer != nullptr ? static_cast<jint>(unknownPartOf(writer)->Release()) : 0;
}

// The BSTR that reaches Java is Java's to free. With a null result the HRESULT has to be consulted
// to tell a component without a path from a failed call.
JNIEXPORT jint COMPONENT(GetLogicalPath)(JNIEnv* env, jclass, jlong component, jlongArray out) {
  return getText<Component>(env, component, out,
                            [](Component* c, BSTR* t) { return c->GetLogicalPath(t); });
}

// The number type must be the exact enum, as the method takes a pointer to it. Its zero start
// value is VSS_CT_UNDEFINED, which is what Java sees when a failed call sets nothing.
JNIEXPORT jint COMPONENT(GetComponentType)(JNIEnv* env, jclass, jlong component, jintArray out) {
  return getNumber<Component, VSS_COMPONENT_TYPE>(
      env, component, out, [](Component* c, VSS_COMPONENT_TYPE* v) { return c->GetComponentType(v); });
}

JNIEXPORT jint COMPONENT(GetComponentName)(JNIEnv* env, jclass, jlong component,
                                           jlongArray out) {
  return getText<Component>(env, component, out,
                            [](Component* c, BSTR* t) { return c->GetComponentName(t); });
}

// The method writes a one-byte boolean, not the four-byte BOOL, so the local has to be that type.
// A false flag means a failed backup just when the HRESULT reports success, as the flag also
// starts at 0.
JNIEXPORT jint COMPONENT(GetBackupSucceeded)(JNIEnv* env, jclass, jlong component,
                                             jbooleanArray out) {
  return getFlag<Component>(env, component, out,
                            [](Component* c, boolean* f) { return c->GetBackupSucceeded(f); });
}

JNIEXPORT jint COMPONENT(GetAlternateLocationMappingCount)(JNIEnv* env, jclass, jlong component,
                                                           jintArray out) {
  return getNumber<Component, UINT>(env, component, out, [](Component* c, UINT* n) {
    return c->GetAlternateLocationMappingCount(n);
  });
}

JNIEXPORT jint COMPONENT(GetPartialFileCount)(JNIEnv* env, jclass, jlong component,
                                              jintArray out) {
  return getNumber<Component, UINT>(env, component, out,
                                    [](Component* c, UINT* n) { return c->GetPartialFileCount(n); });
}

// Like the other flag getters, it passes the byte through as the service wrote it.
JNIEXPORT jint COMPONENT(IsSelectedForRestore)(JNIEnv* env, jclass, jlong component,
                                               jbooleanArray out) {
  return getFlag<Component>(env, component, out,
                            [](Component* c, boolean* f) { return c->IsSelectedForRestore(f); });
}

JNIEXPORT jint COMPONENT(GetAdditionalRestores)(JNIEnv* env, jclass, jlong component,
                                                jbooleanArray out) {
  return getFlag<Component>(env, component, out,
                            [](Component* c, boolean* f) { return c->GetAdditionalRestores(f); });
}

// The count is unsigned in the interface and signed in Java. The cast keeps the 32 bits, so a
// value above 2147483647 would appear negative.
JNIEXPORT jint COMPONENT(GetNewTargetCount)(JNIEnv* env, jclass, jlong component, jintArray out) {
  return getNumber<Component, UINT>(env, component, out,
                                    [](Component* c, UINT* n) { return c->GetNewTargetCount(n); });
}

JNIEXPORT jint COMPONENT(GetDirectedTargetCount)(JNIEnv* env, jclass, jlong component,
                                                 jintArray out) {
  return getNumber<Component, UINT>(
      env, component, out, [](Component* c, UINT* n) { return c->GetDirectedTargetCount(n); });
}

// Goes out as the plain enum number, so the Java side has to use the same numbering as
// VSS_RESTORE_TARGET.
JNIEXPORT jint COMPONENT(GetRestoreTarget)(JNIEnv* env, jclass, jlong component, jintArray out) {
  return getNumber<Component, VSS_RESTORE_TARGET>(
      env, component, out, [](Component* c, VSS_RESTORE_TARGET* t) { return c->GetRestoreTarget(t); });
}

// The pre-restore and post-restore messages are separate strings from separate calls, and Java
// frees them separately.
JNIEXPORT jint COMPONENT(GetPreRestoreFailureMsg)(JNIEnv* env, jclass, jlong component,
                                                  jlongArray out) {
  return getText<Component>(env, component, out,
                            [](Component* c, BSTR* t) { return c->GetPreRestoreFailureMsg(t); });
}

JNIEXPORT jint COMPONENT(GetPostRestoreFailureMsg)(JNIEnv* env, jclass, jlong component,
                                                   jlongArray out) {
  return getText<Component>(env, component, out,
                            [](Component* c, BSTR* t) { return c->GetPostRestoreFailureMsg(t); });
}

// The stamp is text in the writer's own format. It is handed over unread, as are the previous
// stamp and the option strings below.
JNIEXPORT jint COMPONENT(GetBackupStamp)(JNIEnv* env, jclass, jlong component, jlongArray out) {
  return getText<Component>(env, component, out,
                            [](Component* c, BSTR* t) { return c->GetBackupStamp(t); });
}

JNIEXPORT jint COMPONENT(GetPreviousBackupStamp)(JNIEnv* env, jclass, jlong component,
                                                 jlongArray out) {
  return getText<Component>(env, component, out,
                            [](Component* c, BSTR* t) { return c->GetPreviousBackupStamp(t); });
}

JNIEXPORT jint COMPONENT(GetBackupOptions)(JNIEnv* env, jclass, jlong component,
                                           jlongArray out) {
  return getText<Component>(env, component, out,
                            [](Component* c, BSTR* t) { return c->GetBackupOptions(t); });
}

JNIEXPORT jint COMPONENT(GetRestoreOptions)(JNIEnv* env, jclass, jlong component,
                                            jlongArray out) {
  return getText<Component>(env, component, out,
                            [](Component* c, BSTR* t) { return c->GetRestoreOptions(t); });
}

// A count alone, written to countless-index-free storage: the helper needs just the method and the
// UINT it fills.
JNIEXPORT jint COMPONENT(GetRestoreSubcomponentCount)(JNIEnv* env, jclass, jlong component,
                                                      jintArray out) {
  return getNumber<Component, UINT>(env, component, out, [](Component* c, UINT* n) {
    return c->GetRestoreSubcomponentCount(n);
  });
}

// Starts at 0, VSS_RS_UNDEFINED, so a failed call that sets nothing does not look like a finished
// restore.
JNIEXPORT jint COMPONENT(GetFileRestoreStatus)(JNIEnv* env, jclass, jlong component,
                                               jintArray out) {
  return getNumber<Component, VSS_FILE_RESTORE_STATUS>(
      env, component, out,
      [](Component* c, VSS_FILE_RESTORE_STATUS* s) { return c->GetFileRestoreStatus(s); });
}

// A 0 component handle returns kNullHandle and leaves the array as it was, which holds for the
// other getters in this group too.
JNIEXPORT jint COMPONENT(GetDifferencedFilesCount)(JNIEnv* env, jclass, jlong component,
                                                   jintArray out) {
  return getNumber<Component, UINT>(
      env, component, out, [](Component* c, UINT* n) { return c->GetDifferencedFilesCount(n); });
}

}  // extern "C"
