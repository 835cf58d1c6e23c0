// blockdelta.dll as shipped, on a machine without a shadow-copy service (Wine's vssapi lists
// nothing): Init fails with its coded messages and nothing crashes.
#include <gtest/gtest.h>

#include "LoadedLibrary.h"
#include "diffarea/Generator.h"

namespace blockdelta::testing {
namespace {

TEST(ShippedDll, InitFailsWithCodedMessagesWithoutAShadowCopyService) {
  LoadedLibrary dll;
  ASSERT_TRUE(dll.Load());

  // A volume that has a diff area of one shadow copy, which the service does not know.
  diffarea::Scenario scenario;
  scenario.volumeSize = 1024 * 1024;
  scenario.volumeGuid = diffarea::GuidFromText("7c0000bb-0001-4000-8000-0000000000bb");
  scenario.storageGuid = scenario.volumeGuid;
  diffarea::Store store;
  store.storeGuid = diffarea::GuidFromText("7c0000bb-0003-4000-8000-000000000001");
  store.shadowCopyId = diffarea::GuidFromText("7c0000bb-0001-4000-8000-000000000001");
  store.shadowCopySetId = diffarea::GuidFromText("7c0000bb-0002-4000-8000-000000000001");
  store.sequenceKey = 1;
  scenario.stores.push_back(store);
  const std::string volume = ProgramFolder() + "shipped-volume.img";
  ASSERT_TRUE(diffarea::WriteFile(volume, diffarea::Build(scenario).volume));

  struct Case {
    std::string volume;
    std::uint32_t code;
    std::string newest;
  };
  const Case cases[] = {
      {volume, 13, "Failed build snapshot sequence. Start snapshot not find"},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1\\", 1,
       "Can't open volume \\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volume);
    void* handle = nullptr;
    EXPECT_EQ(dll.Init(&handle, c.volume.c_str(), "7c0000bb-0001-4000-8000-000000000001",
                       "7c0000bb-0001-4000-8000-000000000001", 65536, BLOCKDELTA_EXTENDED_ERRORS_FLAG),
              -2);
    EXPECT_EQ(handle, nullptr);
    const auto [code, text] = dll.NextError();
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(text, c.newest);
    while (dll.NextError().first != 0) {
    }
  }
  DeleteFileA(volume.c_str());
}

}  // namespace
}  // namespace blockdelta::testing
