// The shadow-copy service's entry points, as the natives call them, and the memory the
// natives give back on the service's behalf.
//
// A link seam like raw_stream_calls.h: the library links vss_calls_win32.cpp, which
// forwards to vssapi, oleaut32 and the C runtime; a test program links its own
// definitions, which hand out scripted COM objects (Wine's vssapi answers E_NOTIMPL to
// everything) and account for every text and block.
#pragma once

#include <cstddef>

#include "vss/vss_headers.h"

namespace nativewin32::sys {

HRESULT createVssBackupComponents(IVssBackupComponents** components);
HRESULT createVssExamineWriterMetadata(BSTR xml, IVssExamineWriterMetadata** metadata);
void vssFreeSnapshotProperties(VSS_SNAPSHOT_PROP* prop);

// SysFreeString of a BSTR the service handed out.
void freeBstr(BSTR text);

// CoTaskMemFree of a text the service allocated in a property block.
void freeServiceText(wchar_t* text);

// The snapshot, provider and object property blocks: uninitialised memory, or null.
void* allocatePropertyBlock(std::size_t bytes);
void freePropertyBlock(void* block);

}  // namespace nativewin32::sys
