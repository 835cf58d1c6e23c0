/*
 * Tests the search for the Java runtime below the installation folder and the listing of
 * subfolders and jars it shares a header with. Each test lays out real folders and files in a
 * tree, calls the function and compares names or error text. Failures arrive as thrown std::string
 * values, which a small helper turns into text to compare.
 */
#include <gtest/gtest.h>

#include "install_tree.h"
#include "win32/jre_search.h"

namespace agentsvc {
namespace {

using fakejvm::utf8;
using fakejvm::wide;

// Catches std::string only, the type the search functions throw; any other exception leaves the
// helper and fails the test. The fallback text differs from the expected messages, so a missing
// throw shows up as a mismatch.
std::string thrownText(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::string& text) {
    return text;
  }
  return "(nothing thrown)";
}

TEST(RuntimeSearch, PicksTheLastRuntimeFolderInByteOrder) {
  struct Case {
    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::string expected;  // folder name under zvjre, or the thrown text
  };
  // Names are compared byte by byte, not as versions: "jre11" beats "jre1.8.0_202" because "1"
  // sorts after ".", and "jre8" beats "jre11" because "8" sorts after "1".
  const Case cases[] = {
      {{"jre1.8.0_202", "jre11"}, {}, "jre11"},
      {{"jre11", "jre8"}, {}, "jre8"},
      {{"jre1.8.0_202"}, {"jre99.txt"}, "jre1.8.0_202"},  // a file is no runtime
      {{"jdk17", "jre1"}, {}, "jre1"},
      {{}, {"jre2"}, "Java container directory don't seem to have any JRE directories."},
      {{}, {}, "Java container directory don't seem to have any JRE directories."},
  };
  for (const Case& c : cases) {
    fakejvm::InstallTree tree("jre-search");
    tree.makeFolder("zvjre");
    for (const auto& folder : c.folders) tree.makeFolder("zvjre\\" + folder);
    for (const auto& file : c.files) tree.writeFile("zvjre\\" + file, "x");
    std::string result;
    try {
      result = utf8(findJreHome(wide(tree.root())));
      EXPECT_EQ(result, tree.path("zvjre\\" + c.expected));
    } catch (const std::string& text) {
      EXPECT_EQ(text, c.expected);
    }
  }
}

TEST(RuntimeSearch, NamesTheFolderThatIsMissing) {
  fakejvm::InstallTree tree("jre-missing");
  const std::string noFolder = tree.path("absent");
  EXPECT_EQ(thrownText([&] { findJreHome(wide(noFolder)); }),
            "Backup client installation directory not found: " + noFolder);
  EXPECT_EQ(thrownText([&] { findJreHome(L""); }), "Backup client installation directory not found: ");
  // Without a closing "\" the folder is completed.
  const std::string root = tree.root().substr(0, tree.root().size() - 1);
  EXPECT_EQ(thrownText([&] { findJreHome(wide(root)); }), "Java container directory not found: " + root + "\\zvjre");
  // A plain file of the right name counts as a missing folder.
  tree.writeFile("zvjre", "a file, not a folder");
  EXPECT_EQ(thrownText([&] { findJreHome(wide(root)); }), "Java container directory not found: " + root + "\\zvjre");
}

TEST(RuntimeSearch, SubdirectoryListRejectsEmptyArguments) {
  EXPECT_EQ(thrownText([] { listSubdirectories(L"", L"jre*"); }), "Parent search directory cannot be empty");
  EXPECT_EQ(thrownText([] { listSubdirectories(L"C:\\", L""); }), "Glob pattern cannot be empty");
  fakejvm::InstallTree tree("jre-nofolder");
  // Only the start is compared, since the error code follows it.
  EXPECT_EQ(thrownText([&] { listSubdirectories(tree.widePath("none"), L"jre*"); }).rfind(
                "Could not search for sub-directories. The system reported error code ", 0),
            0u);
}

// A folder named like a jar is passed over. A pattern without a match gives an empty list, while a
// missing folder throws. The names are sorted before comparing, so the test does not depend on the
// order of the listing.
TEST(JarSearch, ListsFilesOnlyAndNothingWhenNoneMatch) {
  fakejvm::InstallTree tree("jars");
  tree.addJars({"b.jar", "a.jar"});
  tree.makeFolder("lib\\folder.jar");
  tree.writeFile("lib\\readme.txt", "x");
  std::vector<std::wstring> jars = listFiles(tree.widePath("lib\\*.jar"));
  std::sort(jars.begin(), jars.end());
  EXPECT_EQ(jars, (std::vector<std::wstring>{L"a.jar", L"b.jar"}));
  EXPECT_TRUE(listFiles(tree.widePath("lib\\*.war")).empty());
  EXPECT_EQ(thrownText([&] { listFiles(tree.widePath("nolib\\*.jar")); }).rfind(
                "Could not search for jars in lib folder. The system reported error code ", 0),
            0u);
}

}  // namespace
}  // namespace agentsvc
