// Snapshot, provider and object property blocks: allocated here, filled by the service
// (GetSnapshotProperties, IVssEnumObject::Next), read field by field, their texts freed
// once, then the block freed by the release native of its kind.
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "com_tobrin_vss_win32_VssObjectPropertiesFactory.h"
#include "com_tobrin_vss_win32_VssObjectPropertiesFactory_VssObjectProp.h"
#include "com_tobrin_vss_win32_VssObjectPropertiesFactory_VssProviderProp.h"
#include "com_tobrin_vss_win32_VssObjectPropertiesFactory_VssSnapshotProp.h"
#include "com_tobrin_vss_win32_VssProviderProperties.h"
#include "com_tobrin_vss_win32_VssSnapshotProperties.h"
#include "system/vss_calls.h"
#include "vss/vss_interop.h"

using namespace nativewin32;
using namespace nativewin32::vss_status;

namespace {

// A zeroed block for the service to fill. One it never filled (after a GetSnapshotProperties
// that failed, or a Next that fetched nothing) then holds null texts, which the frees of
// VssFreeSnapshotProperties and VssProviderProperties.Release pass over.
template <typename Block>
jint allocate(JNIEnv* env, jlongArray propOut) {
  // The size comes from the template argument, so the three factory natives share this path. The
  // block comes from sys::allocatePropertyBlock and must go back through sys::freePropertyBlock,
  // which is what the three Release natives of the factory classes call.
  void* block = sys::allocatePropertyBlock(sizeof(Block));
  // Returns before propOut is touched, so the Java array keeps whatever it held.
  if (block == nullptr) return kOutOfMemory;
  // Ids, counts, status and type read as zero as well until the service fills the block, so a
  // getter called too early gives 0 rather than leftover memory.
  std::memset(block, 0, sizeof(Block));
  // (The address as a number: the block's contents are not read before the service fills it.)
  const jlong handle = toJavaHandle(reinterpret_cast<std::uintptr_t>(block));
  // With no handle in Java, no Release could reach the block, so it is freed here. The status is
  // still 0: a short array shows up as the pending exception, not in the return value.
  if (!Outputs(env).value(propOut, handle)) sys::freePropertyBlock(block);
  return 0;
}

// A fresh Outputs for a single id, so its stopped state cannot carry over from one getter to the
// next.
void writeGuid(JNIEnv* env, jbyteArray idOut, const GUID& id) { Outputs(env).guid(idOut, id); }

// Counts UTF-16 units, the size of Java's char array, without the terminator: L"C:\\" gives 3. A
// null text gives 0, just as an empty one does, so Java cannot tell the two apart.
jint textLength(const wchar_t* text) {
  return text != nullptr ? static_cast<jint>(std::wcslen(text)) : 0;
}

// Exactly the text's UTF-16 units, no terminator, from index 0.
void copyText(JNIEnv* env, const wchar_t* text, jcharArray textOut) {
  // Either null leaves the array as it was. JNI does not accept a null array in
  // SetCharArrayRegion, so that case has to end here.
  if (text == nullptr || textOut == nullptr) return;
  // The length is measured again, not taken from the array. An array shorter than the text leaves
  // ArrayIndexOutOfBoundsException pending; a longer one keeps its old tail. The cast holds
  // because wchar_t is 16 bits on Windows, like jchar.
  env->SetCharArrayRegion(textOut, 0, textLength(text), reinterpret_cast<const jchar*>(text));
}

// A handle is a bare address that carries no kind, so the caller must pass these two helpers a
// block, or a union address from GetObjectHandle, of the matching kind.
const VSS_SNAPSHOT_PROP* snapshot(jlong prop) { return fromHandle<const VSS_SNAPSHOT_PROP>(prop); }
const VSS_PROVIDER_PROP* provider(jlong prop) { return fromHandle<const VSS_PROVIDER_PROP>(prop); }

}  // namespace

// These macros build the exported symbol the VM looks up: package, class and method joined by
// underscores. Renaming the Java class or method means changing the name here too.
#define FACTORY(name) JNICALL Java_com_tobrin_vss_win32_VssObjectPropertiesFactory_##name
// In JNI symbol names _00024 stands for the dollar sign, so this names the nested class
// VssObjectPropertiesFactory$VssObjectProp.
#define OBJECT_PROP(name) \
  JNICALL Java_com_tobrin_vss_win32_VssObjectPropertiesFactory_00024VssObjectProp_##name
#define SNAPSHOT(name) JNICALL Java_com_tobrin_vss_win32_VssSnapshotProperties_##name
#define PROVIDER(name) JNICALL Java_com_tobrin_vss_win32_VssProviderProperties_##name

// A getter of a snapshot field; a 0 handle reads as 0.
#define SNAPSHOT_FIELD(name, field, type)                        \
  JNIEXPORT type SNAPSHOT(name)(JNIEnv*, jclass, jlong prop) {   \
    const VSS_SNAPSHOT_PROP* block = snapshot(prop);             \
    return block != nullptr ? static_cast<type>(block->field) : 0; \
  }

// Copies a 16-byte id out of the block. A 0 handle leaves the array untouched and raises nothing.
#define SNAPSHOT_ID(name, field)                                                   \
  JNIEXPORT void SNAPSHOT(name)(JNIEnv* env, jclass, jlong prop, jbyteArray idOut) { \
    if (const VSS_SNAPSHOT_PROP* block = snapshot(prop)) writeGuid(env, idOut, block->field); \
  }

// Makes two natives for one text. Java calls the Length one first, allocates that many chars, then
// calls the other to fill them: GetExposedName comes with GetExposedNameLength. The text must not
// be freed between the two calls.
#define SNAPSHOT_TEXT(name, field)                                                         \
  JNIEXPORT jint SNAPSHOT(name##Length)(JNIEnv*, jclass, jlong prop) {                     \
    const VSS_SNAPSHOT_PROP* block = snapshot(prop);                                       \
    return block != nullptr ? textLength(block->field) : 0;                                \
  }                                                                                        \
  JNIEXPORT void SNAPSHOT(name)(JNIEnv* env, jclass, jlong prop, jcharArray textOut) {     \
    if (const VSS_SNAPSHOT_PROP* block = snapshot(prop)) copyText(env, block->field, textOut); \
  }

#define PROVIDER_ID(name, field)                                                   \
  JNIEXPORT void PROVIDER(name)(JNIEnv* env, jclass, jlong prop, jbyteArray idOut) { \
    if (const VSS_PROVIDER_PROP* block = provider(prop)) writeGuid(env, idOut, block->field); \
  }

// The same length-then-copy pair as for snapshot texts, over a provider block. After
// PROVIDER(Release) the length is 0 and the copy does nothing, because the pointers were reset.
#define PROVIDER_TEXT(name, field)                                                         \
  JNIEXPORT jint PROVIDER(name##Length)(JNIEnv*, jclass, jlong prop) {                     \
    const VSS_PROVIDER_PROP* block = provider(prop);                                       \
    return block != nullptr ? textLength(block->field) : 0;                                \
  }                                                                                        \
  JNIEXPORT void PROVIDER(name)(JNIEnv* env, jclass, jlong prop, jcharArray textOut) {     \
    if (const VSS_PROVIDER_PROP* block = provider(prop)) copyText(env, block->field, textOut); \
  }

extern "C" {

// Sized for the type tag plus the union, so one block takes whichever kind of object the
// enumeration returns.
JNIEXPORT jint FACTORY(NewObjectProp)(JNIEnv* env, jclass, jlongArray propOut) {
  return allocate<VSS_OBJECT_PROP>(env, propOut);
}

JNIEXPORT jint FACTORY(NewSnapshotProp)(JNIEnv* env, jclass, jlongArray propOut) {
  return allocate<VSS_SNAPSHOT_PROP>(env, propOut);
}

JNIEXPORT jint FACTORY(NewProviderProp)(JNIEnv* env, jclass, jlongArray propOut) {
  return allocate<VSS_PROVIDER_PROP>(env, propOut);
}

// The tag says which member of the union is in use. Java has to read it before choosing between
// the snapshot and the provider getters; a 0 handle and an unfilled block both give 0.
JNIEXPORT jint OBJECT_PROP(GetObjectType)(JNIEnv*, jclass, jlong prop) {
  const auto* block = fromHandle<const VSS_OBJECT_PROP>(prop);
  return block != nullptr ? static_cast<jint>(block->Type) : 0;
}

// The union inside the block, which the snapshot and provider getters accept as theirs.
JNIEXPORT jlong OBJECT_PROP(GetObjectHandle)(JNIEnv*, jclass, jlong prop) {
  auto* block = fromHandle<VSS_OBJECT_PROP>(prop);
  // This address lies inside the object block, so it is valid until that block is released and
  // must not itself be passed to a block Release. Union members share one starting address, so it
  // serves for either kind.
  return block != nullptr ? PointerToJlong(&block->Obj) : 0;
}

// Frees the outer block and nothing it points to. The texts have to go first, through the handle
// from GetObjectHandle, because the block holds the pointers to them.
JNIEXPORT void OBJECT_PROP(Release)(JNIEnv*, jclass, jlong prop) {
  sys::freePropertyBlock(JlongToPointer(prop));
}

JNIEXPORT void JNICALL Java_com_tobrin_vss_win32_VssObjectPropertiesFactory_00024VssSnapshotProp_Release(
    JNIEnv*, jclass, jlong prop) {
  sys::freePropertyBlock(JlongToPointer(prop));
}

JNIEXPORT void JNICALL Java_com_tobrin_vss_win32_VssObjectPropertiesFactory_00024VssProviderProp_Release(
    JNIEnv*, jclass, jlong prop) {
  sys::freePropertyBlock(JlongToPointer(prop));
}

// These lines expand to exported functions and so must stay inside extern "C", or C++ name
// mangling would hide them from the VM. The creation timestamp is returned as a jlong to keep its
// 64 bits.
SNAPSHOT_ID(GetSnapshotId, m_SnapshotId)
SNAPSHOT_ID(GetSnapshotSetId, m_SnapshotSetId)
SNAPSHOT_ID(GetProviderId, m_ProviderId)
SNAPSHOT_FIELD(GetSnapshotsCount, m_lSnapshotsCount, jint)
SNAPSHOT_FIELD(GetSnapshotAttributes, m_lSnapshotAttributes, jint)
SNAPSHOT_FIELD(GetStatus, m_eStatus, jint)
SNAPSHOT_FIELD(GetCreationTimestamp, m_tsCreationTimestamp, jlong)
SNAPSHOT_TEXT(GetSnapshotDeviceObject, m_pwszSnapshotDeviceObject)
SNAPSHOT_TEXT(GetOriginalVolumeName, m_pwszOriginalVolumeName)
SNAPSHOT_TEXT(GetOriginatingMachine, m_pwszOriginatingMachine)
SNAPSHOT_TEXT(GetServiceMachine, m_pwszServiceMachine)
SNAPSHOT_TEXT(GetExposedName, m_pwszExposedName)
SNAPSHOT_TEXT(GetExposedPath, m_pwszExposedPath)

// Frees the texts, not the block.
JNIEXPORT void SNAPSHOT(VssFreeSnapshotProperties)(JNIEnv*, jclass, jlong prop) {
  // Must run before the block's own Release, since the text pointers are read from the block.
  if (auto* block = fromHandle<VSS_SNAPSHOT_PROP>(prop)) sys::vssFreeSnapshotProperties(block);
}

PROVIDER_ID(GetProviderId, m_ProviderId)
PROVIDER_ID(GetProviderVersionId, m_ProviderVersionId)
PROVIDER_ID(GetClassId, m_ClassId)
PROVIDER_TEXT(GetProviderName, m_pwszProviderName)
PROVIDER_TEXT(GetProviderVersion, m_pwszProviderVersion)

JNIEXPORT jint PROVIDER(GetProviderType)(JNIEnv*, jclass, jlong prop) {
  const VSS_PROVIDER_PROP* block = provider(prop);
  return block != nullptr ? static_cast<jint>(block->m_eProviderType) : 0;
}

// Frees the texts (not the block) and forgets them, so a second call frees nothing.
JNIEXPORT void PROVIDER(Release)(JNIEnv*, jclass, jlong prop) {
  auto* block = fromHandle<VSS_PROVIDER_PROP>(prop);
  if (block == nullptr) return;
  // The null tests cover a block that was never filled, a text the provider left out and a
  // repeated call.
  if (block->m_pwszProviderName != nullptr) sys::freeServiceText(block->m_pwszProviderName);
  if (block->m_pwszProviderVersion != nullptr) sys::freeServiceText(block->m_pwszProviderVersion);
  // The ids and the provider type stay readable after this; the two texts now read as empty.
  block->m_pwszProviderName = nullptr;
  block->m_pwszProviderVersion = nullptr;
}

}  // extern "C"
