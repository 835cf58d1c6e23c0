// What a writer declares: IVssExamineWriterMetadata and the component, file descriptor
// and dependency interfaces reached from it. Each native calls one method with locals for
// its outputs and copies them to the Java arrays whatever the HRESULT.
#include "com_tobrin_vss_win32_VssExamineWriterMetadata.h"
#include "com_tobrin_vss_win32_VssExamineWriterMetadataComponent.h"
#include "com_tobrin_vss_win32_VssExamineWriterMetadataDependency.h"
#include "com_tobrin_vss_win32_VssExamineWriterMetadataFileDescriptor.h"
#include "vss/vss_interop.h"

using namespace nativewin32;
using namespace nativewin32::vss_status;

// One macro per Java class. COMPONENT here is the writer metadata's component, a different class
// from the one the same macro name serves in the backup document's natives, so the two sets must
// not share a translation unit.
#define METADATA(name) JNICALL Java_com_tobrin_vss_win32_VssExamineWriterMetadata_##name
#define COMPONENT(name) JNICALL Java_com_tobrin_vss_win32_VssExamineWriterMetadataComponent_##name
#define FILEDESC(name) JNICALL Java_com_tobrin_vss_win32_VssExamineWriterMetadataFileDescriptor_##name
#define DEPENDENCY(name) JNICALL Java_com_tobrin_vss_win32_VssExamineWriterMetadataDependency_##name

using Metadata = IVssExamineWriterMetadata;

extern "C" {

JNIEXPORT jint METADATA(GetIdentity)(JNIEnv* env, jclass, jlong metadata,
                                     jbyteArray instanceIdOut, jbyteArray writerIdOut,
                                     jlongArray writerNameOut, jintArray usageOut,
                                     jintArray sourceOut) {
  // Five outputs of three kinds come from one call, so they are gathered in locals first and no
  // JNI call happens while the interface is being used.
  return onInterface<Metadata>(metadata, [&](Metadata* m) {
    VSS_ID instance = GUID_NULL;
    VSS_ID writer = GUID_NULL;
    // Starts null so that a failed call leaves no stray pointer to be handed over or freed as a
    // string.
    BSTR name = nullptr;
    VSS_USAGE_TYPE usage = VSS_UT_UNDEFINED;
    VSS_SOURCE_TYPE source = VSS_ST_UNDEFINED;
    const HRESULT result = m->GetIdentity(&instance, &writer, &name, &usage, &source);
    // The writes share one stopped state. If instanceIdOut is too short, the later numbers are
    // skipped, but the name still passes through bstr, which frees it instead of leaking it.
    Outputs out(env);
    out.guid(instanceIdOut, instance);
    out.guid(writerIdOut, writer);
    // Once written, the name is Java's to free, unlike the strings LoadComponentInfo reports.
    out.bstr(writerNameOut, name);
    out.value(usageOut, static_cast<jint>(usage));
    out.value(sourceOut, static_cast<jint>(source));
    return result;
  });
}

// The exclude count bounds the index of GetExcludeFile and the component count that of
// GetComponent. With a count of 3 the valid indexes are 0, 1 and 2.
JNIEXPORT jint METADATA(GetFileCounts)(JNIEnv* env, jclass, jlong metadata,
                                       jintArray includeFilesOut, jintArray excludeFilesOut,
                                       jintArray componentsOut) {
  return onInterface<Metadata>(metadata, [&](Metadata* m) {
    UINT include = 0;
    UINT exclude = 0;
    UINT components = 0;
    const HRESULT result = m->GetFileCounts(&include, &exclude, &components);
    // The arrays are filled in argument order, so after a failed write the earlier ones hold new
    // values and the later ones keep their old contents.
    Outputs out(env);
    out.value(includeFilesOut, static_cast<jint>(include));
    out.value(excludeFilesOut, static_cast<jint>(exclude));
    out.value(componentsOut, static_cast<jint>(components));
    return result;
  });
}

// The descriptor is a separate interface reference that Java must release. It is read with the
// FILEDESC natives, the same ones that serve component files and alternate location mappings.
JNIEXPORT jint METADATA(GetExcludeFile)(JNIEnv* env, jclass, jlong metadata, jint index,
                                        jlongArray filedescOut) {
  return getIndexed<Metadata, IVssWMFiledesc>(
      env, metadata, index, filedescOut,
      [](Metadata* m, UINT i, IVssWMFiledesc** f) { return m->GetExcludeFile(i, f); });
}

// Returns an IVssWMComponent, which describes what the writer declares; its details come from
// GetComponentInfo below.
JNIEXPORT jint METADATA(GetComponent)(JNIEnv* env, jclass, jlong metadata, jint index,
                                      jlongArray componentOut) {
  return getIndexed<Metadata, IVssWMComponent>(
      env, metadata, index, componentOut,
      [](Metadata* m, UINT i, IVssWMComponent** c) { return m->GetComponent(i, c); });
}

JNIEXPORT jint METADATA(GetRestoreMethod)(JNIEnv* env, jclass, jlong metadata,
                                          jintArray methodOut, jlongArray serviceOut,
                                          jlongArray userProcedureOut, jintArray writerRestoreOut,
                                          jbooleanArray rebootRequiredOut,
                                          jintArray mappingsOut) {
  return onInterface<Metadata>(metadata, [&](Metadata* m) {
    VSS_RESTOREMETHOD_ENUM method = VSS_RME_UNDEFINED;
    // Two strings from one call, each owned separately. They start null because a restore method
    // need not involve a service or a user procedure.
    BSTR service = nullptr;
    BSTR userProcedure = nullptr;
    VSS_WRITERRESTORE_ENUM writerRestore = VSS_WRE_UNDEFINED;
    boolean rebootRequired = 0;
    UINT mappings = 0;
    const HRESULT result = m->GetRestoreMethod(&method, &service, &userProcedure,
                                               &writerRestore, &rebootRequired, &mappings);
    // Both strings must go through bstr even after a failed write. If serviceOut is too short,
    // service is freed there, and the call for userProcedure then frees that one too; an early
    // return in between would leak it.
    Outputs out(env);
    out.value(methodOut, static_cast<jint>(method));
    out.bstr(serviceOut, service);
    out.bstr(userProcedureOut, userProcedure);
    out.value(writerRestoreOut, static_cast<jint>(writerRestore));
    out.flag(rebootRequiredOut, rebootRequired);
    // This count bounds the index of GetAlternateLocationMapping, so Java needs this call before
    // it can walk the mappings.
    out.value(mappingsOut, static_cast<jint>(mappings));
    return result;
  });
}

// Yields the same descriptor type as GetExcludeFile; for a mapping, the target directory is read
// with GetAlternateLocation.
JNIEXPORT jint METADATA(GetAlternateLocationMapping)(JNIEnv* env, jclass, jlong metadata,
                                                     jint index, jlongArray filedescOut) {
  return getIndexed<Metadata, IVssWMFiledesc>(
      env, metadata, index, filedescOut, [](Metadata* m, UINT i, IVssWMFiledesc** f) {
        return m->GetAlternateLocationMapping(i, f);
      });
}

JNIEXPORT jint METADATA(GetBackupSchema)(JNIEnv* env, jclass, jlong metadata,
                                         jintArray schemaOut) {
  return onInterface<Metadata>(metadata, [&](Metadata* m) {
    // The schema is a set of bit flags. The cast to jint keeps the 32 bits unchanged, so Java
    // should test bits and not compare sizes.
    DWORD schema = 0;
    const HRESULT result = m->GetBackupSchema(&schema);
    Outputs(env).value(schemaOut, static_cast<jint>(schema));
    return result;
  });
}

// The whole document comes back as one BSTR that Java frees. Its handle has the form LoadFromXML
// takes, so metadata can be saved and loaded again without passing through a Java string.
JNIEXPORT jint METADATA(SaveAsXML)(JNIEnv* env, jclass, jlong metadata, jlongArray xmlBstrOut) {
  return getText<Metadata>(env, metadata, xmlBstrOut,
                           [](Metadata* m, BSTR* xml) { return m->SaveAsXML(xml); });
}

JNIEXPORT jint METADATA(LoadFromXML)(JNIEnv*, jclass, jlong metadata, jlong xmlBstr) {
  // The BSTR is lent for the call and not freed here, so Java still has to free it afterwards.
  // Just the metadata handle is checked for 0; a 0 xmlBstr goes to the service as a null pointer.
  return onInterface<Metadata>(
      metadata, [&](Metadata* m) { return m->LoadFromXML(fromHandle<OLECHAR>(xmlBstr)); });
}

JNIEXPORT jint COMPONENT(GetComponentInfo)(JNIEnv* env, jclass, jlong component,
                                           jlongArray infoOut) {
  return onInterface<IVssWMComponent>(component, [&](IVssWMComponent* c) {
    // The block is allocated by the component and has to be returned to that same component, so it
    // is not a property block and must not be freed as one.
    PVSSCOMPONENTINFO info = nullptr;
    const HRESULT result = c->GetComponentInfo(&info);
    // A block that Java cannot name would never be freed.
    if (!Outputs(env).address(infoOut, info) && info != nullptr) c->FreeComponentInfo(info);
    // Still the result of GetComponentInfo, even when the block was given back above. Java then
    // learns of the lost address from its array or the pending exception.
    return result;
  });
}

// The component must be the one that issued the block, and so must be released after it. This also
// ends the life of the path, name, caption and icon addresses read from the block.
JNIEXPORT jint COMPONENT(FreeComponentInfo)(JNIEnv*, jclass, jlong component, jlong info) {
  return onInterface<IVssWMComponent>(component, [&](IVssWMComponent* c) {
    return c->FreeComponentInfo(fromHandle<const VSS_COMPONENTINFO>(info));
  });
}

// Copies the fields of a block from GetComponentInfo to Java without calling the service. No
// component handle is needed, but the block must not have been freed yet.
JNIEXPORT jint COMPONENT(LoadComponentInfo)(
    JNIEnv* env, jclass, jlong info, jintArray type, jlongArray logicalPath,
    jlongArray componentName, jlongArray caption, jlongArray icon, jintArray iconSize,
    jbooleanArray restoreMetadata, jbooleanArray notifyOnBackupComplete,
    jbooleanArray selectable, jbooleanArray selectableForRestore, jintArray componentFlags,
    jintArray fileCount, jintArray databases, jintArray logFiles, jintArray dependencies) {
  const auto* block = fromHandle<const VSS_COMPONENTINFO>(info);
  // Refused before Outputs exists, so on a 0 handle the fifteen arrays stay as they were.
  if (block == nullptr) return kNullHandle;
  Outputs out(env);
  out.value(type, static_cast<jint>(block->type));
  // Written with address, not bstr, because the strings still belong to the block. Java may read
  // them until FreeComponentInfo but must not free them, and a failed write must not free them
  // either.
  out.address(logicalPath, block->bstrLogicalPath);
  out.address(componentName, block->bstrComponentName);
  out.address(caption, block->bstrCaption);
  // The icon is raw bytes with no terminator, so the address is of use just together with the size
  // written next. It is null when the component has no icon.
  out.address(icon, block->pbIcon);
  out.value(iconSize, static_cast<jint>(block->cbIcon));
  // These fields are single bytes in the structure, which flag writes as they stand.
  out.flag(restoreMetadata, block->bRestoreMetadata);
  out.flag(notifyOnBackupComplete, block->bNotifyOnBackupComplete);
  out.flag(selectable, block->bSelectable);
  out.flag(selectableForRestore, block->bSelectableForRestore);
  out.value(componentFlags, static_cast<jint>(block->dwComponentFlags));
  // This count and the three after it bound the indexes of GetFile, GetDatabaseFile,
  // GetDatabaseLogFile and GetDependency, in that order.
  out.value(fileCount, static_cast<jint>(block->cFileCount));
  out.value(databases, static_cast<jint>(block->cDatabases));
  out.value(logFiles, static_cast<jint>(block->cLogFiles));
  out.value(dependencies, static_cast<jint>(block->cDependencies));
  // Success covers reading the block. An array that was too short is reported by the pending
  // exception, and the outputs after it were not written.
  return 0;
}

// Covers the files of a file group. Database and log files have their own numbering from 0 in the
// next two natives, so index 0 names a different file in each.
JNIEXPORT jint COMPONENT(GetFile)(JNIEnv* env, jclass, jlong component, jint index,
                                  jlongArray filedescOut) {
  return getIndexed<IVssWMComponent, IVssWMFiledesc>(
      env, component, index, filedescOut,
      [](IVssWMComponent* c, UINT i, IVssWMFiledesc** f) { return c->GetFile(i, f); });
}

JNIEXPORT jint COMPONENT(GetDatabaseFile)(JNIEnv* env, jclass, jlong component, jint index,
                                          jlongArray filedescOut) {
  return getIndexed<IVssWMComponent, IVssWMFiledesc>(
      env, component, index, filedescOut,
      [](IVssWMComponent* c, UINT i, IVssWMFiledesc** f) { return c->GetDatabaseFile(i, f); });
}

JNIEXPORT jint COMPONENT(GetDatabaseLogFile)(JNIEnv* env, jclass, jlong component, jint index,
                                             jlongArray filedescOut) {
  return getIndexed<IVssWMComponent, IVssWMFiledesc>(
      env, component, index, filedescOut, [](IVssWMComponent* c, UINT i, IVssWMFiledesc** f) {
        return c->GetDatabaseLogFile(i, f);
      });
}

// The result is an IVssWMDependency, not a file descriptor, so it goes to the DEPENDENCY natives
// and is released on its own.
JNIEXPORT jint COMPONENT(GetDependency)(JNIEnv* env, jclass, jlong component, jint index,
                                        jlongArray dependencyOut) {
  return getIndexed<IVssWMComponent, IVssWMDependency>(
      env, component, index, dependencyOut,
      [](IVssWMComponent* c, UINT i, IVssWMDependency** d) { return c->GetDependency(i, d); });
}

JNIEXPORT jint FILEDESC(GetPath)(JNIEnv* env, jclass, jlong filedesc, jlongArray pathOut) {
  return getText<IVssWMFiledesc>(env, filedesc, pathOut,
                                 [](IVssWMFiledesc* f, BSTR* t) { return f->GetPath(t); });
}

// The Java name has a capital S where the interface method is GetFilespec. The exported symbol has
// to follow the Java spelling.
JNIEXPORT jint FILEDESC(GetFileSpec)(JNIEnv* env, jclass, jlong filedesc,
                                     jlongArray fileSpecOut) {
  return getText<IVssWMFiledesc>(env, filedesc, fileSpecOut,
                                 [](IVssWMFiledesc* f, BSTR* t) { return f->GetFilespec(t); });
}

JNIEXPORT jint FILEDESC(GetRecursive)(JNIEnv* env, jclass, jlong filedesc,
                                      jbooleanArray recursiveOut) {
  return onInterface<IVssWMFiledesc>(filedesc, [&](IVssWMFiledesc* f) {
    // A one-byte boolean starting at 0, so a failed call that sets nothing reads as not recursive;
    // the HRESULT tells the difference.
    boolean recursive = 0;
    const HRESULT result = f->GetRecursive(&recursive);
    Outputs(env).flag(recursiveOut, recursive);
    return result;
  });
}

// A null string can be a valid answer for a descriptor without an alternate location, so Java
// should look at the HRESULT before treating it as a failure.
JNIEXPORT jint FILEDESC(GetAlternateLocation)(JNIEnv* env, jclass, jlong filedesc,
                                              jlongArray alternateLocationOut) {
  return getText<IVssWMFiledesc>(
      env, filedesc, alternateLocationOut,
      [](IVssWMFiledesc* f, BSTR* t) { return f->GetAlternateLocation(t); });
}

JNIEXPORT jint FILEDESC(GetBackupTypeMask)(JNIEnv* env, jclass, jlong filedesc,
                                           jintArray maskOut) {
  return onInterface<IVssWMFiledesc>(filedesc, [&](IVssWMFiledesc* f) {
    // Bit flags again: a mask with the top bit set turns negative in Java, yet its bits are
    // intact.
    DWORD mask = 0;
    const HRESULT result = f->GetBackupTypeMask(&mask);
    Outputs(env).value(maskOut, static_cast<jint>(mask));
    return result;
  });
}

// The id is that of the writer depended on, not of the one that declares the dependency. Together
// with the logical path and component name below it identifies the target component.
JNIEXPORT jint DEPENDENCY(GetWriterId)(JNIEnv* env, jclass, jlong dependency,
                                       jbyteArray writerIdOut) {
  return onInterface<IVssWMDependency>(dependency, [&](IVssWMDependency* d) {
    VSS_ID writer = GUID_NULL;
    const HRESULT result = d->GetWriterId(&writer);
    Outputs(env).guid(writerIdOut, writer);
    return result;
  });
}

JNIEXPORT jint DEPENDENCY(GetLogicalPath)(JNIEnv* env, jclass, jlong dependency,
                                          jlongArray logicalPathOut) {
  return getText<IVssWMDependency>(
      env, dependency, logicalPathOut,
      [](IVssWMDependency* d, BSTR* t) { return d->GetLogicalPath(t); });
}

// The writer id, path and name are fetched by three separate calls, so each has its own HRESULT to
// check before the three are combined.
JNIEXPORT jint DEPENDENCY(GetComponentName)(JNIEnv* env, jclass, jlong dependency,
                                            jlongArray componentNameOut) {
  return getText<IVssWMDependency>(
      env, dependency, componentNameOut,
      [](IVssWMDependency* d, BSTR* t) { return d->GetComponentName(t); });
}

}  // extern "C"
