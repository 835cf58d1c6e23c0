// VssApi, VssAsync and VssEnumObject: creating the requestor objects, waiting for
// asynchronous steps, walking enumerations, and releasing any interface handle.
#include "com_tobrin_vss_win32_VssApi.h"
#include "com_tobrin_vss_win32_VssAsync.h"
#include "com_tobrin_vss_win32_VssEnumObject.h"
#include "system/vss_calls.h"
#include "vss/vss_interop.h"

using namespace nativewin32;
using namespace nativewin32::vss_status;

namespace {

// The service writes as many entries as it is asked for, and an object block of this library
// (NewObjectProp) holds one: a larger count would have it write past the block.
constexpr jint kEntriesPerObjectBlock = 1;

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tobrin_vss_win32_VssApi_CreateVssBackupComponents0(
    JNIEnv* env, jclass, jlongArray componentsOut) {
  IVssBackupComponents* components = nullptr;
  const HRESULT result = sys::createVssBackupComponents(&components);
  // Written whatever the HRESULT: a failed creation leaves the pointer null and Java reads 0. If
  // the array can't take the handle, Outputs releases the object.
  Outputs(env).reference(componentsOut, components);
  return result;
}

JNIEXPORT jint JNICALL Java_com_tobrin_vss_win32_VssApi_CreateVssExamineWriterMetadata(
    JNIEnv* env, jclass, jlong xmlBstr, jlongArray metadataOut) {
  IVssExamineWriterMetadata* metadata = nullptr;
  // The XML text is only lent to the service; this native doesn't free it.
  const HRESULT result =
      sys::createVssExamineWriterMetadata(fromHandle<OLECHAR>(xmlBstr), &metadata);
  Outputs(env).reference(metadataOut, metadata);
  return result;
}

JNIEXPORT jint JNICALL Java_com_tobrin_vss_win32_VssAsync_Wait(JNIEnv*, jclass, jlong async,
                                                               jint timeoutMillis) {
  // The cast keeps the bits, so -1 from Java becomes 0xFFFFFFFF, which is INFINITE.
  return onInterface<IVssAsync>(
      async, [&](IVssAsync* a) { return a->Wait(static_cast<DWORD>(timeoutMillis)); });
}

JNIEXPORT jint JNICALL Java_com_tobrin_vss_win32_VssAsync_Cancel(JNIEnv*, jclass, jlong async) {
  return onInterface<IVssAsync>(async, [](IVssAsync* a) { return a->Cancel(); });
}

JNIEXPORT jint JNICALL Java_com_tobrin_vss_win32_VssAsync_QueryStatus(JNIEnv* env, jclass,
                                                                      jlong async,
                                                                      jintArray statusOut) {
  return onInterface<IVssAsync>(async, [&](IVssAsync* a) {
    // Two results are kept apart: this one is the state of the asynchronous operation and goes to
    // statusOut, while the returned HRESULT only tells whether the query itself worked.
    HRESULT operationResult = S_OK;
    const HRESULT result = a->QueryStatus(&operationResult, nullptr);
    Outputs(env).value(statusOut, operationResult);
    return result;
  });
}

JNIEXPORT jint JNICALL Java_com_tobrin_vss_win32_VssAsync_Release(JNIEnv*, jclass, jlong async) {
  return releaseInterface(async);
}

JNIEXPORT jint JNICALL Java_com_tobrin_vss_win32_VssEnumObject_Next(JNIEnv* env, jclass,
                                                                    jlong enumerator, jint count,
                                                                    jlong propArray,
                                                                    jintArray fetchedOut) {
  return onInterface<IVssEnumObject>(enumerator, [&](IVssEnumObject* e) -> HRESULT {
    auto* props = fromHandle<VSS_OBJECT_PROP>(propArray);
    // Tested before the count, so a null block answers kOutOfMemory even when the count is wrong
    // too.
    if (props == nullptr) return kOutOfMemory;
    // Counts 0 and 1 pass and 2 is refused. A negative count needs its own test, since -1 would
    // turn into 4294967295 in the cast to ULONG.
    if (count < 0 || count > kEntriesPerObjectBlock) return kInvalidArgument;
    ULONG fetched = 0;
    const HRESULT result = e->Next(static_cast<ULONG>(count), props, &fetched);
    // At the end of the enumeration the service answers S_FALSE, a success code, so the caller
    // needs this number to know whether the block was filled.
    Outputs(env).value(fetchedOut, static_cast<jint>(fetched));
    return result;
  });
}

JNIEXPORT jint JNICALL Java_com_tobrin_vss_win32_VssEnumObject_Release(JNIEnv*, jclass,
                                                                       jlong enumerator) {
  return releaseInterface(enumerator);
}

}  // extern "C"
