#include "system/vss_calls.h"

namespace nativewin32::sys {

// The exported functions behind the header's inline wrappers, imported from vssapi.dll.
HRESULT createVssBackupComponents(IVssBackupComponents** components) {
  return ::CreateVssBackupComponentsInternal(components);
}

HRESULT createVssExamineWriterMetadata(BSTR xml, IVssExamineWriterMetadata** metadata) {
  return ::CreateVssExamineWriterMetadataInternal(xml, metadata);
}

void vssFreeSnapshotProperties(VSS_SNAPSHOT_PROP* prop) { ::VssFreeSnapshotPropertiesInternal(prop); }

}  // namespace nativewin32::sys
