// An art directory: its table read once, its images decoded once and served from the cache, and
// what happens when files are missing or broken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ArtTestSupport.hpp"
#include "Process.hpp"
#include "TemporaryDirectory.hpp"
#include "lumid/ui/CardArt.hpp"

namespace lumid::ui::CardArt {
namespace {

namespace fs = std::filesystem;
using test::CaseName;

// The tests copy real pictures from here, because a made-up file would not decode.
const fs::path builtArt{LUMID_BUILT_ART_DIR};

// Latin and Cyrillic names are both given, so a test can ask in either script. "default" is no
// entry of the table: it is only the name of an image file.
constexpr const char* smallTable = R"json([
  {"id": "zemun", "nameLatin": "Zemun", "nameCyrillic": "Земун", "aliases": []},
  {"id": "ljig", "nameLatin": "Ljig", "nameCyrillic": "Љиг", "aliases": []},
  {"id": "bor", "nameLatin": "Bor", "nameCyrillic": "Бор", "aliases": []}
])json";

// The stream is a temporary, closed at the end of the statement, so the text is on disk when the
// function returns. An existing file is replaced.
void writeFile(const fs::path& file, const std::string& text) {
    std::ofstream{file, std::ios::binary} << text;
}

// An art directory of its own for each test, with the table and the images it asks for.
class ArtDirectory : public testing::Test {
protected:
    void withTable(const std::string& json) { writeFile(directory_.path() / "municipalities.json", json); }
    // Copies a built picture under the given name. copy_file throws when the target exists, so a
    // test that replaces an image must remove the old file first.
    void withImage(const std::string& name, const std::string& from) {
        fs::copy_file(builtArt / (from + "-front.heic"), imageFile(name));
    }
    // An image belongs to an id only by its file name: "zemun" is looked for as
    // "zemun-front.heic".
    fs::path imageFile(const std::string& name) const { return directory_.path() / (name + "-front.heic"); }
    const fs::path& path() const { return directory_.path(); }

private:
    TemporaryDirectory directory_{"lumid-card-art"};
};

TEST_F(ArtDirectory, DecodesEachImageOnceAndServesItFromTheCache) {
    withTable(smallTable);
    withImage("zemun", "zemun");
    withImage("default", "default");
    Library library{path()};

    const QImage first = library.artFor("Zemun", "Beograd");
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.size(), QSize(624, 394));
    EXPECT_EQ(library.decodeCount(), 1u);

    // Gone from disk: only the cache can still answer.
    fs::remove(imageFile("zemun"));
    // The upper-case Cyrillic name leads to the same id as "Zemun", so the cached picture answers
    // although the place is now absent. QImage compares the pixels.
    EXPECT_EQ(library.artFor("ЗЕМУН", std::nullopt), first);
    EXPECT_EQ(library.decodeCount(), 1u);
}

// QML may load images on a thread of its own while the card front asks on the main thread.
TEST_F(ArtDirectory, ThreadsAskingAtOnceShareOneDecode) {
    withTable(smallTable);
    withImage("zemun", "zemun");
    Library library{path()};

    // Sized before a thread starts: each thread writes through a reference to its own element, and
    // a growing vector would move the elements away.
    std::vector<QImage> images(6);
    {
        // The block ends the life of the threads: std::jthread joins when destroyed, so each image
        // is written before the checks below read it.
        std::vector<std::jthread> threads;
        for (QImage& image : images) {
            threads.emplace_back([&library, &image] { image = library.artFor("Zemun", std::nullopt); });
        }
    }
    // Six callers and one decode: a caller that comes while the picture is being decoded must get
    // that result and not start a decode of its own.
    EXPECT_EQ(library.decodeCount(), 1u);
    for (const QImage& image : images) {
        EXPECT_FALSE(image.isNull());
        EXPECT_EQ(image, images.front());
    }
}

TEST_F(ArtDirectory, IdWithoutImageGetsTheDefaultCachedUnderTheId) {
    withTable(smallTable);
    withImage("default", "default");
    Library library{path()};

    // "Ljig" is in the table but has no file, so the default is decoded for it and kept under
    // "ljig".
    const QImage art = library.artFor("Ljig", std::nullopt);
    ASSERT_FALSE(art.isNull());
    EXPECT_EQ(art, library.artFor(std::nullopt, std::nullopt));
    // The default was decoded twice, once for "ljig" and once for the request without a community,
    // because the cache goes by what was asked for and not by the file that answered.
    EXPECT_EQ(library.decodeCount(), 2u);

    fs::remove(imageFile("default"));
    // With the file gone, "ljig" still answers from its own cache entry. "Bor" was not asked for
    // before and finds neither a picture of its own nor the default, so it gets an empty image and
    // no decode is counted.
    EXPECT_EQ(library.artFor("Љиг", std::nullopt), art);
    EXPECT_EQ(library.artFor("Bor", std::nullopt), QImage());
    EXPECT_EQ(library.decodeCount(), 2u);
}

TEST_F(ArtDirectory, NoCommunityGetsTheDefault) {
    withTable(smallTable);
    withImage("zemun", "zemun");
    withImage("default", "default");
    Library library{path()};

    // A place alone does not choose a municipality, even when it names one that has a picture.
    const QImage art = library.artFor(std::nullopt, "Zemun");
    ASSERT_FALSE(art.isNull());
    EXPECT_NE(art, library.artFor("Zemun", std::nullopt));
    // An unknown community is treated like none: the place "Zemun" does not step in for it.
    EXPECT_EQ(art, library.artFor("Čikago", "Zemun"));
    // Three different requests, two decodes: the unknown community shares the cached default with
    // the absent one.
    EXPECT_EQ(library.decodeCount(), 2u);
}

TEST_F(ArtDirectory, WithoutAnyImageThereIsNoArtAndNothingIsDecoded) {
    withTable(smallTable);
    Library library{path()};

    EXPECT_TRUE(library.artFor("Zemun", std::nullopt).isNull());
    EXPECT_TRUE(library.artFor(std::nullopt, std::nullopt).isNull());
    // A file that is not there is no decode. The counter goes up for a file that is there but
    // broken, as the next test shows.
    EXPECT_EQ(library.decodeCount(), 0u);
}

TEST_F(ArtDirectory, UndecodableImageGivesNoArtAndIsTriedAgain) {
    withTable(smallTable);
    withImage("default", "default");
    writeFile(imageFile("zemun"), "not a picture");
    Library library{path()};

    // The default is present but does not stand in: it replaces a missing picture, not a broken
    // one.
    EXPECT_TRUE(library.artFor("Zemun", std::nullopt).isNull());
    // The failed attempt is counted but not cached. That is why the mended file below is read,
    // which brings the count to 2.
    EXPECT_EQ(library.decodeCount(), 1u);

    // Mended on disk: the next call reads it.
    fs::remove(imageFile("zemun"));
    withImage("zemun", "zemun");
    EXPECT_FALSE(library.artFor("Zemun", std::nullopt).isNull());
    EXPECT_EQ(library.decodeCount(), 2u);
}

TEST_F(ArtDirectory, TruncatedImageGivesNoArt) {
    withTable(smallTable);
    std::ifstream in{builtArt / "zemun-front.heic", std::ios::binary};
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Half of a real picture begins as a valid file does and breaks off later, so it gets further
    // into the decoder than plain text would.
    bytes.resize(bytes.size() / 2);
    writeFile(imageFile("zemun"), bytes);
    Library library{path()};

    EXPECT_TRUE(library.artFor("Zemun", std::nullopt).isNull());
}

TEST_F(ArtDirectory, TableIsReadOnce) {
    withTable(smallTable);
    Library library{path()};
    // Three entries and not six: the Latin and the Cyrillic name of each municipality normalise to
    // one key, as both names of "ljig" give LJIG.
    ASSERT_EQ(library.index().size(), 3u);

    // Replaces the table with an empty one. A second reading would bring the size down to 0.
    withTable("[]");
    EXPECT_EQ(library.index().size(), 3u);
}

struct BrokenTableCase {
    std::string name;
    std::optional<std::string> json;  // none: no table file

    friend void PrintTo(const BrokenTableCase& testCase, std::ostream* out) { *out << testCase.name; }
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// beside the one from ArtDirectory.
class BrokenTable : public ArtDirectory, public testing::WithParamInterface<BrokenTableCase> {};

TEST_P(BrokenTable, ChoosesNoMunicipalityAndShowsTheDefault) {
    if (GetParam().json) withTable(*GetParam().json);
    withImage("zemun", "zemun");
    withImage("default", "default");
    Library library{path()};

    EXPECT_TRUE(library.index().empty());
    // Zemun's picture lies in the directory, but without a table the name leads to no id, so the
    // default is shown.
    const QImage art = library.artFor("Zemun", std::nullopt);
    ASSERT_FALSE(art.isNull());
    EXPECT_EQ(art, library.artFor(std::nullopt, std::nullopt));
    // Both requests end without an id and share one cache entry. An id without a picture, in
    // contrast, gets an entry of its own.
    EXPECT_EQ(library.decodeCount(), 1u);
}

// The last table is valid JSON, but its entry lacks "aliases". That key is required even when the
// list is empty, which is why the small table above writes it out.
INSTANTIATE_TEST_SUITE_P(
    Tables, BrokenTable,
    testing::Values(BrokenTableCase{"Missing", std::nullopt}, BrokenTableCase{"NotJson", "zemun"},
                    BrokenTableCase{
                        "EntryWithoutAliases",
                        R"json([{"id": "zemun", "nameLatin": "Zemun", "nameCyrillic": "Земун"}])json"}),
    CaseName{});

// The path exists here, so checking for existence would not be enough: reading it fails, and
// index() must still return an empty table.
TEST_F(ArtDirectory, TableThatIsADirectoryIsNoTable) {
    fs::create_directory(path() / "municipalities.json");
    Library library{path()};
    EXPECT_TRUE(library.index().empty());
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnvironment final {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        // Copied into a string because the pointer from getenv may become invalid once setenv
        // changes the variable.
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnvironment() {
        // A variable that was not set before is removed again, not left behind as an empty one.
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // A copy would put the old value back a second time, at the end of its own life.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object. The callers pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ArtDirectorySetting, EnvironmentFirstThenTheBuildTree) {
    {
        const ScopedEnvironment art{"LUMID_ART_DIR", "/srv/lumid-art"};
        EXPECT_EQ(artDirectory(), fs::path("/srv/lumid-art"));
    }
    // An empty value counts as no setting, so the search goes on to the build tree this test
    // program lies in.
    const ScopedEnvironment unset{"LUMID_ART_DIR", ""};
    EXPECT_EQ(artDirectory(), builtArt);
}

// ---- where a program finds the art: only a program inside a build tree uses the tree's art

struct ProgramPlaceCase {
    std::string name;
    std::vector<std::string> files;    // made below a temporary folder ("/" at the end: a folder)
    std::string program;               // below the temporary folder
    std::optional<std::string> found;  // below the temporary folder; nothing: the installed art
};

class ProgramFolders : public testing::Test {
protected:
    TemporaryDirectory root_{"lumid-art-place"};
    // Empties the variable for the whole test, since a value from the developer's own environment
    // would win over the folders under test.
    ScopedEnvironment unset_{"LUMID_ART_DIR", ""};

    // For "build/ui/art/data/" the parent path is the folder itself, so the folder is made and no
    // file. For "build/CMakeCache.txt" the folder "build" is made, and then an empty file in it.
    void make(const std::vector<std::string>& files) const {
        for (const auto& file : files) {
            fs::create_directories((root_.path() / file).parent_path());
            if (!file.ends_with('/')) writeFile(root_.path() / file, "");
        }
    }
    fs::path expected(const std::optional<std::string>& found) const {
        return found ? root_.path() / *found : fs::path(LUMID_INSTALLED_ART_DIR);
    }
};

class ProgramPlace : public ProgramFolders, public testing::WithParamInterface<ProgramPlaceCase> {};

// The program file is not created in any of the layouts: the decision rests on its path and on the
// folders around it.
TEST_P(ProgramPlace, DecidesWhichArtIsUsed) {
    make(GetParam().files);
    EXPECT_EQ(artDirectory(root_.path() / GetParam().program), expected(GetParam().found));
}

// The two marks of a usable build tree: the cache file at its root and the art folder below it.
// The cases further down leave out one or the other.
const std::vector<std::string> buildTree{"build/CMakeCache.txt", "build/ui/art/data/"};

// For "build/ui/app/lumid" the nearest folder above that holds CMakeCache.txt is "build", so the
// art is "build/ui/art/data". With only one of the two marks present, the answer is the installed
// folder.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ProgramPlace,
    testing::Values(
        ProgramPlaceCase{"Installed", {"usr/bin/", "usr/share/lumid/art/"}, "usr/bin/lumid", std::nullopt},
        ProgramPlaceCase{"AppOfABuildTree", buildTree, "build/ui/app/lumid", "build/ui/art/data"},
        ProgramPlaceCase{"TestOfABuildTree", buildTree, "build/tests/ui_art/lumid_tests",
                         "build/ui/art/data"},
        ProgramPlaceCase{"BuildTreeWithoutArt", {"build/CMakeCache.txt"}, "build/ui/app/lumid", std::nullopt},
        ProgramPlaceCase{"ArtFolderWithoutATree", {"build/ui/art/data/"}, "build/ui/app/lumid", std::nullopt},
        // The nearest tree is the program's own, even when a tree around it has art.
        ProgramPlaceCase{"InnerTreeWithoutArt",
                         {"build/CMakeCache.txt", "build/ui/art/data/", "build/sub/CMakeCache.txt"},
                         "build/sub/ui/app/lumid",
                         std::nullopt}),
    CaseName{});

// The real program, copied: installed, it neither finds the build tree's art nor carries its path;
// copied into another build tree, it uses that tree's art.
TEST_F(ProgramFolders, ACopiedProgramLooksWhereItIsNow) {
    const std::string buildArtPath = builtArt.string();
    // copy_file carries the permissions over, so the copy can be run like the program it came
    // from.
    const auto copyProbe = [&](const std::string& to) {
        const fs::path program = root_.path() / to;
        fs::create_directories(program.parent_path());
        fs::copy_file(LUMID_ART_DIRECTORY_PROBE, program);
        return program;
    };
    struct Place {
        std::string program;
        std::optional<std::string> found;
    };
    make(buildTree);
    for (const auto& [to, found] :
         {Place{"prefix/bin/lumid", std::nullopt}, Place{"build/ui/app/lumid", "build/ui/art/data"}}) {
        const fs::path program = copyProbe(to);
        const auto run = runProcess({program.string()});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        // The probe prints the folder it found and a line break, nothing more.
        EXPECT_EQ(run.out, expected(found).string() + "\n") << to;
    }
    // Reads the installed copy byte by byte to search it for the build tree's path, which would
    // show up there if it had been compiled in.
    std::ifstream installed(root_.path() / "prefix/bin/lumid", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(installed), std::istreambuf_iterator<char>()};
    EXPECT_EQ(bytes.find(buildArtPath), std::string::npos) << "the program names " << buildArtPath;
}

// Every municipality of the shipped table has a picture of its own, and they differ.
TEST(BuiltArt, HasADecodablePictureForEveryMunicipality) {
    Library library{builtArt};
    const NameIndex& index = library.index();
    ASSERT_FALSE(index.empty());
    std::vector<std::string> ids;
    // The index leads from a normalised name to ids, and one id can be reached by several names.
    // Each id is therefore collected once.
    for (const auto& [name, named] : index) {
        for (const std::string& id : named) {
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
    }
    // The number of municipalities in the shipped table. It has to change together with the table.
    EXPECT_EQ(ids.size(), 199u);
    for (const std::string& id : ids) {
        EXPECT_TRUE(fs::is_regular_file(builtArt / (id + "-front.heic"))) << id;
    }
    const QImage zemun = library.artFor("Zemun", std::nullopt);
    const QImage bor = library.artFor("Bor", std::nullopt);
    ASSERT_FALSE(zemun.isNull());
    ASSERT_FALSE(bor.isNull());
    // A municipality without a picture of its own falls back to the default, so two such would be
    // equal. The check against the default below rules that out for Zemun as well.
    EXPECT_NE(zemun, bor);
    EXPECT_NE(zemun, library.artFor(std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace lumid::ui::CardArt
