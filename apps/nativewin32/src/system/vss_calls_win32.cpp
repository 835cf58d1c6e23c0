/*
 * Sends the natives' calls to vssapi, oleaut32, ole32 and the C runtime, with one release function
 * for each kind of memory, which must not be mixed.
 */
#include "system/vss_calls.h"

#include <cstdlib>

namespace nativewin32::sys {

// The exported functions behind the header's inline wrappers, imported from vssapi.dll.
HRESULT createVssBackupComponents(IVssBackupComponents** components) {
  return ::CreateVssBackupComponentsInternal(components);
}

HRESULT createVssExamineWriterMetadata(BSTR xml, IVssExamineWriterMetadata** metadata) {
  return ::CreateVssExamineWriterMetadataInternal(xml, metadata);
}

// Frees the texts inside the block; the block itself goes to freePropertyBlock.
void vssFreeSnapshotProperties(VSS_SNAPSHOT_PROP* prop) { ::VssFreeSnapshotPropertiesInternal(prop); }

void freeBstr(BSTR text) { ::SysFreeString(text); }

void freeServiceText(wchar_t* text) { ::CoTaskMemFree(text); }

void* allocatePropertyBlock(std::size_t bytes) { return std::malloc(bytes); }

// A null block is accepted, as free ignores it.
void freePropertyBlock(void* block) { std::free(block); }

}  // namespace nativewin32::sys
