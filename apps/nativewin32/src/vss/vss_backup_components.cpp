// VssBackupComponents: one native per IVssBackupComponents method the agent uses, in the
// interface's order of arguments. The order of the backup and restore protocol is the
// Java side's; nothing here enforces it.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "com_tobrin_vss_win32_VssBackupComponents.h"
#include "vss/vss_interop.h"

using namespace nativewin32;
using namespace nativewin32::vss_status;

namespace {

using Components = IVssBackupComponents;

// Fixes the interface type for the natives below, so each one supplies just a callable that takes
// the typed pointer and returns an HRESULT, which reaches Java as the jint.
template <typename Call>
jint onComponents(jlong components, Call&& call) {
  return onInterface<Components>(components, std::forward<Call>(call));
}

// A step that answers with an IVssAsync, written to asyncOut[0] whatever the HRESULT.
template <typename Start>
jint startAsync(JNIEnv* env, jlong components, jlongArray asyncOut, Start&& start) {
  return onComponents(components, [&](Components* c) {
    // Starts as null so that a step that fails without writing it gives Java 0 and not a stray
    // pointer.
    IVssAsync* async = nullptr;
    const HRESULT result = start(c, &async);
    // The reference passes to Java, which gives it back through VssAsync.Release. If the handle
    // can't be stored, Outputs releases it here, and the step's HRESULT is returned all the same.
    Outputs(env).reference(asyncOut, async);
    return result;
  });
}

// Shared by the three count natives. The count starts at 0 and is written even when the call
// fails, so the caller must look at the HRESULT before trusting a 0.
template <typename Get>
jint getCount(JNIEnv* env, jlong components, jintArray countOut, Get&& get) {
  return onComponents(components, [&](Components* c) {
    UINT count = 0;
    const HRESULT result = get(c, &count);
    Outputs(env).value(countOut, static_cast<jint>(count));
    return result;
  });
}

// The strings that name a component: its name is required, its logical path may be null.
// `extra` is a further required string of some methods (options), or null if it has none.
struct ComponentNames {
  // The pointers belong to locals of withComponentNames and are good only until the call returns;
  // a callable must not keep them.
  const wchar_t* logicalPath;
  const wchar_t* name;
  const wchar_t* extra;
};

// Obtains the strings (the required ones first), makes the call and releases them.
template <typename Call>
jint withComponentNames(JNIEnv* env, jstring logicalPath, jstring name, jstring extra,
                        bool extraRequired, Call&& call) {
  // Refused before any characters are obtained, so there is nothing to give back. With
  // extraRequired set, a null extra is an error, as for SetBackupOptions; AddComponent passes null
  // and false, and the callable then leaves the extra field alone.
  if (name == nullptr || (extraRequired && extra == nullptr)) return kInvalidArgument;
  JavaChars nameChars(env, name);
  // A failure here or below returns early, and the destructors of the strings already obtained
  // release them.
  if (nameChars.failed()) return kOutOfMemory;
  OptionalChars extraChars(env, extra);
  if (extraChars.failed()) return kOutOfMemory;
  OptionalChars pathChars(env, logicalPath);
  if (pathChars.failed()) return kOutOfMemory;
  // The locals outlive this expression, so the characters stay valid for the whole service call.
  return static_cast<jint>(
      call(ComponentNames{pathChars.get(), nameChars.c_str(), extraChars.get()}));
}

// A list of ids from the first 16 x count bytes of the array, in a native block for the
// call. A count beyond the array is refused before anything is read.
template <typename Call>
jint withIdList(JNIEnv* env, jlong components, jbyteArray ids, jint count, Call&& call) {
  return onComponents(components, [&](Components* c) -> HRESULT {
    // Widened before multiplying: a count of 268435456 times 16 is 4294967296, which would wrap to
    // 0 in 32 bits and pass the length test below.
    const jlong bytes = static_cast<jlong>(count) * kGuidBytes;
    // A negative count gives negative bytes, which the length comparison would let through, so it
    // has its own test. The null test must stand before GetArrayLength. Three ids need 48 bytes; a
    // longer array is fine and its tail is ignored.
    if (count < 0 || ids == nullptr || bytes > env->GetArrayLength(ids)) return kInvalidArgument;
    // An empty list still gets one byte, because malloc(0) may return null and would then look
    // like a lack of memory. The service receives a non-null pointer with a count of 0.
    std::unique_ptr<VSS_ID, decltype(&std::free)> block(
        static_cast<VSS_ID*>(std::malloc(bytes > 0 ? static_cast<std::size_t>(bytes) : 1)),
        &std::free);
    if (!block) return kOutOfMemory;
    // The narrowing to jsize loses nothing, since bytes was just shown to be no more than the
    // array's length.
    env->GetByteArrayRegion(ids, 0, static_cast<jsize>(bytes),
                            reinterpret_cast<jbyte*>(block.get()));
    // With an exception pending the block may not hold the ids, so the service must not be called
    // with it.
    if (env->ExceptionCheck()) return kOutOfMemory;
    return call(c, block.get(), static_cast<UINT>(count));
  });
}

}  // namespace

// Builds the exported symbol the Java VM looks up: NATIVE(SetContext) becomes JNICALL
// Java_com_tobrin_vss_win32_VssBackupComponents_SetContext. The argument must therefore match the
// name of the Java method exactly.
#define NATIVE(name) JNICALL Java_com_tobrin_vss_win32_VssBackupComponents_##name

extern "C" {

JNIEXPORT jint NATIVE(AbortBackup)(JNIEnv*, jclass, jlong components) {
  return onComponents(components, [](Components* c) { return c->AbortBackup(); });
}

JNIEXPORT jint NATIVE(AddComponent)(JNIEnv* env, jclass, jlong components, jbyteArray writerId,
                                    jbyteArray instanceId, jint componentType,
                                    jstring logicalPath, jstring name) {
  return onComponents(components, [&](Components* c) -> HRESULT {
    VSS_ID writer;
    VSS_ID instance;
    // Both ids are required, and an array that is null or shorter than 16 bytes is refused before
    // any string is touched.
    if (!readGuid(env, writerId, &writer) || !readGuid(env, instanceId, &instance)) {
      return kInvalidArgument;
    }
    return withComponentNames(env, logicalPath, name, nullptr, false, [&](ComponentNames n) {
      // The interface wants the instance id before the writer id, the reverse of the Java order.
      // Both are VSS_ID, so the compiler would not notice a swap.
      return c->AddComponent(instance, writer, static_cast<VSS_COMPONENT_TYPE>(componentType),
                             n.logicalPath, n.name);
    });
  });
}

JNIEXPORT jint NATIVE(AddRestoreSubcomponent)(JNIEnv* env, jclass, jlong components,
                                              jbyteArray writerId, jint componentType,
                                              jstring logicalPath, jstring name,
                                              jstring subcomponentLogicalPath,
                                              jstring subcomponentName, jboolean repair) {
  return onComponents(components, [&](Components* c) -> HRESULT {
    VSS_ID writer;
    if (!readGuid(env, writerId, &writer)) return kInvalidArgument;
    // The name is tested here as well as in withComponentNames, so that a null one is refused
    // before subPath is obtained. Unlike the component's own logical path, the subcomponent's may
    // not be null.
    if (subcomponentLogicalPath == nullptr || name == nullptr || subcomponentName == nullptr) {
      return kInvalidArgument;
    }
    // Required strings first, the nullable logical path last.
    JavaChars subPath(env, subcomponentLogicalPath);
    if (subPath.failed()) return kOutOfMemory;
    // The subcomponent's name travels as the extra string, marked as required, and comes back as
    // n.extra.
    return withComponentNames(
        env, logicalPath, name, subcomponentName, true, [&](ComponentNames n) {
          return c->AddRestoreSubcomponent(writer, static_cast<VSS_COMPONENT_TYPE>(componentType),
                                           n.logicalPath, n.name, subPath.c_str(), n.extra,
                                           oneByteFlag(repair));
        });
  });
}

JNIEXPORT jint NATIVE(AddToSnapshotSet)(JNIEnv* env, jclass, jlong components,
                                        jstring volumeName, jbyteArray providerId,
                                        jbyteArray snapshotIdOut) {
  return onComponents(components, [&](Components* c) -> HRESULT {
    // No provider id: GUID_NULL, and the service chooses the provider.
    VSS_ID provider = GUID_NULL;
    // Only a null array selects GUID_NULL. An array that is present but too short is an error and
    // doesn't fall back to the default provider.
    if (providerId != nullptr && !readGuid(env, providerId, &provider)) return kInvalidArgument;
    if (volumeName == nullptr) return kInvalidArgument;
    JavaChars volume(env, volumeName);
    if (volume.failed()) return kOutOfMemory;
    VSS_ID snapshot = GUID_NULL;
    // The interface declares the volume name as a non-const pointer although it is an input; the
    // cast serves just to fit that signature.
    const HRESULT result = c->AddToSnapshotSet(const_cast<wchar_t*>(volume.c_str()), provider,
                                               &snapshot);
    // The characters are given up once the service is done with them, before Outputs makes JNI
    // calls that can raise an exception. The volume text must not be used after this.
    volume.release();
    // After a failed call this normally writes GUID_NULL, the value snapshot started with, so the
    // array doesn't keep an older id.
    Outputs(env).guid(snapshotIdOut, snapshot);
    return result;
  });
}

// The HRESULT tells only whether the step was started. Its outcome comes from the IVssAsync in
// asyncOut, through VssAsync.Wait and then VssAsync.QueryStatus; the same holds for the other
// natives built on startAsync.
JNIEXPORT jint NATIVE(BackupComplete)(JNIEnv* env, jclass, jlong components,
                                      jlongArray asyncOut) {
  return startAsync(env, components, asyncOut,
                    [](Components* c, IVssAsync** a) { return c->BackupComplete(a); });
}

JNIEXPORT jint NATIVE(DeleteSnapshots)(JNIEnv* env, jclass, jlong components, jbyteArray sourceId,
                                       jint sourceObjectType, jboolean forceDelete,
                                       jintArray deletedOut, jbyteArray nondeletedIdOut) {
  return onComponents(components, [&](Components* c) -> HRESULT {
    VSS_ID source;
    if (!readGuid(env, sourceId, &source)) return kInvalidArgument;
    LONG deleted = 0;
    VSS_ID nondeleted = GUID_NULL;
    // The source id names a snapshot or a snapshot set, as sourceObjectType says. The interface
    // takes forceDelete as a BOOL, so the jboolean simply widens and needs no oneByteFlag.
    const HRESULT result =
        c->DeleteSnapshots(source, static_cast<VSS_OBJECT_TYPE>(sourceObjectType), forceDelete,
                           &deleted, &nondeleted);
    // Both outputs are written even on failure, because a deletion can stop halfway: the count
    // then tells how many snapshots are gone and the id which one could not be deleted.
    Outputs out(env);
    out.value(deletedOut, static_cast<jint>(deleted));
    out.guid(nondeletedIdOut, nondeleted);
    return result;
  });
}

// Ids are packed back to back, 16 bytes each: two classes take a 32-byte array and a count of 2.
JNIEXPORT jint NATIVE(DisableWriterClasses)(JNIEnv* env, jclass, jlong components,
                                            jbyteArray classIds, jint count) {
  return withIdList(env, components, classIds, count, [](Components* c, VSS_ID* ids, UINT n) {
    return c->DisableWriterClasses(ids, n);
  });
}

// Takes writer instance ids, not class ids. Both kinds are plain 16-byte blocks, so a mix-up
// passes the checks here and is seen by the service alone.
JNIEXPORT jint NATIVE(DisableWriterInstances)(JNIEnv* env, jclass, jlong components,
                                              jbyteArray instanceIds, jint count) {
  return withIdList(env, components, instanceIds, count,
                    [](Components* c, VSS_ID* ids, UINT n) {
                      return c->DisableWriterInstances(ids, n);
                    });
}

JNIEXPORT jint NATIVE(DoSnapshotSet)(JNIEnv* env, jclass, jlong components, jlongArray asyncOut) {
  return startAsync(env, components, asyncOut,
                    [](Components* c, IVssAsync** a) { return c->DoSnapshotSet(a); });
}

JNIEXPORT jint NATIVE(EnableWriterClasses)(JNIEnv* env, jclass, jlong components,
                                           jbyteArray classIds, jint count) {
  return withIdList(env, components, classIds, count, [](Components* c, VSS_ID* ids, UINT n) {
    return c->EnableWriterClasses(ids, n);
  });
}

// Gives back what GatherWriterMetadata made the service collect.
JNIEXPORT jint NATIVE(FreeWriterMetadata)(JNIEnv*, jclass, jlong components) {
  return onComponents(components, [](Components* c) { return c->FreeWriterMetadata(); });
}

// The counterpart of GatherWriterStatus, as FreeWriterMetadata is of GatherWriterMetadata.
JNIEXPORT jint NATIVE(FreeWriterStatus)(JNIEnv*, jclass, jlong components) {
  return onComponents(components, [](Components* c) { return c->FreeWriterStatus(); });
}

JNIEXPORT jint NATIVE(GatherWriterMetadata)(JNIEnv* env, jclass, jlong components,
                                            jlongArray asyncOut) {
  return startAsync(env, components, asyncOut,
                    [](Components* c, IVssAsync** a) { return c->GatherWriterMetadata(a); });
}

JNIEXPORT jint NATIVE(GatherWriterStatus)(JNIEnv* env, jclass, jlong components,
                                          jlongArray asyncOut) {
  return startAsync(env, components, asyncOut,
                    [](Components* c, IVssAsync** a) { return c->GatherWriterStatus(a); });
}

JNIEXPORT jint NATIVE(GetSnapshotProperties)(JNIEnv* env, jclass, jlong components,
                                             jbyteArray snapshotId, jlong snapshotProp) {
  return onComponents(components, [&](Components* c) -> HRESULT {
    auto* prop = fromHandle<VSS_SNAPSHOT_PROP>(snapshotProp);
    // A null block stands for an allocation that failed, hence kOutOfMemory. It is tested first,
    // so it wins over a bad snapshot id.
    if (prop == nullptr) return kOutOfMemory;
    VSS_ID snapshot;
    if (!readGuid(env, snapshotId, &snapshot)) return kInvalidArgument;
    // The service fills the caller's block in place. The block stays the caller's, and the texts
    // the service puts in it have to be freed separately.
    return c->GetSnapshotProperties(snapshot, prop);
  });
}

JNIEXPORT jint NATIVE(GetWriterComponents)(JNIEnv* env, jclass, jlong components, jint index,
                                           jlongArray componentsOut) {
  return onComponents(components, [&](Components* c) {
    IVssWriterComponentsExt* writer = nullptr;
    // The index isn't checked here: -1 becomes 4294967295 and the service has to refuse it. The
    // other natives that take an index work the same way.
    const HRESULT result = c->GetWriterComponents(static_cast<UINT>(index), &writer);
    // Picks the overload for IVssWriterComponentsExt, which reaches Release through unknownPartOf
    // when the handle can't be stored.
    Outputs(env).reference(componentsOut, writer);
    return result;
  });
}

// Gives the bound for the index of GetWriterComponents: a count of 3 allows 0 to 2.
JNIEXPORT jint NATIVE(GetWriterComponentsCount)(JNIEnv* env, jclass, jlong components,
                                                jintArray countOut) {
  return getCount(env, components, countOut,
                  [](Components* c, UINT* n) { return c->GetWriterComponentsCount(n); });
}

JNIEXPORT jint NATIVE(GetWriterMetadata)(JNIEnv* env, jclass, jlong components, jint index,
                                         jbyteArray instanceIdOut, jlongArray metadataOut) {
  return onComponents(components, [&](Components* c) {
    VSS_ID instance = GUID_NULL;
    IVssExamineWriterMetadata* metadata = nullptr;
    const HRESULT result = c->GetWriterMetadata(static_cast<UINT>(index), &instance, &metadata);
    // One Outputs serves both writes. If writing the id raises an exception, reference skips its
    // own write and releases the metadata object, so it isn't leaked.
    Outputs out(env);
    out.guid(instanceIdOut, instance);
    out.reference(metadataOut, metadata);
    return result;
  });
}

JNIEXPORT jint NATIVE(GetWriterMetadataCount)(JNIEnv* env, jclass, jlong components,
                                              jintArray countOut) {
  return getCount(env, components, countOut,
                  [](Components* c, UINT* n) { return c->GetWriterMetadataCount(n); });
}

JNIEXPORT jint NATIVE(GetWriterStatus)(JNIEnv* env, jclass, jlong components, jint index,
                                       jbyteArray writerIdOut, jbyteArray instanceIdOut,
                                       jlongArray writerNameOut, jintArray stateOut,
                                       jintArray failureOut) {
  return onComponents(components, [&](Components* c) {
    VSS_ID instance = GUID_NULL;
    VSS_ID writer = GUID_NULL;
    BSTR name = nullptr;
    VSS_WRITER_STATE state = VSS_WS_UNKNOWN;
    // The writer's own failure code, apart from the HRESULT of the call: the query can succeed and
    // still report a writer that failed.
    HRESULT failure = S_OK;
    // The interface returns the instance id before the writer id, while the Java arrays come
    // writer first. The two must not be crossed, as their types are the same.
    const HRESULT result =
        c->GetWriterStatus(static_cast<UINT>(index), &instance, &writer, &name, &state, &failure);
    Outputs out(env);
    out.guid(writerIdOut, writer);
    out.guid(instanceIdOut, instance);
    // The name is a BSTR that now belongs to Java. If an earlier write raised an exception or the
    // array is null, Outputs frees it.
    out.bstr(writerNameOut, name);
    out.value(stateOut, static_cast<jint>(state));
    out.value(failureOut, static_cast<jint>(failure));
    return result;
  });
}

JNIEXPORT jint NATIVE(GetWriterStatusCount)(JNIEnv* env, jclass, jlong components,
                                            jintArray countOut) {
  return getCount(env, components, countOut,
                  [](Components* c, UINT* n) { return c->GetWriterStatusCount(n); });
}

JNIEXPORT jint NATIVE(InitializeForBackup)(JNIEnv*, jclass, jlong components) {
  // A null document makes the service start a new one instead of loading a saved one.
  return onComponents(components, [](Components* c) { return c->InitializeForBackup(nullptr); });
}

JNIEXPORT jint NATIVE(InitializeForRestore)(JNIEnv*, jclass, jlong components, jlong xmlBstr) {
  return onComponents(components, [&](Components* c) {
    // The handle must be a real BSTR, such as one from SaveAsXML, and not just any wide text. It
    // is borrowed for the call and remains the caller's to free.
    return c->InitializeForRestore(fromHandle<OLECHAR>(xmlBstr));
  });
}

JNIEXPORT jint NATIVE(IsVolumeSupported)(JNIEnv* env, jclass, jlong components,
                                         jbyteArray providerId, jstring volumeName,
                                         jbooleanArray supportedOut) {
  return onComponents(components, [&](Components* c) -> HRESULT {
    VSS_ID provider;
    // The provider id is required here, so a null array is refused, whereas AddToSnapshotSet takes
    // it as a free choice of provider.
    if (!readGuid(env, providerId, &provider) || volumeName == nullptr) return kInvalidArgument;
    JavaChars volume(env, volumeName);
    if (volume.failed()) return kOutOfMemory;
    BOOL supported = FALSE;
    const HRESULT result =
        c->IsVolumeSupported(provider, const_cast<wchar_t*>(volume.c_str()), &supported);
    volume.release();
    // A BOOL has four bytes and a jboolean one, so only the low byte is passed on: TRUE arrives as
    // 1 and FALSE as 0.
    Outputs(env).flag(supportedOut, static_cast<std::uint8_t>(supported & 0xFF));
    return result;
  });
}

JNIEXPORT jint NATIVE(PrepareForBackup)(JNIEnv* env, jclass, jlong components,
                                        jlongArray asyncOut) {
  return startAsync(env, components, asyncOut,
                    [](Components* c, IVssAsync** a) { return c->PrepareForBackup(a); });
}

JNIEXPORT jint NATIVE(PreRestore)(JNIEnv* env, jclass, jlong components, jlongArray asyncOut) {
  return startAsync(env, components, asyncOut,
                    [](Components* c, IVssAsync** a) { return c->PreRestore(a); });
}

JNIEXPORT jint NATIVE(PostRestore)(JNIEnv* env, jclass, jlong components, jlongArray asyncOut) {
  return startAsync(env, components, asyncOut,
                    [](Components* c, IVssAsync** a) { return c->PostRestore(a); });
}

JNIEXPORT jint NATIVE(SaveAsXML)(JNIEnv* env, jclass, jlong components, jlongArray xmlBstrOut) {
  return onComponents(components, [&](Components* c) {
    BSTR xml = nullptr;
    const HRESULT result = c->SaveAsXML(&xml);
    // Java owns the text from here on, and it can serve later as the input of
    // InitializeForRestore. If the handle can't be stored, the text is freed at once.
    Outputs(env).bstr(xmlBstrOut, xml);
    return result;
  });
}

JNIEXPORT jint NATIVE(SetBackupState)(JNIEnv*, jclass, jlong components,
                                      jboolean selectComponents,
                                      jboolean backupBootableSystemState, jint backupType,
                                      jboolean partialFileSupport) {
  return onComponents(components, [&](Components* c) {
    // The interface declares these flags as one-byte C++ bool and not as BOOL, which is why each
    // goes through oneByteFlag.
    return c->SetBackupState(oneByteFlag(selectComponents),
                             oneByteFlag(backupBootableSystemState),
                             static_cast<VSS_BACKUP_TYPE>(backupType),
                             oneByteFlag(partialFileSupport));
  });
}

JNIEXPORT jint NATIVE(SetBackupOptions)(JNIEnv* env, jclass, jlong components,
                                        jbyteArray writerId, jint componentType,
                                        jstring logicalPath, jstring name, jstring options) {
  return onComponents(components, [&](Components* c) -> HRESULT {
    VSS_ID writer;
    if (!readGuid(env, writerId, &writer)) return kInvalidArgument;
    // The options text is passed as the required extra string, so null options answer
    // kInvalidArgument and never reach the service.
    return withComponentNames(env, logicalPath, name, options, true, [&](ComponentNames n) {
      return c->SetBackupOptions(writer, static_cast<VSS_COMPONENT_TYPE>(componentType),
                                 n.logicalPath, n.name, n.extra);
    });
  });
}

JNIEXPORT jint NATIVE(SetRestoreOptions)(JNIEnv* env, jclass, jlong components,
                                         jbyteArray writerId, jint componentType,
                                         jstring logicalPath, jstring name, jstring options) {
  return onComponents(components, [&](Components* c) -> HRESULT {
    VSS_ID writer;
    if (!readGuid(env, writerId, &writer)) return kInvalidArgument;
    // Same path as SetBackupOptions; only the interface method differs, so a change to the checks
    // of one probably belongs in both.
    return withComponentNames(env, logicalPath, name, options, true, [&](ComponentNames n) {
      return c->SetRestoreOptions(writer, static_cast<VSS_COMPONENT_TYPE>(componentType),
                                  n.logicalPath, n.name, n.extra);
    });
  });
}

JNIEXPORT jint NATIVE(SetRestoreState)(JNIEnv*, jclass, jlong components, jint restoreType) {
  return onComponents(components, [&](Components* c) {
    // The number is cast without a range check, as are the other enum arguments in these natives;
    // judging an unknown value is left to the service.
    return c->SetRestoreState(static_cast<VSS_RESTORE_TYPE>(restoreType));
  });
}

JNIEXPORT jint NATIVE(SetFileRestoreStatus)(JNIEnv* env, jclass, jlong components,
                                            jbyteArray writerId, jint componentType,
                                            jstring logicalPath, jstring name, jint status) {
  return onComponents(components, [&](Components* c) -> HRESULT {
    VSS_ID writer;
    if (!readGuid(env, writerId, &writer)) return kInvalidArgument;
    // There is no extra string here, so null and false are passed and n.extra is not used.
    return withComponentNames(env, logicalPath, name, nullptr, false, [&](ComponentNames n) {
      return c->SetFileRestoreStatus(writer, static_cast<VSS_COMPONENT_TYPE>(componentType),
                                     n.logicalPath, n.name,
                                     static_cast<VSS_FILE_RESTORE_STATUS>(status));
    });
  });
}

JNIEXPORT jint NATIVE(SetBackupSucceeded)(JNIEnv* env, jclass, jlong components,
                                          jbyteArray writerId, jbyteArray instanceId,
                                          jint componentType, jstring logicalPath, jstring name,
                                          jboolean succeeded) {
  return onComponents(components, [&](Components* c) -> HRESULT {
    VSS_ID writer;
    VSS_ID instance;
    if (!readGuid(env, writerId, &writer) || !readGuid(env, instanceId, &instance)) {
      return kInvalidArgument;
    }
    return withComponentNames(env, logicalPath, name, nullptr, false, [&](ComponentNames n) {
      // Instance id before writer id, as in AddComponent and against the order of the Java
      // arguments.
      return c->SetBackupSucceeded(instance, writer,
                                   static_cast<VSS_COMPONENT_TYPE>(componentType), n.logicalPath,
                                   n.name, oneByteFlag(succeeded));
    });
  });
}

JNIEXPORT jint NATIVE(SetContext)(JNIEnv*, jclass, jlong components, jint context) {
  // The context can carry attribute bits, and the cast to LONG keeps all 32 of them, the sign bit
  // included.
  return onComponents(components,
                      [&](Components* c) { return c->SetContext(static_cast<LONG>(context)); });
}

JNIEXPORT jint NATIVE(SetSelectedForRestore)(JNIEnv* env, jclass, jlong components,
                                             jbyteArray writerId, jint componentType,
                                             jstring logicalPath, jstring name,
                                             jboolean selected) {
  return onComponents(components, [&](Components* c) -> HRESULT {
    VSS_ID writer;
    if (!readGuid(env, writerId, &writer)) return kInvalidArgument;
    return withComponentNames(env, logicalPath, name, nullptr, false, [&](ComponentNames n) {
      // Takes the writer id alone, with no instance id, unlike SetBackupSucceeded.
      return c->SetSelectedForRestore(writer, static_cast<VSS_COMPONENT_TYPE>(componentType),
                                      n.logicalPath, n.name, oneByteFlag(selected));
    });
  });
}

JNIEXPORT jint NATIVE(StartSnapshotSet)(JNIEnv* env, jclass, jlong components,
                                        jbyteArray snapshotSetIdOut) {
  return onComponents(components, [&](Components* c) {
    VSS_ID set = GUID_NULL;
    const HRESULT result = c->StartSnapshotSet(&set);
    // The id is written whatever the HRESULT; it is GUID_NULL if the service failed without
    // setting one.
    Outputs(env).guid(snapshotSetIdOut, set);
    return result;
  });
}

JNIEXPORT jint NATIVE(Query)(JNIEnv* env, jclass, jlong components, jint returnedObjectsType,
                             jlongArray enumeratorOut) {
  return onComponents(components, [&](Components* c) {
    IVssEnumObject* enumerator = nullptr;
    // The first two arguments are fixed: the interface expects GUID_NULL and VSS_OBJECT_NONE here,
    // so a query covers everything the context allows and only the type of the returned objects
    // can be chosen.
    const HRESULT result = c->Query(GUID_NULL, VSS_OBJECT_NONE,
                                    static_cast<VSS_OBJECT_TYPE>(returnedObjectsType), &enumerator);
    // The enumerator now belongs to Java, which walks it with VssEnumObject.Next and ends it with
    // VssEnumObject.Release.
    Outputs(env).reference(enumeratorOut, enumerator);
    return result;
  });
}

// Gives up the reference handed out by CreateVssBackupComponents0; Java must not use the handle
// afterwards.
JNIEXPORT jint NATIVE(Release)(JNIEnv*, jclass, jlong components) {
  return releaseInterface(components);
}

}  // extern "C"
