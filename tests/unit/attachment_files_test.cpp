// Attachment files written back into their folders: real files in a
// temporary folder named by a real registry file, the archived record read by
// the archive reader. Free and taken names, names at the length limit,
// locations that would leave the folder, byte counts the record cannot hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "archive/AttachFns.h"
#include "archive/AttachmentRestore.h"
#include "archive/RecordLayouts.h"
#include "platform/Text.h"
#include "sharedlib/VantorException.h"
#include "tests/support/ArchiveWriter.h"
#include "tests/support/Installation.h"
#include "tests/support/MemoryStore.h"

using namespace archive;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// The real files, with what was logged kept for the test.
class Files final : public AttachmentFiles {
 public:
  std::u16string Folder(AttachmentKind kind) override { return real_.Folder(kind); }
  plat::PathKind Examine(const std::u16string& path) override { return real_.Examine(path); }
  bool CreateFolder(const std::u16string& path) override { return real_.CreateFolder(path); }
  std::uint32_t CreateNewFile(const std::u16string& path) override { return real_.CreateNewFile(path); }
  bool Write(const unsigned char* data, std::size_t size) override { return real_.Write(data, size); }
  void Close() override { real_.Close(); }
  void ReportEvent(std::uint32_t code, std::u16string_view text) override {
    events.push_back(std::to_string(code) + " " + plat::ToUtf8(text));
  }
  void LogLine(std::u16string_view text) override { logged.push_back(plat::ToUtf8(text)); }

  std::vector<std::string> logged, events;

 private:
  SystemAttachmentFiles real_;
};

class AttachmentFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = install_.Path("attach");
    fs::create_directory(root_);
    install_.registry()
        .SetString("NoteAttachFolder", root_ + "/notes")
        .SetString("InboundAttachFolder", root_ + "/in/", "MsgComponent")
        .SetString("OutboundAttachFolder", root_ + "/out", "MsgComponent");
    Apply();
  }
  void Apply() {
    install_.WriteFiles();
    ::setenv("TESSALY_REGISTRY", install_.Path("registry.reg").c_str(), 1);
  }

  // Writes the record's file (fields, then `data`) through WriteAttachmentFile.
  int Write(const std::u16string& location, const std::u16string& fileName, const RecordBytes& data,
            std::u16string& written, bool inbound = false) {
    AttachmentRecord record;
    record.AttachmentID = 5;
    record.AttachmentLocation.Set(location);
    record.FileName.Set(fileName);
    record.IsInbound.value = inbound ? 1 : 0;
    RecordBytes bytes = EncodeRecord(record);
    bytes.Raw(data.bytes());
    ArchiveWriter writer;
    writer.Add(kAttachments, 5, bytes);
    const std::string path = install_.Path("a.arc");
    fs::remove(path);
    writer.WriteTo(path);

    ArchiveReader reader;
    EXPECT_EQ(reader.OpenArchive(plat::FromUtf8(path)), 0);
    RecordEntry entry;
    EXPECT_EQ(reader.FindRecord(kAttachments, 5, entry), 0);
    EXPECT_EQ(reader.ReadBlock(entry), 0);
    AttachmentRecord decoded;
    EXPECT_EQ(DecodeRecord(reader, 5, decoded), 0);
    RestoreContext context(reader, store_, files_);
    const int status = WriteAttachmentFile(context, decoded.AttachmentLocation.value, inbound,
                                           decltype(decoded.AttachmentLocation)::kCapacity, decoded.FileName.View(),
                                           false);
    written = std::u16string(decoded.AttachmentLocation.View());
    return status;
  }

  // Every file under the attachment folders, relative to them.
  std::set<std::string> FilesThere() const {
    std::set<std::string> names;
    if (!fs::exists(root_)) return names;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      if (e.is_regular_file()) names.insert(fs::relative(e.path(), root_).string());
    }
    return names;
  }
  void Touch(const std::string& relative) {
    fs::create_directories(fs::path(root_ + "/" + relative).parent_path());
    WriteFile(root_ + "/" + relative, "old");
  }

  Installation install_;
  std::string root_;
  MemoryStore store_;
  Files files_;
};

const std::string kLong = std::string(251, 'n') + ".txt";  // 255 characters

}  // namespace

TEST_F(AttachmentFilesTest, NamesAreChosenSoThatNothingIsOverwrittenOrLeavesTheFolder) {
  struct Case {
    const char* title;
    std::string location, fileName;
    std::vector<std::string> existing;
    std::string expected;  // the location the row gets, and the file written (under out/)
    bool logged;
  };
  const std::vector<Case> cases = {
      {"free", "2009\\05\\a.txt", "a.txt", {}, "2009\\05\\a.txt", false},
      {"taken once", "2009\\05\\a.txt", "a.txt", {"out/2009/05/a.txt"}, "a.txt(1)", false},
      {"taken twice", "2009\\05\\a.txt", "a.txt", {"out/2009/05/a.txt", "out/a.txt(1)"}, "a.txt(2)", false},
      {"invalid characters", "x.txt", "a:b|c.txt", {"out/x.txt"}, "abc.txt(1)", false},
      {"long name taken twice", kLong, kLong, {"out/" + kLong, "out/" + kLong.substr(0, 252) + "(1)"},
       kLong.substr(0, 252) + "(2)", false},
      {"parent folders", "..\\..\\evil.dll", "evil.dll", {}, "evil.dll", true},
      {"root", "/etc/x", "x", {}, "x", true},
      {"stream", "a.txt:s", "a.txt:s", {}, "a.txts", true},
      {"drive", "C:\\Windows\\x.dll", "x.dll", {}, "x.dll", true},
      {"device", "2009\\CON.txt", "CON.txt", {}, "_CON.txt", true},
      // The device names Windows lists beside those: ports with a superscript
      // digit and the console's input and output, in any case, with an extension.
      {"device, superscript one", "2009\\COM\u00B9.txt", "COM\u00B9.txt", {}, "_COM\u00B9.txt", true},
      {"device, superscript two", "2009\\lpt\u00B2", "lpt\u00B2", {}, "_lpt\u00B2", true},
      {"device, superscript three", "2009\\Lpt\u00B3 .tar.gz", "Lpt\u00B3 .tar.gz", {}, "_Lpt\u00B3 .tar.gz", true},
      {"device, console input", "2009\\conin$.log", "conin$.log", {}, "_conin$.log", true},
      {"device, console output", "CONOUT$", "CONOUT$", {}, "_CONOUT$", true},
      {"device in a folder part", "COM\u00B3\\a.txt", "a.txt", {}, "a.txt", true},
      // Near misses are names like any other.
      {"superscript four", "2009\\COM\u2074.txt", "COM\u2074.txt", {}, "2009\\COM\u2074.txt", false},
      {"superscript zero", "2009\\LPT\u2070", "LPT\u2070", {}, "2009\\LPT\u2070", false},
      {"console with more", "2009\\CONIN$2.txt", "CONIN$2.txt", {}, "2009\\CONIN$2.txt", false},
      {"trailing dot", "2009\\a.txt.", "a.txt.", {}, "a.txt", true},
      {"dot dot name", "..", "..", {}, "attachment", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    fs::remove_all(root_);
    fs::create_directory(root_);  // the attachment folders themselves are made when missing
    files_.logged.clear();
    for (const auto& name : c.existing) Touch(name);
    std::u16string written;
    const int status = Write(plat::FromUtf8(c.location), plat::FromUtf8(c.fileName),
                             RecordBytes().FileData("contents"), written);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(plat::ToUtf8(written), c.expected);
    EXPECT_LE(written.size(), 255u);
    std::string onDisk = c.expected;
    for (char& ch : onDisk) ch = ch == '\\' ? '/' : ch;
    EXPECT_EQ(ReadFile(root_ + "/out/" + onDisk), "contents");
    std::set<std::string> expectedFiles = {"out/" + onDisk};
    for (const auto& name : c.existing) expectedFiles.insert(name);
    EXPECT_EQ(FilesThere(), expectedFiles);  // nothing else, nothing outside
    EXPECT_EQ(files_.logged.size(), c.logged ? 1u : 0u);
  }
  EXPECT_FALSE(fs::exists(install_.Path("evil.dll")));
}

TEST_F(AttachmentFilesTest, ByteCountTheRecordCannotHoldWritesNothing) {
  struct Case {
    const char* title;
    RecordBytes data;
  };
  for (const Case& c : {Case{"negative", RecordBytes().Int32(-1).Raw("abcd")},
                        Case{"longer than the record", RecordBytes().Int32(9).Raw("abcd")},
                        Case{"cut short", RecordBytes().Raw("ab")}}) {
    SCOPED_TRACE(c.title);
    fs::remove_all(root_);
    std::u16string written;
    EXPECT_EQ(Write(u"a.txt", u"a.txt", c.data, written), 10);
    EXPECT_EQ(written, u"a.txt");
    EXPECT_TRUE(FilesThere().empty());
  }
  std::u16string written;  // no data at all: no file, the location stays
  EXPECT_EQ(Write(u"b.txt", u"b.txt", RecordBytes().FileData(""), written), 0);
  EXPECT_EQ(written, u"b.txt");
  EXPECT_TRUE(FilesThere().empty());
}

TEST_F(AttachmentFilesTest, EveryCollisionNameTakenEndsWithTwelve) {
  // The folder is full up to (9999): the loop ends there.
  fs::create_directories(root_ + "/out");
  for (int n = 1; n <= kMaxCollisionNumber; ++n) WriteFile(root_ + "/out/z(" + std::to_string(n) + ")", "");
  WriteFile(root_ + "/out/z", "");
  std::u16string written;
  EXPECT_EQ(Write(u"z", u"z", RecordBytes().FileData("x"), written), 12);
}

TEST_F(AttachmentFilesTest, FoldersComeFromTheSettingsEndingWithABackslash) {
  EXPECT_EQ(AttachmentFolder(AttachmentKind::Note), plat::FromUtf8(root_ + "/notes\\"));
  EXPECT_EQ(AttachmentFolder(AttachmentKind::Inbound), plat::FromUtf8(root_ + "/in/\\"));
  std::u16string written;
  ASSERT_EQ(Write(u"2010\\01\\in.txt", u"in.txt", RecordBytes().FileData("inbound"), written, true), 0);
  EXPECT_EQ(ReadFile(root_ + "/in/2010/01/in.txt"), "inbound");

  struct Case {
    AttachmentKind kind;
    const char* value;
    const char* key;
    const char16_t* text;
    int line;
  };
  for (const Case& c : {Case{AttachmentKind::Note, "NoteAttachFolder", "", u"Error reading Note Attachment folder from registry", 120},
                        Case{AttachmentKind::Inbound, "InboundAttachFolder", "MsgComponent",
                             u"Error reading Inbound Attachment folder from registry", 105},
                        Case{AttachmentKind::Outbound, "OutboundAttachFolder", "MsgComponent",
                             u"Error reading Outbound Attachment folder from registry", 90}}) {
    install_.registry().Remove(c.value, c.key);
    Apply();
    try {
      AttachmentFolder(c.kind);
      ADD_FAILURE() << c.value << " missing raised nothing";
    } catch (const CVantorException& e) {
      EXPECT_EQ(e.Code, 1033);
      EXPECT_EQ(e.Description.Text(), c.text);
      EXPECT_EQ(e.Line, c.line);
      EXPECT_STREQ(e.File, "AttachFns.cpp");
    }
  }
}

TEST_F(AttachmentFilesTest, FolderPathsAreCreatedParentFirstButNeverAboveTheFolder) {
  Files files;
  const std::u16string root = plat::FromUtf8(root_ + "/out");
  EXPECT_TRUE(CreateFolderPath(files, root + u"\\a\\b\\c\\", root));
  EXPECT_TRUE(fs::is_directory(root_ + "/out/a/b/c"));
  EXPECT_FALSE(CreateFolderPath(files, plat::FromUtf8(install_.Path("elsewhere/x")), root));
  EXPECT_FALSE(fs::exists(install_.Path("elsewhere")));
  WriteFile(root_ + "/out/file", "");
  EXPECT_FALSE(CreateFolderPath(files, root + u"\\file\\sub", root));
}
