// The shadow-copy service's entry points, as the natives call them.
//
// A link seam like raw_stream_calls.h: the library links vss_calls_win32.cpp, which
// forwards to vssapi; a test program links its own definitions, which hand out scripted
// COM objects (Wine's vssapi answers E_NOTIMPL to everything).
#pragma once

#include "vss/vss_headers.h"

namespace nativewin32::sys {

HRESULT createVssBackupComponents(IVssBackupComponents** components);
HRESULT createVssExamineWriterMetadata(BSTR xml, IVssExamineWriterMetadata** metadata);
void vssFreeSnapshotProperties(VSS_SNAPSHOT_PROP* prop);

}  // namespace nativewin32::sys
