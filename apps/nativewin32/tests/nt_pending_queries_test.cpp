// NT queries that the system answers with STATUS_PENDING and completes later, as it may on a
// handle opened for asynchronous I/O: the native returns only once the system has finished
// with the memory it was given, and never reports a result the system has not written.
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/java_handle.h"
#include "natives/nt_query.h"
#include "support/native_test.h"

namespace nativewin32::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

#define NT(name) Java_com_tobrin_disk_win32_Win32NtDll_##name
#define NT_CREATE_BY_NAME NT(NtCreateFile__J_3JIJLjava_lang_String_2_3IJIIII)

using Clock = std::chrono::steady_clock;

std::string hex(jint status) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(status));
  return text;
}

long long millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The system's side of one request that completes later: the call answers STATUS_PENDING at
// once, and a thread of the "system" completes the request `delay` milliseconds later: it
// fills the area and the status block and then signals the request's event, or the file when
// the request has none (as Windows signals the file object). Like the system, it clears that
// object when the request starts and holds its own reference to it. When the native has returned before the completion, the
// memory it gave may be gone: the thread then only notes that it came late, unless told to
// write anyway. Nothing the native does can cancel it.
class LateCompletion {
 public:
  static constexpr NTSTATUS kFinalStatus = static_cast<NTSTATUS>(0x80000005UL);  // STATUS_BUFFER_OVERFLOW
  static constexpr std::uint8_t kFill = 0x5A;

  struct Options {
    bool writeWhenLate = false;
    bool closeTheEvent = false;  // closes the caller's handle of the event, so its waits fail
  };
  explicit LateCompletion(DWORD delay) : LateCompletion(delay, Options{}) {}
  LateCompletion(DWORD delay, Options options) : delay_(delay), options_(options) {}
  ~LateCompletion() {
    nativeReturned();
    CloseHandle(returned_);
  }

  // What the native holds of the VM (pinned arrays among them) is noted when it makes the call.
  void watch(const fakejni::FakeJni& vm) { vm_ = &vm; }
  const std::vector<std::string>& heldDuringTheCall() const { return heldDuringTheCall_; }

  NTSTATUS start(HANDLE file, HANDLE event, IO_STATUS_BLOCK* ioStatus, void* area, ULONG length) {
    ++calls_;
    if (vm_ != nullptr) heldDuringTheCall_ = vm_->leaks();
    HANDLE signal = event != nullptr ? event : file;
    ResetEvent(signal);
    HANDLE own = nullptr;
    DuplicateHandle(GetCurrentProcess(), signal, GetCurrentProcess(), &own, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    system_ = std::thread([=, this] {
      const bool late = WaitForSingleObject(returned_, delay_) == WAIT_OBJECT_0;
      completedLate_ = late;
      if (!late || options_.writeWhenLate) {
        std::memset(area, kFill, length);
        ioStatus->Information = length;
        std::atomic_ref<NTSTATUS>(ioStatus->Status).store(kFinalStatus, std::memory_order_release);
      }
      if (own != nullptr) {
        SetEvent(own);
        CloseHandle(own);
      }
    });
    if (options_.closeTheEvent && event != nullptr) CloseHandle(event);
    return STATUS_PENDING;
  }

  // Called by the test as soon as the native has returned.
  void nativeReturned() {
    SetEvent(returned_);
    if (system_.joinable()) system_.join();
  }
  bool completedAfterTheNativeReturned() const { return completedLate_; }
  int calls() const { return calls_; }

 private:
  DWORD delay_;
  Options options_;
  HANDLE returned_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread system_;
  std::atomic<bool> completedLate_{false};
  int calls_ = 0;
  const fakejni::FakeJni* vm_ = nullptr;
  std::vector<std::string> heldDuringTheCall_;
};
LateCompletion* g_late = nullptr;

NTSTATUS NTAPI lateQueryFile(HANDLE file, IO_STATUS_BLOCK* ioStatus, void* area, ULONG length, ULONG) {
  return g_late->start(file, nullptr, ioStatus, area, length);
}

NTSTATUS NTAPI lateQueryDirectory(HANDLE file, HANDLE event, void*, void*, IO_STATUS_BLOCK* ioStatus,
                                  void* area, ULONG length, ULONG, BOOLEAN, UNICODE_STRING*, BOOLEAN) {
  return g_late->start(file, event, ioStatus, area, length);
}

using QueryNative = jint(JNICALL*)(JNIEnv*, jclass, jlong, jlong, jint, jbyteArray, jint, jint, jintArray);

struct QueryKind {
  const char* name;
  QueryNative call;
  void* function;
};
const QueryKind kQueries[] = {
    {"NtQueryInformationFile", &NT(NtQueryInformationFile), reinterpret_cast<void*>(&lateQueryFile)},
    {"NtQueryDirectoryFile", &NT(NtQueryDirectoryFile), reinterpret_cast<void*>(&lateQueryDirectory)},
    {"NtQueryVolumeInformationFile", &NT(NtQueryVolumeInformationFile),
     reinterpret_cast<void*>(&lateQueryFile)},
};

constexpr jint kFileNamesInformation = 12;
constexpr jint kFileListDirectory = 0x0001;  // FILE_LIST_DIRECTORY, and no SYNCHRONIZE
constexpr jint kFileDirectoryFile = 0x0001;  // FILE_DIRECTORY_FILE, without a synchronous-I/O option
constexpr jint kFileOpen = 1;
constexpr jint kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The handles a query may be given: a waitable object with full access; the same without
// SYNCHRONIZE, so that nobody can wait on it; and a directory opened for asynchronous I/O
// without SYNCHRONIZE, as the NtCreateFile native opens one when Java asks for no more.
class QueryHandles : public NativeTest {
 protected:
  void SetUp() override {
    full = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), full, GetCurrentProcess(), &unwaitable,
                                EVENT_MODIFY_STATE, FALSE, 0));
    std::filesystem::create_directory(folder.file(L"listed"));
    jlongArray handleOut = fake.newLongArray({0});
    const std::wstring ntPath = L"\\??\\" + folder.file(L"listed");
    const jlong create = PointerToJlong(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
    ASSERT_EQ(NT_CREATE_BY_NAME(env, nullptr, create, handleOut, kFileListDirectory, 0, str(ntPath),
                                fake.newIntArray({0}), 0, 0, kShareAll, kFileOpen, kFileDirectoryFile),
              0);
    asynchronousDirectory = JlongToPointer(fake.longs(handleOut)[0]);
  }
  void TearDown() override {
    CloseHandle(full);
    CloseHandle(unwaitable);
    CloseHandle(asynchronousDirectory);
    NativeTest::TearDown();
  }

  struct Handle {
    const char* name;
    HANDLE handle;
    DWORD otherRequestEndsAfter;  // ms; another request on the same handle signals it then (0: none)
  };
  std::vector<Handle> handles() const {
    return {{"full access", full, 0},
            {"full access, another request on it ending after 100 ms", full, 100},
            {"an event without SYNCHRONIZE", unwaitable, 0},
            {"an asynchronous directory without SYNCHRONIZE", asynchronousDirectory, 0}};
  }

  ScratchFolder folder;
  HANDLE full = nullptr;
  HANDLE unwaitable = nullptr;
  HANDLE asynchronousDirectory = nullptr;
};

class PendingQueries : public QueryHandles {};

TEST_F(PendingQueries, AreWaitedForBeforeTheBufferIsReleased) {
  for (const QueryKind& query : kQueries) {
    for (const Handle& handle : handles()) {
      const std::string what = std::string(query.name) + " on " + handle.name;
      LateCompletion late(300);
      late.watch(fake);
      g_late = &late;
      jbyteArray buffer = fake.newByteArray(32, 0xEE);
      jintArray informationOut = fake.newIntArray({-1});
      std::thread otherRequest;
      if (handle.otherRequestEndsAfter != 0) {
        otherRequest = std::thread([&] {
          Sleep(handle.otherRequestEndsAfter);
          SetEvent(handle.handle);
        });
      }
      const auto start = Clock::now();
      const jint status = query.call(env, nullptr, PointerToJlong(query.function),
                                     PointerToJlong(handle.handle), kFileNamesInformation, buffer, 4,
                                     16, informationOut);
      const long long elapsed = millisecondsSince(start);
      late.nativeReturned();
      if (otherRequest.joinable()) otherRequest.join();
      g_late = nullptr;
      RecordProperty(what, "status " + hex(status) + ", " +
                               std::to_string(elapsed) + " ms, completed after the return: " +
                               (late.completedAfterTheNativeReturned() ? "yes" : "no"));
      EXPECT_FALSE(late.completedAfterTheNativeReturned()) << what << " returned after " << elapsed
                                                           << " ms while the query was pending";
      EXPECT_EQ(status, LateCompletion::kFinalStatus) << what;
      // A pin held through the wait would hold up the VM's garbage collection all that time.
      EXPECT_THAT(late.heldDuringTheCall(), IsEmpty()) << what << ": held while the system worked";
      EXPECT_GE(elapsed, 290) << what;
      EXPECT_THAT(fake.ints(informationOut), ElementsAre(16)) << what;
      const auto bytes = fake.bytes(buffer);
      EXPECT_EQ(std::count(bytes.begin() + 4, bytes.begin() + 20, LateCompletion::kFill), 16) << what;
      EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0xEE), 16) << what;
    }
  }
}

// What happens when the system does not end a request in time, with the time limits made
// short: the native's return is bounded by the whole time, and it returns the system's
// status only once the system has written it.
class PendingQueryLimits : public QueryHandles {};

TEST_F(PendingQueryLimits, BoundTheCallAndReportOnlyWhatTheSystemWrote) {
  constexpr jint kIoTimeout = static_cast<jint>(0xC00000B5UL);  // STATUS_IO_TIMEOUT
  struct Case {
    const char* name;
    DWORD completesAfter;
    LateCompletion::Options system;
    PendingLimits limits;
    jint status;
    long long returnsAfterAtLeast;
    bool completesAfterTheReturn;
  };
  const Case cases[] = {
      // Cancelled at 200 ms; the cancel fails (nothing can cancel this request), and its end
      // at 300 ms is still waited for.
      {"completion after a failed cancel", 300, {}, {600, 400}, LateCompletion::kFinalStatus, 290, false},
      // Still pending when the whole time is up: the native gives the request up, and the
      // system writes memory that the native left to it, not the Java array.
      {"no completion within the whole call", 1000, {.writeWhenLate = true}, {400, 200}, kIoTimeout,
       390, true},
      // The native's event is closed under it: the wait fails, the request is cancelled, and
      // its status block tells when it ends.
      {"a wait that fails", 300, {.closeTheEvent = true}, {2000, 1000}, LateCompletion::kFinalStatus,
       290, false},
  };
  for (const Case& c : cases) {
    LateCompletion late(c.completesAfter, c.system);
    g_late = &late;
    jbyteArray buffer = fake.newByteArray(32, 0xEE);
    jintArray informationOut = fake.newIntArray({-1});
    const auto start = Clock::now();
    const jint status = ntQuery(env, NtQuery::Directory, PointerToJlong(reinterpret_cast<void*>(&lateQueryDirectory)),
                                PointerToJlong(asynchronousDirectory), kFileNamesInformation, buffer,
                                4, 16, informationOut, c.limits);
    const long long elapsed = millisecondsSince(start);
    late.nativeReturned();
    g_late = nullptr;
    RecordProperty(c.name, "status " + hex(status) + ", " + std::to_string(elapsed) + " ms");
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_GE(elapsed, c.returnsAfterAtLeast) << c.name;
    EXPECT_LT(elapsed, static_cast<long long>(c.limits.wholeCall) + 500) << c.name;
    EXPECT_EQ(late.completedAfterTheNativeReturned(), c.completesAfterTheReturn) << c.name;
    const auto bytes = fake.bytes(buffer);
    if (c.status == kIoTimeout) {
      EXPECT_THAT(fake.ints(informationOut), ElementsAre(0)) << c.name;
      EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0xEE), 32) << c.name;
    } else {
      EXPECT_THAT(fake.ints(informationOut), ElementsAre(16)) << c.name;
      EXPECT_EQ(std::count(bytes.begin() + 4, bytes.begin() + 20, LateCompletion::kFill), 16) << c.name;
    }
  }
}

// A query that is really a read of an asynchronous pipe: a request that the system itself
// completes when data arrives and ends when it is cancelled.
using NtReadFileFunction = NTSTATUS(NTAPI*)(HANDLE, HANDLE, void*, void*, IO_STATUS_BLOCK*, void*, ULONG,
                                            LARGE_INTEGER*, ULONG*);
NtReadFileFunction g_ntReadFile = nullptr;

NTSTATUS NTAPI readAsQuery(HANDLE file, HANDLE event, void*, void*, IO_STATUS_BLOCK* ioStatus, void* area,
                           ULONG length, ULONG, BOOLEAN, UNICODE_STRING*, BOOLEAN) {
  return g_ntReadFile(file, event, nullptr, nullptr, ioStatus, area, length, nullptr, nullptr);
}

TEST_F(PendingQueryLimits, ARequestCancelledInTimeEndsTheCallAndTheNextCallGetsWhatFollows) {
  g_ntReadFile = reinterpret_cast<NtReadFileFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtReadFile")));
  const std::wstring name = L"\\\\.\\pipe\\nativewin32-pending-" + std::to_wstring(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE, 1, 64, 64, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  const jlong read = PointerToJlong(reinterpret_cast<void*>(&readAsQuery));
  jbyteArray buffer = fake.newByteArray(32, 0xEE);
  jintArray informationOut = fake.newIntArray({-1});

  // Nothing to read: cancelled at 200 ms, the request ends at once as cancelled.
  const auto start = Clock::now();
  EXPECT_EQ(ntQuery(env, NtQuery::Directory, read, PointerToJlong(server), 0, buffer, 4, 16,
                    informationOut, {600, 400}),
            static_cast<jint>(0xC0000120UL));  // STATUS_CANCELLED
  const long long elapsed = millisecondsSince(start);
  EXPECT_GE(elapsed, 190);
  EXPECT_LT(elapsed, 600);
  EXPECT_THAT(fake.ints(informationOut), ElementsAre(0));

  // The cancelled request took nothing: the next call gets all that is written next.
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(client, "after", 5, &written, nullptr));
  EXPECT_EQ(ntQuery(env, NtQuery::Directory, read, PointerToJlong(server), 0, buffer, 4, 16,
                    informationOut, {600, 400}),
            0);
  EXPECT_THAT(fake.ints(informationOut), ElementsAre(5));
  EXPECT_EQ(text(fake.bytes(buffer), 4, 5), "after");
  EXPECT_EQ(fake.bytes(buffer)[9], 0xEE);
  CloseHandle(client);
  CloseHandle(server);
}

// Wine refuses an event on NtQueryDirectoryFile (STATUS_NOT_IMPLEMENTED) and answers at once.
NTSTATUS NTAPI refuseTheEvent(HANDLE, HANDLE event, void*, void*, IO_STATUS_BLOCK* ioStatus, void* area,
                              ULONG length, ULONG, BOOLEAN, UNICODE_STRING*, BOOLEAN) {
  if (event != nullptr) return static_cast<NTSTATUS>(0xC0000002UL);
  std::memset(area, 0x33, length);
  ioStatus->Information = length;
  ioStatus->Status = 0;
  return 0;
}

TEST_F(PendingQueries, WhereTheSystemRefusesAnEventTheDirectoryIsAskedWithoutOne) {
  jbyteArray buffer = fake.newByteArray(8, 0xEE);
  jintArray informationOut = fake.newIntArray({-1});
  EXPECT_EQ(NT(NtQueryDirectoryFile)(env, nullptr, PointerToJlong(reinterpret_cast<void*>(&refuseTheEvent)),
                                     PointerToJlong(full), kFileNamesInformation, buffer, 2, 4,
                                     informationOut),
            0);
  EXPECT_THAT(fake.ints(informationOut), ElementsAre(4));
  EXPECT_THAT(fake.bytes(buffer), ElementsAre(0xEE, 0xEE, 0x33, 0x33, 0x33, 0x33, 0xEE, 0xEE));
}

}  // namespace
}  // namespace nativewin32::test
