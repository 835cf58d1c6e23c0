// The shadow-copy natives that take strings, with each request for string characters
// failing in turn: E_OUTOFMEMORY, no interface method called, nothing held in the VM or
// in the service, and only releases once the VM's exception is pending.
#include <functional>

#include "support/vss_test.h"

namespace nativewin32::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const GUID kId = makeGuid(0x22222222, 0x2222, 0x2222, 0x2222222222222222ULL);

// A complete VM and service for a single run. Every failing request gets a new one, so no leak or
// pending exception carries over. env is taken from fake and must stay declared after it.
struct World {
  fakejni::FakeJni fake;
  JNIEnv* env = fake.env();
  FakeVss vss;
  jlong bc = 0;

  // The creation runs before any failure is armed, and it is the one entry that every run has in
  // its log.
  World() {
    vss.snapshots.push_back(FakeSnapshot{kId});
    jlongArray out = fake.newLongArray({0});
    VSS_API(CreateVssBackupComponents0)(env, nullptr, out);
    bc = fake.longs(out)[0];
  }
  jstring s(const char* text) { return fake.newString(std::string_view(text)); }
  // Copies the structure as it lies in memory, which is the byte layout the natives expect from
  // Java.
  jbyteArray id() {
    std::vector<std::uint8_t> bytes(16);
    std::memcpy(bytes.data(), &kId, 16);
    return fake.newByteArray(bytes);
  }
};

struct VssSweepCase {
  const char* name;
  // Receives the World, since each run needs its strings and arrays made in its own VM.
  std::function<jint(World&)> run;
};

void PrintTo(const VssSweepCase& c, std::ostream* out) { *out << c.name; }

class VssResourceFailure : public ::testing::TestWithParam<VssSweepCase> {};

// A first run without failures counts the requests for string characters. The sweep then repeats
// the native once per request, failing the first, then the second and so on, so that everything
// obtained earlier must be given back.
TEST_P(VssResourceFailure, EachRequestFailsCleanly) {
  int requests = 0;
  {
    World w;
    EXPECT_EQ(GetParam().run(w), S_OK);
    EXPECT_EQ(w.vss.calls.size(), 2u) << "one interface call besides the creation";
    // Read before the release, so it covers the native under test.
    requests = w.fake.resourceRequests();
    EXPECT_EQ(VSS_BC(Release)(w.env, nullptr, w.bc), 0);
    EXPECT_THAT(w.fake.misuses(), IsEmpty());
    EXPECT_THAT(w.fake.leaks(), IsEmpty());
    EXPECT_THAT(w.vss.heldReferences(), IsEmpty());
  }
  // With no requests the loop below would run zero times and the test would pass without checking
  // anything.
  ASSERT_GT(requests, 0);
  for (int k = 1; k <= requests; ++k) {
    World w;
    w.fake.failResourceRequest(k);
    EXPECT_EQ(GetParam().run(w), kEOutOfMemory) << "request " << k << " of " << requests;
    // Only the creation may be logged: all strings must be in hand before the interface is called,
    // whichever of them fails.
    EXPECT_THAT(w.vss.calls, ElementsAre("CreateVssBackupComponents")) << "request " << k;
    // The test clears the exception before it goes on using the VM. Calls made wrongly by the
    // native while it was pending are still found through misuses.
    w.fake.clearException();
    EXPECT_EQ(VSS_BC(Release)(w.env, nullptr, w.bc), 0);
    EXPECT_THAT(w.fake.misuses(), IsEmpty()) << "request " << k;
    EXPECT_THAT(w.fake.leaks(), IsEmpty()) << "request " << k;
    EXPECT_THAT(w.vss.heldReferences(), IsEmpty());
    // Also covers texts and blocks, which the reference check does not count.
    EXPECT_EQ(w.vss.liveAllocations(), 0u) << "request " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Vss, VssResourceFailure,
    ::testing::Values(
        VssSweepCase{"AddComponent", [](World& w) {
          return VSS_BC(AddComponent)(w.env, nullptr, w.bc, w.id(), w.id(), 1, w.s("Path"), w.s("Db"));
        }},
        VssSweepCase{"AddRestoreSubcomponent", [](World& w) {
          return VSS_BC(AddRestoreSubcomponent)(w.env, nullptr, w.bc, w.id(), 1, w.s("Path"), w.s("Db"),
                                                w.s("Path\\Sub"), w.s("Sub"), 1);
        }},
        VssSweepCase{"AddToSnapshotSet", [](World& w) {
          // The volume is the only string here; the null provider needs no characters.
          return VSS_BC(AddToSnapshotSet)(w.env, nullptr, w.bc, w.s("C:\\"), nullptr, w.fake.newByteArray(16));
        }},
        VssSweepCase{"IsVolumeSupported", [](World& w) {
          return VSS_BC(IsVolumeSupported)(w.env, nullptr, w.bc, w.id(), w.s("C:\\"), w.fake.newBooleanArray({0}));
        }},
        VssSweepCase{"SetBackupOptions", [](World& w) {
          return VSS_BC(SetBackupOptions)(w.env, nullptr, w.bc, w.id(), 1, w.s("Path"), w.s("Db"), w.s("o"));
        }},
        VssSweepCase{"SetRestoreOptions", [](World& w) {
          // The null path asks for nothing, so this row sweeps only the name and the options.
          return VSS_BC(SetRestoreOptions)(w.env, nullptr, w.bc, w.id(), 1, nullptr, w.s("Db"), w.s("o"));
        }},
        VssSweepCase{"SetFileRestoreStatus", [](World& w) {
          return VSS_BC(SetFileRestoreStatus)(w.env, nullptr, w.bc, w.id(), 1, w.s("Path"), w.s("Db"), 1);
        }},
        VssSweepCase{"SetBackupSucceeded", [](World& w) {
          return VSS_BC(SetBackupSucceeded)(w.env, nullptr, w.bc, w.id(), w.id(), 1, w.s("Path"), w.s("Db"), 1);
        }},
        VssSweepCase{"SetSelectedForRestore", [](World& w) {
          return VSS_BC(SetSelectedForRestore)(w.env, nullptr, w.bc, w.id(), 1, w.s("Path"), w.s("Db"), 1);
        }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nativewin32::test
