// Raw export of encrypted files through the recording double (Wine only stubs the raw
// functions): chunks reach the Java callback as direct buffers, its result steers the
// export, and the references and environments are the right ones.
#include "support/native_test.h"
#include "support/raw_stream_double.h"

namespace nativewin32::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

#define NATIVE(name) Java_com_tobrin_disk_win32_Win32Kernel_##name

constexpr char kSignature[] = "(Ljava/nio/ByteBuffer;)I";

// Plays both ends of an export: the double stands for the system, which opens the file and hands
// out chunks, and a fake Java object collects them. Tests call initialize() and then open(), since
// the open needs the support, and end with the close and the shutdown.
class EncryptedExport : public NativeTest {
 protected:
  void SetUp() override {
    resetRawStreams();
    // Any other path fails with ERROR_FILE_NOT_FOUND and leaves *raw unset, which the failing open
    // below relies on.
    rawStreams().openRaw = [this](const wchar_t* path, void** raw) -> DWORD {
      if (std::wstring(path) != L"C:\\secret.bin") return ERROR_FILE_NOT_FOUND;
      *raw = &rawTag;
      return ERROR_SUCCESS;
    };
    // The system hands the file over in chunks of 4 bytes, stopping at a non-zero result.
    rawStreams().readRaw = [this](sys::RawExportCallback callback, void* context, void* raw) {
      // The native must hand back the very value that the open gave it, not its own context.
      EXPECT_EQ(raw, &rawTag);
      for (std::size_t at = 0; at < content.size(); at += 4) {
        // The chunk lives only for this turn of the loop, so the receiver has to copy the bytes
        // before it returns.
        std::string chunk = content.substr(at, 4);
        const DWORD result = callback(reinterpret_cast<BYTE*>(chunk.data()), context,
                                      static_cast<ULONG>(chunk.size()));
        if (result != 0) return result;
      }
      // The lambda states no return type, so both returns must have the same one; hence the cast
      // to DWORD.
      return static_cast<DWORD>(ERROR_SUCCESS);
    };
    exporter = fake.newClass("com/example/Exporter");
    fake.addIntMethod(exporter, "write", kSignature, [this](jobject, const std::vector<jvalue>& a) {
      const auto bytes = fake.directBufferBytes(a.at(0).l);
      received.append(bytes.begin(), bytes.end());
      // The count goes up first, so answer sees the chunks numbered from 1. The bytes are already
      // in received by then, whatever the answer is.
      return answer(++chunks);
    });
    callback = fake.newObject(exporter);
  }

  // Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
  // that returns one. The same holds for open().
  jlong initialize() {
    jlongArray supportOut = fake.newLongArray({0});
    EXPECT_EQ(NATIVE(InitializeEncryptedFileSupport)(env, nullptr, exporter, fake.newString("write"),
                                                     fake.newString(kSignature), supportOut),
              0);
    return fake.longs(supportOut)[0];
  }

  // The environment is a parameter so that a test can open on a different thread from the one that
  // reads.
  jlong open(jlong support, JNIEnv* on) {
    jlongArray contextOut = fake.newLongArray({0});
    EXPECT_EQ(NATIVE(OpenEncryptedFileRaw)(on, nullptr, fake.newString("C:\\secret.bin"), 0,
                                           support, callback, contextOut),
              0);
    return fake.longs(contextOut)[0];
  }

  // Only its address matters, as the system's handle for the open file.
  int rawTag = 0;
  std::string content = "0123456789abcdefghij";  // five chunks
  std::function<jint(int chunk)> answer = [](int) { return 0; };
  jclass exporter = nullptr;
  jobject callback = nullptr;
  std::string received;
  int chunks = 0;
};

TEST_F(EncryptedExport, WholeFileGoesThroughTheCallbackInOrder) {
  const jlong support = initialize();
  const jlong context = open(support, env);
  EXPECT_EQ(NATIVE(ReadEncryptedFileRaw)(env, nullptr, context), 0);
  EXPECT_EQ(received, content);
  EXPECT_EQ(chunks, 5);
  EXPECT_EQ(NATIVE(CloseEncryptedFileRaw)(env, nullptr, context), 0);
  EXPECT_EQ(NATIVE(ShutdownEncryptedFileSupport)(env, nullptr, support), 0);
  const auto& calls = rawStreams().calls;
  // Open, read and close. The set-up and the shutdown do not reach the system's raw functions.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].path, L"C:\\secret.bin");
  EXPECT_EQ(calls[0].flags, 0u);
  EXPECT_EQ(calls[2].function, "CloseEncryptedFileRaw");
  EXPECT_EQ(calls[2].contextIn, &rawTag);
  EXPECT_EQ(fake.globalRefsCreated(), 1);  // the leak check shows it was deleted
}

TEST_F(EncryptedExport, NonZeroCallbackResultEndsTheExportWithThatCode) {
  answer = [](int chunk) { return chunk == 3 ? 5 : 0; };
  const jlong support = initialize();
  const jlong context = open(support, env);
  EXPECT_EQ(NATIVE(ReadEncryptedFileRaw)(env, nullptr, context), 5);
  EXPECT_EQ(chunks, 3);
  // Three chunks of 4 bytes: the chunk that is answered with 5 has still been delivered.
  EXPECT_EQ(received, content.substr(0, 12));
  NATIVE(CloseEncryptedFileRaw)(env, nullptr, context);
  NATIVE(ShutdownEncryptedFileSupport)(env, nullptr, support);
}

TEST_F(EncryptedExport, CallbackRunsWithTheEnvironmentOfTheReadingThread) {
  // Opened on one Java thread, read and closed on another: every JNI call of the export
  // must go through the second thread's JNIEnv (the fake records any other).
  const jlong support = initialize();
  const jlong context = open(support, fake.env(0));
  // From here on the fake expects the environment of thread 1, so the switch must come before the
  // read.
  fake.setCurrentThread(1);
  EXPECT_EQ(NATIVE(ReadEncryptedFileRaw)(fake.env(1), nullptr, context), 0);
  EXPECT_EQ(received, content);
  NATIVE(CloseEncryptedFileRaw)(fake.env(1), nullptr, context);
  NATIVE(ShutdownEncryptedFileSupport)(fake.env(1), nullptr, support);
}

TEST_F(EncryptedExport, JavaExceptionEndsTheExportAndStaysPending) {
  // The result stays 0 even for the chunk that throws, so only the pending exception can end the
  // export, after 2 of the 5 chunks.
  answer = [this](int chunk) {
    if (chunk == 2) fake.throwException("java/io/IOException");
    return 0;
  };
  const jlong support = initialize();
  const jlong context = open(support, env);
  EXPECT_EQ(NATIVE(ReadEncryptedFileRaw)(env, nullptr, context), ERROR_CANCELLED);
  EXPECT_EQ(chunks, 2);
  EXPECT_EQ(fake.pendingException(), "java/io/IOException");
  fake.clearException();  // Java catches it, then closes
  NATIVE(CloseEncryptedFileRaw)(env, nullptr, context);
  NATIVE(ShutdownEncryptedFileSupport)(env, nullptr, support);
}

TEST_F(EncryptedExport, MissingCallbackMethodIsRefusedWithNoSuchMethodErrorPending) {
  // The 7 is a marker: if it is still there after the refusal, nothing was written.
  jlongArray supportOut = fake.newLongArray({7});
  EXPECT_EQ(NATIVE(InitializeEncryptedFileSupport)(env, nullptr, exporter, fake.newString("absent"),
                                                   fake.newString(kSignature), supportOut),
            87);
  EXPECT_THAT(fake.longs(supportOut), ElementsAre(7));
  EXPECT_EQ(fake.pendingException(), "java/lang/NoSuchMethodError");
}

// One way for the open to fail. With wineStub set the double has no behaviour of its own for the
// open and fails as the stub does.
struct OpenFailure {
  const char* name;
  const char* path;
  bool wineStub;
  jint expected;
};

// Names the case in test listings (instead of the bytes of the structure).
void PrintTo(const OpenFailure& c, std::ostream* out) { *out << c.name; }

class EncryptedOpenFailure : public EncryptedExport,
                             public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(EncryptedOpenFailure, WritesNoContextAndHoldsNoReference) {
  // This must follow SetUp, which installs the behaviour that is removed here.
  if (GetParam().wineStub) rawStreams().openRaw = nullptr;
  const jlong support = initialize();
  jlongArray contextOut = fake.newLongArray({7});
  EXPECT_EQ(NATIVE(OpenEncryptedFileRaw)(env, nullptr, fake.newString(GetParam().path), 0, support,
                                         callback, contextOut),
            GetParam().expected);
  EXPECT_THAT(fake.longs(contextOut), ElementsAre(7));
  EXPECT_EQ(fake.globalRefsCreated(), 1);  // taken, and deleted again (no leak)
  NATIVE(ShutdownEncryptedFileSupport)(env, nullptr, support);
}

// PathMissing gets its 2 from the fixture's own open, ERROR_FILE_NOT_FOUND. WineStub uses the path
// that would succeed, so its 120 can only come from the stub.
INSTANTIATE_TEST_SUITE_P(Cases, EncryptedOpenFailure,
                         ::testing::Values(OpenFailure{"PathMissing", "C:\\missing.bin", false, 2},
                                           OpenFailure{"WineStub", "C:\\secret.bin", true, 120}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nativewin32::test
