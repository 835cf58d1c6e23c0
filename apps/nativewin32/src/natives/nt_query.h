// The one body of the three NT query natives (Win32NtDll): the checks, the call, and the
// wait for a request that the system answers with STATUS_PENDING and completes later.
#pragma once

#include <windows.h>

#include <jni.h>

namespace nativewin32 {

enum class NtQuery { File, Directory, Volume };

// How long a request that the system answered with STATUS_PENDING is waited for, in
// milliseconds, from the call to the native's return.
struct PendingLimits {
  DWORD wholeCall;
  DWORD cancelGrace;  // the last part of wholeCall, left for a cancelled request to end
};

// A query on a local disk ends within milliseconds; remote and cloud-backed file systems
// fail a request of their own after about a minute (the SMB client's session time-out,
// a cloud provider's callback time-out). A request still pending after 90 s is cancelled,
// and then has 30 s to end.
inline constexpr PendingLimits kPendingLimits{120'000, 30'000};

// `function` is the address of NtQueryInformationFile, NtQueryDirectoryFile or
// NtQueryVolumeInformationFile, as `query` says.
jint ntQuery(JNIEnv* env, NtQuery query, jlong function, jlong handle, jint infoClass,
             jbyteArray buffer, jint offset, jint length, jintArray informationOut,
             const PendingLimits& limits = kPendingLimits);

}  // namespace nativewin32
