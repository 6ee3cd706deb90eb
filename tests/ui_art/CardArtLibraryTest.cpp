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
#include "TemporaryDirectory.hpp"
#include "lumid/ui/CardArt.hpp"

namespace lumid::ui::CardArt {
namespace {

namespace fs = std::filesystem;
using test::CaseName;

const fs::path builtArt{LUMID_BUILT_ART_DIR};

constexpr const char* smallTable = R"json([
  {"id": "zemun", "nameLatin": "Zemun", "nameCyrillic": "Земун", "aliases": []},
  {"id": "ljig", "nameLatin": "Ljig", "nameCyrillic": "Љиг", "aliases": []},
  {"id": "bor", "nameLatin": "Bor", "nameCyrillic": "Бор", "aliases": []}
])json";

void writeFile(const fs::path& file, const std::string& text) {
    std::ofstream{file, std::ios::binary} << text;
}

// An art directory of its own for each test, with the table and the images it asks for.
class ArtDirectory : public testing::Test {
protected:
    void withTable(const std::string& json) { writeFile(directory_.path() / "municipalities.json", json); }
    void withImage(const std::string& name, const std::string& from) {
        fs::copy_file(builtArt / (from + "-front.heic"), imageFile(name));
    }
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
    EXPECT_EQ(library.artFor("ЗЕМУН", std::nullopt), first);
    EXPECT_EQ(library.decodeCount(), 1u);
}

// QML may load images on a thread of its own while the card front asks on the main thread.
TEST_F(ArtDirectory, ThreadsAskingAtOnceShareOneDecode) {
    withTable(smallTable);
    withImage("zemun", "zemun");
    Library library{path()};

    std::vector<QImage> images(6);
    {
        std::vector<std::jthread> threads;
        for (QImage& image : images) {
            threads.emplace_back([&library, &image] { image = library.artFor("Zemun", std::nullopt); });
        }
    }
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

    const QImage art = library.artFor("Ljig", std::nullopt);
    ASSERT_FALSE(art.isNull());
    EXPECT_EQ(art, library.artFor(std::nullopt, std::nullopt));
    EXPECT_EQ(library.decodeCount(), 2u);

    fs::remove(imageFile("default"));
    EXPECT_EQ(library.artFor("Љиг", std::nullopt), art);
    EXPECT_EQ(library.artFor("Bor", std::nullopt), QImage());
    EXPECT_EQ(library.decodeCount(), 2u);
}

TEST_F(ArtDirectory, NoCommunityGetsTheDefault) {
    withTable(smallTable);
    withImage("zemun", "zemun");
    withImage("default", "default");
    Library library{path()};

    const QImage art = library.artFor(std::nullopt, "Zemun");
    ASSERT_FALSE(art.isNull());
    EXPECT_NE(art, library.artFor("Zemun", std::nullopt));
    EXPECT_EQ(art, library.artFor("Čikago", "Zemun"));
    EXPECT_EQ(library.decodeCount(), 2u);
}

TEST_F(ArtDirectory, WithoutAnyImageThereIsNoArtAndNothingIsDecoded) {
    withTable(smallTable);
    Library library{path()};

    EXPECT_TRUE(library.artFor("Zemun", std::nullopt).isNull());
    EXPECT_TRUE(library.artFor(std::nullopt, std::nullopt).isNull());
    EXPECT_EQ(library.decodeCount(), 0u);
}

TEST_F(ArtDirectory, UndecodableImageGivesNoArtAndIsTriedAgain) {
    withTable(smallTable);
    withImage("default", "default");
    writeFile(imageFile("zemun"), "not a picture");
    Library library{path()};

    EXPECT_TRUE(library.artFor("Zemun", std::nullopt).isNull());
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
    bytes.resize(bytes.size() / 2);
    writeFile(imageFile("zemun"), bytes);
    Library library{path()};

    EXPECT_TRUE(library.artFor("Zemun", std::nullopt).isNull());
}

TEST_F(ArtDirectory, TableIsReadOnce) {
    withTable(smallTable);
    Library library{path()};
    ASSERT_EQ(library.index().size(), 3u);

    withTable("[]");
    EXPECT_EQ(library.index().size(), 3u);
}

struct BrokenTableCase {
    std::string name;
    std::optional<std::string> json;  // none: no table file

    friend void PrintTo(const BrokenTableCase& testCase, std::ostream* out) { *out << testCase.name; }
};

class BrokenTable : public ArtDirectory, public testing::WithParamInterface<BrokenTableCase> {};

TEST_P(BrokenTable, ChoosesNoMunicipalityAndShowsTheDefault) {
    if (GetParam().json) withTable(*GetParam().json);
    withImage("zemun", "zemun");
    withImage("default", "default");
    Library library{path()};

    EXPECT_TRUE(library.index().empty());
    const QImage art = library.artFor("Zemun", std::nullopt);
    ASSERT_FALSE(art.isNull());
    EXPECT_EQ(art, library.artFor(std::nullopt, std::nullopt));
    EXPECT_EQ(library.decodeCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, BrokenTable,
    testing::Values(BrokenTableCase{"Missing", std::nullopt}, BrokenTableCase{"NotJson", "zemun"},
                    BrokenTableCase{
                        "EntryWithoutAliases",
                        R"json([{"id": "zemun", "nameLatin": "Zemun", "nameCyrillic": "Земун"}])json"}),
    CaseName{});

TEST_F(ArtDirectory, TableThatIsADirectoryIsNoTable) {
    fs::create_directory(path() / "municipalities.json");
    Library library{path()};
    EXPECT_TRUE(library.index().empty());
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnvironment final {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnvironment() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ArtDirectorySetting, EnvironmentFirstThenTheBuildTree) {
    {
        const ScopedEnvironment art{"LUMID_ART_DIR", "/srv/lumid-art"};
        EXPECT_EQ(artDirectory(), fs::path("/srv/lumid-art"));
    }
    const ScopedEnvironment unset{"LUMID_ART_DIR", ""};
    EXPECT_EQ(artDirectory(), builtArt);
}

// Every municipality of the shipped table has a picture of its own, and they differ.
TEST(BuiltArt, HasADecodablePictureForEveryMunicipality) {
    Library library{builtArt};
    const NameIndex& index = library.index();
    ASSERT_FALSE(index.empty());
    std::vector<std::string> ids;
    for (const auto& [name, named] : index) {
        for (const std::string& id : named) {
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
    }
    EXPECT_EQ(ids.size(), 199u);
    for (const std::string& id : ids) {
        EXPECT_TRUE(fs::is_regular_file(builtArt / (id + "-front.heic"))) << id;
    }
    const QImage zemun = library.artFor("Zemun", std::nullopt);
    const QImage bor = library.artFor("Bor", std::nullopt);
    ASSERT_FALSE(zemun.isNull());
    ASSERT_FALSE(bor.isNull());
    EXPECT_NE(zemun, bor);
    EXPECT_NE(zemun, library.artFor(std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace lumid::ui::CardArt
