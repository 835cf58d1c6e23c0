// Fixture of the shadow-copy tests: the fake JNIEnv and the scripted shadow-copy service,
// both of which must end with nothing held (every reference released, every text and
// block freed, no misuse).
#pragma once

#include <cstring>

#include "com_tobrin_vss_win32_VssApi.h"
#include "com_tobrin_vss_win32_VssAsync.h"
#include "com_tobrin_vss_win32_VssBackupComponents.h"
#include "com_tobrin_vss_win32_VssEnumObject.h"
#include "com_tobrin_vss_win32_VssExamineWriterMetadata.h"
#include "com_tobrin_vss_win32_VssExamineWriterMetadataComponent.h"
#include "com_tobrin_vss_win32_VssExamineWriterMetadataDependency.h"
#include "com_tobrin_vss_win32_VssExamineWriterMetadataFileDescriptor.h"
#include "com_tobrin_vss_win32_VssObjectPropertiesFactory.h"
#include "com_tobrin_vss_win32_VssObjectPropertiesFactory_VssObjectProp.h"
#include "com_tobrin_vss_win32_VssObjectPropertiesFactory_VssProviderProp.h"
#include "com_tobrin_vss_win32_VssObjectPropertiesFactory_VssSnapshotProp.h"
#include "com_tobrin_vss_win32_VssProviderProperties.h"
#include "com_tobrin_vss_win32_VssSnapshotProperties.h"
#include "com_tobrin_vss_win32_VssWriterComponentExt.h"
#include "com_tobrin_vss_win32_VssWriterComponentsExt.h"
#include "core/java_handle.h"
#include "support/fake_vss.h"
#include "support/native_test.h"

// These macros spell the exported JNI function names, so a test calls a native directly, as the
// JVM would, by its Java method name.
#define VSS_API(name) Java_com_tobrin_vss_win32_VssApi_##name
#define VSS_ASYNC(name) Java_com_tobrin_vss_win32_VssAsync_##name
#define VSS_ENUM(name) Java_com_tobrin_vss_win32_VssEnumObject_##name
#define VSS_BC(name) Java_com_tobrin_vss_win32_VssBackupComponents_##name
#define VSS_WM(name) Java_com_tobrin_vss_win32_VssExamineWriterMetadata_##name
#define VSS_WMC(name) Java_com_tobrin_vss_win32_VssExamineWriterMetadataComponent_##name
#define VSS_FD(name) Java_com_tobrin_vss_win32_VssExamineWriterMetadataFileDescriptor_##name
#define VSS_DEP(name) Java_com_tobrin_vss_win32_VssExamineWriterMetadataDependency_##name
#define VSS_WCS(name) Java_com_tobrin_vss_win32_VssWriterComponentsExt_##name
#define VSS_WC(name) Java_com_tobrin_vss_win32_VssWriterComponentExt_##name
#define VSS_FACTORY(name) Java_com_tobrin_vss_win32_VssObjectPropertiesFactory_##name
// In JNI names _00024 stands for the dollar sign that separates a nested class from its outer
// class.
#define VSS_OBJECT_PROP(name) Java_com_tobrin_vss_win32_VssObjectPropertiesFactory_00024VssObjectProp_##name
#define VSS_SNAP(name) Java_com_tobrin_vss_win32_VssSnapshotProperties_##name
#define VSS_PROV(name) Java_com_tobrin_vss_win32_VssProviderProperties_##name

namespace nativewin32::test {

// HRESULTs as Java sees them, in a signed 32-bit int: 0x8007000E becomes -2147024882.
constexpr jint kEOutOfMemory = static_cast<jint>(0x8007000EUL);
constexpr jint kEInvalidArg = static_cast<jint>(0x80070057UL);
constexpr jint kEPointer = static_cast<jint>(0x80004003UL);

class VssTest : public NativeTest {
 protected:
  // Runs while both fakes are still alive, since the fixture is destroyed only after TearDown. The
  // base checks come first, then the service's references, misuses and memory.
  void TearDown() override {
    NativeTest::TearDown();
    EXPECT_THAT(vss.heldReferences(), ::testing::IsEmpty());
    EXPECT_THAT(vss.misuses, ::testing::IsEmpty());
    EXPECT_EQ(vss.liveAllocations(), 0u);
    // The totals are compared as well as the live blocks, so the allocations and frees counted
    // over the whole test must match.
    EXPECT_EQ(vss.bstrsAllocated, vss.bstrsFreed) << "SysAllocString and SysFreeString of the service's BSTRs";
    EXPECT_EQ(vss.propertyBlocksAllocated, vss.propertyBlocksFreed) << "property blocks allocated and released";
  }

  // Copies the GUID as it lies in memory, so its first three fields are little-endian: a first
  // field of 0x01020304 starts the array with 04 03 02 01.
  jbyteArray guidArray(const GUID& id) {
    std::vector<std::uint8_t> bytes(16);
    std::memcpy(bytes.data(), &id, 16);
    return fake.newByteArray(bytes);
  }
  // Inverse of guidArray. The array must hold at least 16 bytes, as the copy does not check its
  // length.
  GUID guidIn(jbyteArray array) {
    GUID id{};
    const auto bytes = fake.bytes(array);
    std::memcpy(&id, bytes.data(), 16);
    return id;
  }
  // These three read the single element of an out-array, which must not be empty.
  jlong long0(jlongArray array) { return fake.longs(array)[0]; }
  jint int0(jintArray array) { return fake.ints(array)[0]; }
  // A jboolean is one byte, so the fake's byte accessor serves boolean arrays too.
  jboolean bool0(jbooleanArray array) { return fake.bytes(array)[0]; }
  // The text of a BSTR handle, with its length prefix; the handle is then freed, as Java
  // would not (the library never frees BSTRs it hands out, so the test does, through the
  // service's account).
  std::wstring takeBstr(jlong handle) {
    auto* text = static_cast<BSTR>(JlongToPointer(handle));
    // A null handle gets its own text, so that a test can tell it from an empty BSTR; there is
    // nothing to free.
    if (text == nullptr) return L"(null)";
    // The prefix counts bytes without the terminator: "Db" must give 4. A wrong prefix or an
    // embedded null character makes the two sides differ.
    EXPECT_EQ(SysStringByteLen(text), std::wcslen(text) * sizeof(wchar_t));
    // The copy has to be taken before the BSTR is freed, and the handle must not be used
    // afterwards.
    std::wstring copy(text);
    vss.freeBstr(text);
    return copy;
  }

  // Declared in the derived class, so it is built after the fake JNIEnv and destroyed before it.
  FakeVss vss;
};

}  // namespace nativewin32::test
