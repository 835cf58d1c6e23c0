// The icon set from the brand images folder, with good, missing and damaged files, and
// the program's resources standing in.
#include "IconTestFakes.h"
#include "errors/ErrUtils.h"
#include "icon/IconResources.h"
#include "icon/TrayIconFactory.h"

#include <Poco/Path.h>
#include <gtest/gtest.h>

#include <map>

namespace tray::test {
namespace {

// The brand images folder of a test installation.
class ImagesFolder final : public TrayIconConfig {
public:
    // The name is joined to the folder without any check that the file exists, so a test makes an
    // image missing simply by not writing it or by removing it.
    Poco::Path brandImagePath(const std::string& fileName) const override {
        return Poco::Path((folder.path() / fileName).string());
    }
    std::filesystem::path file(const std::string& name) const { return folder.path() / name; }
    TempFolder folder;
};

// Runner1.ico to Runner6.ico, each of its own colour: 0x100000 * n + 0x20.
long fileColour(int n) {
    // Must agree with the components writeAllIcons passes to writeIconFile: 0x10 * n becomes the
    // top byte, 0 the middle one and 0x20 the lowest. For n = 3 both give 0x300020.
    return 0x100000L * n + 0x20;
}
void writeAllIcons(const ImagesFolder& images) {
    for (int n = 1; n <= 6; ++n) {
        // The largest value is 0x10 * 6 = 0x60, which fits the byte; from n = 16 on the cast would
        // wrap and colours would repeat.
        writeIconFile(images.file("Runner" + std::to_string(n) + ".ico"), static_cast<std::uint8_t>(0x10 * n), 0,
                      0x20);
    }
}

// The colours the program's own resources draw in the middle.
long resourceColour(int id) {
    // Loaded without LR_SHARED, so this function owns the icon and has to destroy it, after the
    // colour has been read from it.
    HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16,
                                               LR_DEFAULTCOLOR));
    const long colour = centreColour(icon);
    DestroyIcon(icon);
    return colour;
}

std::string systemText(DWORD error) {
    std::string text = ErrUtils::formatSystemMessage(error);
    // System messages end in a line break, which is cut here so that the text can be compared with
    // one captured line. If nothing but line breaks and blanks were there, npos + 1 wraps to 0 and
    // the result is empty.
    return text.substr(0, text.find_last_not_of("\r\n ") + 1);
}

// A factory together with what reached std::cerr while it was being constructed; later output is
// not in errors.
struct Loaded {
    std::shared_ptr<TrayIconFactory> factory;
    std::string errors;
};

Loaded load(const std::shared_ptr<ImagesFolder>& images, HMODULE resources = GetModuleHandleW(nullptr)) {
    // The capture must exist before the factory, because the icons are loaded in its constructor.
    // The text is copied into the result before the capture's destructor gives std::cerr its
    // buffer back.
    StreamCapture errors;
    auto factory = std::make_shared<TrayIconFactory>(images, resources);
    return {factory, errors.text()};
}

std::vector<long> colours(const TrayIconFactory::Frames& frames) {
    std::vector<long> result;
    for (const TrayIcon& frame : frames) {
        result.push_back(centreColour(frame.handle()));
    }
    return result;
}

// The fallback test tells the two resources apart by colour alone, so it would prove nothing if
// both drew the same colour in the middle.
TEST(TrayIconFactory, ResourcesHoldTwoDifferentPictures) {
    ASSERT_NE(-1, resourceColour(IDI_VANTREL_ON));
    ASSERT_NE(-1, resourceColour(IDI_VANTREL_OFF));
    EXPECT_NE(resourceColour(IDI_VANTREL_ON), resourceColour(IDI_VANTREL_OFF));
}

TEST(TrayIconFactory, GoodFilesGiveEveryPictureAndFrameInOrder) {
    auto images = std::make_shared<ImagesFolder>();
    writeAllIcons(*images);
    const Loaded loaded = load(images);
    EXPECT_EQ("", loaded.errors);
    const TrayIconFactory& icons = *loaded.factory;
    EXPECT_EQ(fileColour(1), centreColour(icons.onlineIcon().handle()));
    EXPECT_EQ(fileColour(2), centreColour(icons.offlineIcon().handle()));
    // The resource name is set even when the picture came from a file.
    EXPECT_EQ("IDI_VANTREL_ON", icons.onlineIcon().resourceName());
    EXPECT_EQ("IDI_VANTREL_OFF", icons.offlineIcon().resourceName());
    // The task animation runs up from Runner3 to Runner6 and back, which makes seven frames, and
    // types 0 to 3 share it. Type 4 has two frames and starts with the offline picture.
    const std::vector<long> task{fileColour(3), fileColour(4), fileColour(5), fileColour(6),
                                 fileColour(5), fileColour(4), fileColour(3)};
    for (int type = 0; type <= 3; ++type) {
        EXPECT_EQ(task, colours(icons.animationFrames(type))) << type;
    }
    EXPECT_EQ((std::vector<long>{fileColour(2), fileColour(1)}), colours(icons.animationFrames(4)));
    // Seven loads of their own: the first and the last frame are separate pictures.
    const auto frames = icons.animationFrames(0);
    EXPECT_NE(frames[0].get().handle(), frames[6].get().handle());
    // Types 0 and 2 give the very same TrayIcon object, so the returned frames are references into
    // the factory and must not be used after it is gone.
    EXPECT_EQ(&frames[0].get(), &icons.animationFrames(2)[0].get()) << "the factory keeps owning its frames";
}

TEST(TrayIconFactory, UnknownAnimationTypeIsRefused) {
    auto images = std::make_shared<ImagesFolder>();
    writeAllIcons(*images);
    const Loaded loaded = load(images);
    // The values lie just outside the valid range 0 to 4, one at each end.
    for (int type : {-1, 5}) {
        try {
            loaded.factory->animationFrames(type);
            ADD_FAILURE() << type;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ("TrayIconFactory: Error: Unhandled animation type", e.what());
        }
    }
}

// A file that cannot be read is reported for every picture that uses it, and the
// resource of that picture stands in.
TEST(TrayIconFactory, MissingAndDamagedFilesFallBackToTheResources) {
    // The numbers in fallbacks index the list built below: 0 online, 1 offline, 2 to 8 the task
    // frames, 9 and 10 the attention frames. Runner3 is the first and last task frame, hence 2 and
    // 8. The entries of resources pair up by position. Note that the attention frame showing
    // Runner1 falls back to IDI_VANTREL_OFF, while the online icon with the same file falls back
    // to IDI_VANTREL_ON.
    struct Case {
        const char* name;
        const char* file;
        bool damaged;
        // Pictures that fall back: online, offline, task frames 0..6, attention 0..1.
        std::vector<int> fallbacks;
        // The resource each of those shows.
        std::vector<int> resources;
    } cases[] = {
        {"missing Runner3", "Runner3.ico", false, {2, 8}, {IDI_VANTREL_ON, IDI_VANTREL_ON}},
        {"damaged Runner3", "Runner3.ico", true, {2, 8}, {IDI_VANTREL_ON, IDI_VANTREL_ON}},
        {"missing Runner1", "Runner1.ico", false, {0, 10}, {IDI_VANTREL_ON, IDI_VANTREL_OFF}},
        {"damaged Runner2", "Runner2.ico", true, {1, 9}, {IDI_VANTREL_OFF, IDI_VANTREL_ON}},
    };
    for (const Case& c : cases) {
        auto images = std::make_shared<ImagesFolder>();
        writeAllIcons(*images);
        std::filesystem::remove(images->file(c.file));
        if (c.damaged) {
            // The temporary stream closes at the end of this statement, so the text is on disk
            // before the factory reads the file.
            std::ofstream(images->file(c.file), std::ios::binary) << "not an icon at all, just some text";
        }
        const Loaded loaded = load(images);
        std::vector<const TrayIcon*> all{&loaded.factory->onlineIcon(), &loaded.factory->offlineIcon()};
        for (const TrayIcon& frame : loaded.factory->animationFrames(0)) {
            all.push_back(&frame);
        }
        for (const TrayIcon& frame : loaded.factory->animationFrames(4)) {
            all.push_back(&frame);
        }
        // 2 single icons + 7 task frames + 2 attention frames. The indexes in the cases rely on
        // this count and order.
        ASSERT_EQ(11u, all.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            EXPECT_TRUE(all[i]->isLoaded()) << c.name << " picture " << i;
        }
        for (std::size_t k = 0; k < c.fallbacks.size(); ++k) {
            EXPECT_EQ(resourceColour(c.resources[k]), centreColour(all[c.fallbacks[k]]->handle()))
                << c.name << " picture " << c.fallbacks[k];
        }
        const std::vector<std::string> lines = linesOf(loaded.errors);
        // Each file in the table is used by two pictures, and each of them loads and reports on
        // its own, so one bad file gives two lines.
        ASSERT_EQ(2u, lines.size()) << c.name << ": " << loaded.errors;
        const std::string prefix = std::string("Could not load image ") + c.file + " from brand location. Reason: ";
        for (const std::string& line : lines) {
            EXPECT_EQ(prefix, line.substr(0, prefix.size())) << c.name;
            EXPECT_GT(line.size(), prefix.size()) << c.name << ": the system's reason follows";
            EXPECT_EQ(std::string::npos, line.find('\r')) << c.name;
        }
        // Only the reason for a missing file is compared word for word; for a damaged one it is
        // enough that some text follows the prefix.
        if (!c.damaged) {
            EXPECT_EQ(prefix + systemText(ERROR_FILE_NOT_FOUND), lines[0]);
        }
        RecordProperty(c.name, lines[0]);
        std::cout << c.name << ": " << lines[0] << std::endl;
    }
}

TEST(TrayIconFactory, WithoutFilesAndResourcesNothingIsLoadedAndBothFailuresAreReported) {
    // ntdll.dll is already loaded in every Windows process, so this needs no LoadLibrary and no
    // release. The assertion on FindResourceW confirms that it lacks the icon, without which the
    // fallback would not fail.
    HMODULE noIcons = GetModuleHandleW(L"ntdll.dll");
    ASSERT_NE(nullptr, noIcons);
    ASSERT_EQ(nullptr, FindResourceW(noIcons, MAKEINTRESOURCEW(IDI_VANTREL_OFF), RT_GROUP_ICON));
    auto images = std::make_shared<ImagesFolder>();
    const Loaded loaded = load(images, noIcons);
    EXPECT_FALSE(loaded.factory->onlineIcon().isLoaded());
    EXPECT_FALSE(loaded.factory->offlineIcon().isLoaded());
    EXPECT_EQ(nullptr, loaded.factory->offlineIcon().handle());
    const std::vector<std::string> lines = linesOf(loaded.errors);
    // 11 pictures, each with one line for the file and one for the resource, make 22.
    ASSERT_EQ(22u, lines.size()) << loaded.errors;
    const std::string file = "Could not load image Runner2.ico from brand location. Reason: ";
    const std::string resource = "Could not load image with Resource Id IDI_VANTREL_OFF from resource. Reason: ";
    EXPECT_EQ(file, lines[2].substr(0, file.size()));
    EXPECT_EQ(resource, lines[3].substr(0, resource.size()));
    EXPECT_EQ(file + systemText(ERROR_FILE_NOT_FOUND), lines[2]);
    // The error names the resource type, not the name, because the module has no icon groups at
    // all.
    EXPECT_EQ(resource + systemText(ERROR_RESOURCE_TYPE_NOT_FOUND), lines[3]);
    std::cout << lines[2] << "\n" << lines[3] << std::endl;
}

} // namespace
} // namespace tray::test
