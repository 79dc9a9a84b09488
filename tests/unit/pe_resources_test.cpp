// The PE resource reader: string blocks of a DLL built by the mingw-w64 tools,
// files that are not PE files, and truncated or damaged files, which may fail
// but must never make the reader look outside the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/PeResources.h"
#include "tests/support/Process.h"
#include "tests/support/ResourceDll.h"

using plat::PeResourceFile;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

const char kScript[] =
    "LANGUAGE 0, 0\n"
    "STRINGTABLE\n"
    "BEGIN\n"
    "  1 \"one\"\n"
    "  17 \"seventeen\"\n"
    "END\n"
    "LANGUAGE 7, 1\n"
    "STRINGTABLE\n"
    "BEGIN\n"
    "  1 \"eins\"\n"
    "END\n";

class PeResourcesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    std::string error;
    const std::string dll = testing_support::BuildResourceDll(dir_->path(), "r.dll", kScript, error);
    if (dll.empty()) {
      error_ = error;
      return;
    }
    dll_path_ = dll;
    const std::string content = ReadFile(dll);
    bytes_.assign(content.begin(), content.end());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_FALSE(bytes_.empty()) << error_; }

  static TempDir* dir_;
  static std::string dll_path_;
  static std::string error_;
  static std::vector<std::uint8_t> bytes_;
};

TempDir* PeResourcesTest::dir_ = nullptr;
std::string PeResourcesTest::dll_path_;
std::string PeResourcesTest::error_;
std::vector<std::uint8_t> PeResourcesTest::bytes_;

// The text of entry `index` of a string block, read independently of the reader.
std::u16string Entry(std::span<const std::uint8_t> block, unsigned index) {
  std::size_t at = 0;
  for (unsigned i = 0;; ++i) {
    const std::size_t length = block[at] | (block[at + 1] << 8);
    at += 2;
    if (i == index) {
      std::u16string text;
      for (std::size_t c = 0; c < length; ++c)
        text.push_back(static_cast<char16_t>(block[at + 2 * c] | (block[at + 2 * c + 1] << 8)));
      return text;
    }
    at += 2 * length;
  }
}

TEST_F(PeResourcesTest, FindsStringBlocksLanguageNeutralFirst) {
  std::unique_ptr<PeResourceFile> file;
  ASSERT_EQ(PeResourceFile::Open(dll_path_, file), 0);
  std::span<const std::uint8_t> block;
  ASSERT_EQ(file->Find(plat::kResourceTypeString, 1, block), PeResourceFile::Lookup::Found);
  EXPECT_EQ(Entry(block, 1), u"one");
  ASSERT_EQ(file->Find(plat::kResourceTypeString, 2, block), PeResourceFile::Lookup::Found);
  EXPECT_EQ(Entry(block, 1), u"seventeen");
  EXPECT_EQ(file->Find(plat::kResourceTypeString, 3, block), PeResourceFile::Lookup::NotFound);
  EXPECT_EQ(file->Find(plat::kResourceTypeString + 1, 1, block), PeResourceFile::Lookup::NotFound);
}

TEST_F(PeResourcesTest, FilesThatAreNotPeFilesAreRejected) {
  std::unique_ptr<PeResourceFile> file;
  EXPECT_EQ(PeResourceFile::Open(dir_->path() + "/missing.dll", file), 2);
  EXPECT_EQ(PeResourceFile::Open(dir_->path() + "/missing/r.dll", file), 2);
  EXPECT_EQ(PeResourceFile::Open(dir_->path(), file), 5);

  std::vector<std::uint8_t> no_signature = bytes_;
  no_signature[no_signature[0x3C] | (no_signature[0x3D] << 8)] = 'X';
  const std::vector<std::vector<std::uint8_t>> cases = {
      {},
      {'M', 'Z'},
      std::vector<std::uint8_t>(bytes_.begin(), bytes_.begin() + 64),
      no_signature,
  };
  for (const auto& content : cases) {
    EXPECT_EQ(PeResourceFile::FromBytes(content, file), 193) << content.size() << " bytes";
  }
  WriteFile(dir_->path() + "/text.dll", "just some text, not a program");
  EXPECT_EQ(PeResourceFile::Open(dir_->path() + "/text.dll", file), 193);
}

// Every truncation and every single damaged byte: the reader may refuse the file
// or miss the block, and a block it returns lies inside the file. The sanitizers
// catch any read outside the buffer.
TEST_F(PeResourcesTest, TruncatedOrDamagedFilesNeverReadOutsideTheFile) {
  int found = 0;
  auto probe = [&](const std::vector<std::uint8_t>& content) {
    std::unique_ptr<PeResourceFile> file;
    if (PeResourceFile::FromBytes(content, file) != 0) return;
    for (std::uint16_t id : {1, 2, 3}) {
      std::span<const std::uint8_t> block;
      if (file->Find(plat::kResourceTypeString, id, block) == PeResourceFile::Lookup::Found) {
        ++found;
        volatile std::uint8_t sink = 0;
        for (const std::uint8_t b : block) sink = sink ^ b;
        (void)sink;
      }
    }
  };
  for (std::size_t size = 0; size < bytes_.size(); ++size)
    probe(std::vector<std::uint8_t>(bytes_.begin(), bytes_.begin() + size));
  for (std::size_t at = 0; at < bytes_.size(); ++at) {
    for (const std::uint8_t value : {0x00, 0x7F, 0xFF}) {
      std::vector<std::uint8_t> damaged = bytes_;
      damaged[at] = value;
      probe(damaged);
    }
  }
  EXPECT_GT(found, 0);
}

}  // namespace
