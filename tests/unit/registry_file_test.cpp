// The registry file store: reading the registry editor's export format, writing
// single values back without disturbing the rest, and its error numbers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/Notice.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "runcontrol/RegistryKey.h"
#include "tests/support/Process.h"

using namespace plat;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

const std::u16string kProductKey = u"Software\\Halbrook\\Corvane Tessaly";

std::string Utf16LeWithBom(const std::u16string& text) {
  std::string out = "\xFF\xFE";
  for (const char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

class RegistryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "registry.reg";
    setenv("TESSALY_REGISTRY", path_.c_str(), 1);
  }
  void TearDown() override { unsetenv("TESSALY_REGISTRY"); }

  std::unique_ptr<RegKeyHandle> Open(bool full = true) {
    std::unique_ptr<RegKeyHandle> key;
    EXPECT_EQ(RegOpenKey(kProductKey, full, key), kErrorSuccess) << LastRegistryProblem();
    return key;
  }

  TempDir dir_;
  std::string path_;
};

// What the Windows registry editor writes: UTF-16LE with BOM, CRLF, other keys,
// comments, dword and expandable-string values wrapped over lines.
const std::u16string kExported =
    u"Windows Registry Editor Version 5.00\r\n"
    u"\r\n"
    u"; exported from the product server\r\n"
    u"[HKEY_LOCAL_MACHINE\\Software\\Halbrook]\r\n"
    u"\"Installed\"=dword:00000001\r\n"
    u"\r\n"
    u"[HKEY_LOCAL_MACHINE\\Software\\Halbrook\\Corvane Tessaly]\r\n"
    u"\"dbVersion\"=\"6.1.0.0\"\r\n"
    u"\"LogPath\"=\"C:\\\\Program Files\\\\Tessaly\\\\Logs\"\r\n"
    u"\"Quote\"=\"say \\\"hi\\\"\"\r\n"
    u"\"DebugLogLib\"=dword:0000001e\r\n"
    u"\"ArchiveRoot\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,\\\r\n"
    u"  00,74,00,25,00,00,00\r\n"
    u"@=\"default\"\r\n"
    u"\r\n"
    u"[HKEY_LOCAL_MACHINE\\Software\\Halbrook\\Corvane Tessaly\\MsgComponent]\r\n"
    u"\"InboundAttachFolder\"=\"D:\\\\Attach\\\\In\"\r\n";

}  // namespace

TEST_F(RegistryFileTest, ReadsWhatTheRegistryEditorExports) {
  WriteFile(path_, Utf16LeWithBom(kExported));
  auto key = Open();
  std::u16string s;
  std::uint32_t n = 0;
  EXPECT_EQ(RegReadString(*key, u"DBVERSION", s), kErrorSuccess);
  EXPECT_EQ(s, u"6.1.0.0");
  EXPECT_EQ(RegReadString(*key, u"LogPath", s), kErrorSuccess);
  EXPECT_EQ(s, u"C:\\Program Files\\Tessaly\\Logs");
  EXPECT_EQ(RegReadString(*key, u"Quote", s), kErrorSuccess);
  EXPECT_EQ(s, u"say \"hi\"");
  EXPECT_EQ(RegReadDword(*key, u"debugloglib", n), kErrorSuccess);
  EXPECT_EQ(n, 30u);
  EXPECT_EQ(RegReadString(*key, u"ArchiveRoot", s), kErrorSuccess);
  EXPECT_EQ(s, u"%SystemRoot%");
  EXPECT_EQ(RegReadString(*key, u"", s), kErrorSuccess);
  EXPECT_EQ(s, u"default");
  EXPECT_EQ(RegReadString(*key, u"dbLogin", s), kErrorFileNotFound);

  std::unique_ptr<RegKeyHandle> sub;
  ASSERT_EQ(RegOpenKey(kProductKey + u"\\msgcomponent", false, sub), kErrorSuccess);
  EXPECT_EQ(RegReadString(*sub, u"InboundAttachFolder", s), kErrorSuccess);
  EXPECT_EQ(s, u"D:\\Attach\\In");
  EXPECT_EQ(RegOpenKey(kProductKey + u"\\Missing", false, sub), kErrorFileNotFound);
}

TEST_F(RegistryFileTest, WritingOneValueChangesOnlyItsLine) {
  WriteFile(path_, Utf16LeWithBom(kExported));
  auto key = Open();
  ASSERT_EQ(RegWriteString(*key, u"dbversion", u"6.5.0.1"), kErrorSuccess);
  std::u16string expected = kExported;
  const std::u16string old_line = u"\"dbVersion\"=\"6.1.0.0\"";
  expected.replace(expected.find(old_line), old_line.size(), u"\"dbversion\"=\"6.5.0.1\"");
  EXPECT_EQ(ReadFile(path_), Utf16LeWithBom(expected));
  std::u16string s;
  EXPECT_EQ(RegReadString(*key, u"dbVersion", s), kErrorSuccess);
  EXPECT_EQ(s, u"6.5.0.1");
  // No temporary file is left beside it.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
}

TEST_F(RegistryFileTest, NewValuesJoinTheirKeyAndUtf8FilesStayUtf8) {
  WriteFile(path_,
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Halbrook\\Corvane Tessaly]\n"
            "\"dbVersion\"=\"2.0.0.4\"\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"x\"=\"y\"\n");
  auto key = Open();
  ASSERT_EQ(RegWriteDword(*key, u"DbUseWIA", 0), kErrorSuccess);
  ASSERT_EQ(RegWriteString(*key, u"Name", u"Caf\u00e9"), kErrorSuccess);
  EXPECT_EQ(ReadFile(path_),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Halbrook\\Corvane Tessaly]\n"
            "\"dbVersion\"=\"2.0.0.4\"\n"
            "\"DbUseWIA\"=dword:00000000\n"
            "\"Name\"=\"Caf\xC3\xA9\"\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"x\"=\"y\"\n");
}

TEST_F(RegistryFileTest, ControlCharactersAreStoredAsHexAndReadBackUnchanged) {
  WriteFile(path_, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Halbrook\\Corvane Tessaly]\r\n");
  auto key = Open();
  std::u16string protected_text = u"a\r\nb\x01\x7f\"\\\u00ff\u0081";
  ASSERT_EQ(RegWriteString(*key, u"dbLogin", protected_text), kErrorSuccess);
  const std::string file = ReadFile(path_);
  EXPECT_NE(file.find("\"dbLogin\"=hex(1):61,00,0d,00,0a,00,62,00"), std::string::npos) << file;
  std::u16string s;
  EXPECT_EQ(RegReadString(*key, u"dbLogin", s), kErrorSuccess);
  EXPECT_EQ(s, protected_text);
  // A long value wraps over continuation lines and still reads back whole.
  const std::u16string long_text(300, u'\x02');
  ASSERT_EQ(RegWriteString(*key, u"Long", long_text), kErrorSuccess);
  EXPECT_EQ(RegReadString(*key, u"Long", s), kErrorSuccess);
  EXPECT_EQ(s, long_text);
}

TEST_F(RegistryFileTest, AValueWithoutTerminatorReadsAsExactlyItsCharacters) {
  WriteFile(path_,
            "Windows Registry Editor Version 5.00\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Halbrook\\Corvane Tessaly]\n"
            "\"dbVersion\"=hex(1):36,00,2e,00,35,00\n");
  auto key = Open();
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  ASSERT_EQ(RegQueryValue(*key, u"dbVersion", type, data), kErrorSuccess);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(data.size(), 6u);
  std::u16string s;
  EXPECT_EQ(RegReadString(*key, u"dbVersion", s), kErrorSuccess);
  EXPECT_EQ(s, u"6.5");
}

TEST_F(RegistryFileTest, MissingFileOrKeyIsErrorTwoAndNamesWhatIsMissing) {
  std::unique_ptr<RegKeyHandle> key;
  EXPECT_EQ(RegOpenKey(kProductKey, true, key), kErrorFileNotFound);
  EXPECT_EQ(LastRegistryProblem(), "registry file " + path_ + " does not exist");
  WriteFile(path_, "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Software\\Other]\n");
  EXPECT_EQ(RegOpenKey(kProductKey, true, key), kErrorFileNotFound);
  EXPECT_EQ(LastRegistryProblem(), "registry file " + path_ +
                                       " holds no key [HKEY_LOCAL_MACHINE\\Software\\Halbrook\\Corvane Tessaly]");
  EXPECT_EQ(key, nullptr);
}

TEST_F(RegistryFileTest, MalformedFilesAreReportedWithTheirLine) {
  struct Case { const char* content; const char* problem; } cases[] = {
      {"not a registry file\n", "line 1"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Halbrook\\Corvane Tessaly]\n\"dbVersion\"=\"6.1\n", "line 3"},
      {"REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Halbrook\\Corvane Tessaly\n", "line 3"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Halbrook\\Corvane Tessaly]\n\"a\"=dword:xyz\n", "line 3"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Halbrook\\Corvane Tessaly]\n\"a\"=hex:01,0\n", "line 3"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Halbrook\\Corvane Tessaly]\n\"a\"=hex:01,\\\n", "line 3"},
      {"REGEDIT4\n\"a\"=\"b\"\n", "line 2"},
  };
  for (const auto& c : cases) {
    WriteFile(path_, c.content);
    std::unique_ptr<RegKeyHandle> key;
    EXPECT_EQ(RegOpenKey(kProductKey, false, key), kErrorBadDb) << c.content;
    EXPECT_NE(LastRegistryProblem().find(path_), std::string::npos);
    EXPECT_NE(LastRegistryProblem().find(c.problem), std::string::npos)
        << c.content << " -> " << LastRegistryProblem();
  }
}

TEST_F(RegistryFileTest, FullAccessToAFileTheUserCannotWriteIsErrorFive) {
  WriteFile(path_,
            "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Halbrook\\Corvane Tessaly]\n\"dbVersion\"=\"6.1.0.0\"\n");
  chmod(path_.c_str(), 0444);
  chmod(dir_.path().c_str(), 0755);
  // Root may write any file, so the check runs in a child as an unprivileged user.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
    std::unique_ptr<RegKeyHandle> key;
    const long full = RegOpenKey(kProductKey, true, key);
    const long read_only = RegOpenKey(kProductKey, false, key);
    _exit(full == kErrorAccessDenied && read_only == kErrorSuccess ? 0 : 91);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace {

std::vector<std::string> g_notices;
void RecordNotice(const std::string& line) { g_notices.push_back(line); }

const char kProductFile[] =
    "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Halbrook\\Corvane Tessaly]\n\"dbVersion\"=\"6.1.0.0\"\n";

// Holds the registry lock as another process would (its own open file).
class HeldLock {
 public:
  explicit HeldLock(const std::string& registry) {
    fd_ = open((registry + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(flock(fd_, LOCK_EX), 0);
  }
  ~HeldLock() { Release(); }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace

TEST_F(RegistryFileTest, AnUpdateDecidesOnTheValuesAsTheyStandOnceTheLockIsHeld) {
  WriteFile(path_, kProductFile);
  auto key = Open();
  HeldLock other(path_);
  // The update waits for the lock; meanwhile the holder stores DbUseWIA.
  auto update = std::async(std::launch::async, [&] {
    bool saw_marker = false;
    const long rc = RegUpdateValues(*key, [&](const RegKeyValues& current) {
      std::uint32_t n = 0;
      saw_marker = current.ReadDword(u"dbusewia", n) == kErrorSuccess && n == 7;
      return std::vector<RegValueData>{{u"A", kRegSz, RegStringData(u"one")}, {u"B", kRegDword, RegDwordData(2)}};
    });
    return rc == kErrorSuccess && saw_marker;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  WriteFile(path_, std::string(kProductFile) + "\"DbUseWIA\"=dword:00000007\n");
  other.Release();
  EXPECT_TRUE(update.get());
  EXPECT_EQ(ReadFile(path_), std::string(kProductFile) + "\"DbUseWIA\"=dword:00000007\n\"A\"=\"one\"\n\"B\"=dword:00000002\n");
}

TEST_F(RegistryFileTest, ALockHeldBeyondTheWaitFailsTheWriteAndSaysWhy) {
  WriteFile(path_, kProductFile);
  auto key = Open();
  RegistryKey holder;
  ASSERT_TRUE(holder.Open(kProductKey));
  g_notices.clear();
  plat::SetNoticeSink(RecordNotice);
  HeldLock other(path_);
  const auto start = std::chrono::steady_clock::now();
  const long rc = WriteRegistryString(holder, u"dbVersion", u"6.5.0.1");
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  plat::SetNoticeSink(nullptr);
  EXPECT_EQ(rc, kErrorTimeout);
  EXPECT_GE(seconds, kRegistryLockWaitSeconds - 1.0);
  EXPECT_LT(seconds, 60.0);
  EXPECT_EQ(ReadFile(path_), kProductFile);
  // One line while waiting, naming the lock file; the reason for the caller.
  EXPECT_EQ(g_notices, (std::vector<std::string>{"waiting up to 30 seconds for the lock on " + path_ +
                                                 ".lock (registry file " + path_ + "), which another process holds"}));
  EXPECT_EQ(LastRegistryProblem(), "registry file " + path_ + ": the lock on " + path_ +
                                       ".lock is held by another process; gave up after 30 seconds");
}

TEST_F(RegistryFileTest, TheLockFileServesEveryAccountThatMayWriteTheRegistry) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two accounts";
  WriteFile(path_, kProductFile);
  // A shared registry: group-writable, owned by another account.
  chown(path_.c_str(), 65534, 65534);
  chmod(path_.c_str(), 0664);
  chown(dir_.path().c_str(), 65534, 65534);
  chmod(dir_.path().c_str(), 0775);
  umask(022);
  {
    auto key = Open();
    ASSERT_EQ(RegWriteString(*key, u"dbVersion", u"6.2.0.0"), kErrorSuccess);
  }
  struct stat st {};
  ASSERT_EQ(stat((path_ + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);  // the registry file's mode, whatever the umask
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  // A lock file that the account may only read still serves it.
  chown((path_ + ".lock").c_str(), 0, 0);
  chmod((path_ + ".lock").c_str(), 0644);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
    std::unique_ptr<RegKeyHandle> key;
    if (RegOpenKey(kProductKey, true, key) != kErrorSuccess) _exit(91);
    _exit(RegWriteString(*key, u"dbVersion", u"6.5.0.1") == kErrorSuccess ? 0 : 92);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(ReadFile(path_).find("\"dbVersion\"=\"6.5.0.1\""), std::string::npos);
}

TEST_F(RegistryFileTest, AWriteInterruptedByASignalLeavesNoCopyBehind) {
  WriteFile(path_, kProductFile);
  // The signal is sent the moment the replacement file appears, while the
  // child is still writing several megabytes into it.
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir_.path().c_str(), IN_CREATE), 0);
  const std::u16string big(400000, u'x');
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::unique_ptr<RegKeyHandle> key;
    if (RegOpenKey(kProductKey, true, key) != kErrorSuccess) _exit(91);
    for (;;) RegWriteString(*key, u"Big", big);
  }
  bool sent = false;
  alignas(inotify_event) char buf[4096];
  while (!sent) {
    const ssize_t n = read(watch, buf, sizeof buf);
    ASSERT_GT(n, 0);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
      const std::string name = event->len ? event->name : "";
      if (!sent && name.starts_with("registry.reg.") && name != "registry.reg.lock") {
        kill(pid, SIGTERM);
        sent = true;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(watch);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
  auto key = Open(false);
  std::u16string s;
  EXPECT_EQ(RegReadString(*key, u"dbVersion", s), kErrorSuccess);
}

// A writer killed outright at any moment of a write (SIGKILL cannot be held
// back): the file holds the old contents or the new ones, never a mix; the
// lock dies with the process; the next write succeeds and takes the copy the
// killed writer left away.
TEST_F(RegistryFileTest, AWriterKilledAtAnyPointLeavesTheFileWholeAndNothingInTheWay) {
  WriteFile(path_, kProductFile);
  const std::u16string big(200000, u'x');
  for (int round = 0; round < 12; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::unique_ptr<RegKeyHandle> key;
      if (RegOpenKey(kProductKey, true, key) != kErrorSuccess) _exit(91);
      for (int i = 0;; ++i) RegWriteString(*key, u"Big", i % 2 ? big : u"small");
    }
    // Each round kills the writer a little later: in the middle of a copy, at
    // the rename, between two writes.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    auto key = Open(false);
    ASSERT_TRUE(key);
    std::u16string value;
    std::u16string version;
    EXPECT_EQ(RegReadString(*key, u"dbVersion", version), kErrorSuccess) << round;
    const long rc = RegReadString(*key, u"Big", value);
    EXPECT_TRUE(rc == kErrorFileNotFound || value == u"small" || value == big) << round << " " << value.size();
  }
  const auto start = std::chrono::steady_clock::now();
  auto key = Open(true);
  ASSERT_TRUE(key);
  EXPECT_EQ(RegWriteString(*key, u"dbVersion", u"6.5.0.1"), kErrorSuccess) << LastRegistryProblem();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
}

// A registry file that is a symbolic link (here a relative one, into another
// folder): what is written reaches the file it leads to, the link stays a
// link, the lock and the replacement are made beside the target, and a writer
// through the link waits for one through the target.
TEST_F(RegistryFileTest, ALinkedRegistryFileIsWrittenWhereItLeadsAndSharesItsLock) {
  std::filesystem::create_directory(dir_ / "etc");
  const std::string target = dir_ / "etc/target.reg";
  WriteFile(target, kProductFile);
  ASSERT_EQ(symlink("etc/target.reg", path_.c_str()), 0);
  auto key = Open();
  // The target's own writer holds the lock; the write through the link waits
  // for it and then decides on what the holder stored.
  HeldLock other(target);
  auto update = std::async(std::launch::async, [&] {
    bool saw_marker = false;
    const long rc = RegUpdateValues(*key, [&](const RegKeyValues& current) {
      std::u16string s;
      saw_marker = current.ReadString(u"Marker", s) == kErrorSuccess && s == u"target's";
      return std::vector<RegValueData>{{u"dbVersion", kRegSz, RegStringData(u"6.5.0.1")}};
    });
    return rc == kErrorSuccess && saw_marker;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  WriteFile(target, std::string(kProductFile) + "\"Marker\"=\"target's\"\n");
  other.Release();
  EXPECT_TRUE(update.get()) << LastRegistryProblem();
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(std::filesystem::read_symlink(path_), "etc/target.reg");
  std::string expected = kProductFile;
  expected.replace(expected.find("6.1.0.0"), 7, "6.5.0.1");
  EXPECT_EQ(ReadFile(target), expected + "\"Marker\"=\"target's\"\n");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path()))
    names.push_back(e.path().lexically_relative(dir_.path()).string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"etc", "etc/target.reg", "etc/target.reg.lock", "registry.reg"}));
}

// A write that meets a full disk, a failing flush or a failing rename (made
// by the platform layer's fault hook) leaves the file as it was, nothing
// beside it, and a reason that names the file; one whose folder cannot be
// flushed after the rename is done, and says so.
TEST_F(RegistryFileTest, AWriteThatMeetsAFileSystemFaultLeavesTheFileWholeAndNamesTheReason) {
  const std::string folder = dir_.path();
  struct Case {
    std::string fault;  // QUILLET_FAULT_FS
    long rc;
    std::string problem;  // after "registry file <path>: "; empty when the write is done
    std::string notice;   // likewise
  };
  const std::vector<Case> cases = {
      {"write:1:ENOSPC", kErrorDiskFull, "writing the replacement file failed: No space left on device", ""},
      {"write:1:EDQUOT:registry.reg", kErrorDiskFull, "writing the replacement file failed: Disk quota exceeded", ""},
      {"fsync:1:EIO:registry.reg", kErrorAccessDenied, "flushing the replacement file failed: Input/output error",
       ""},
      {"rename:1:EIO", kErrorAccessDenied, "replacing the file failed: Input/output error", ""},
      {"rename:1:ENOSPC", kErrorDiskFull, "replacing the file failed: No space left on device", ""},
      {"fsync:1:EIO:" + folder, kErrorSuccess, "",
       "the file was replaced, but flushing its folder " + folder +
           " failed: Input/output error; a power cut before the system writes the folder out may bring back the "
           "file's earlier contents"},
  };
  // Big enough that a full disk cuts the replacement in the middle.
  const std::u16string big(20000, u'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    WriteFile(path_, kProductFile);
    auto key = Open();
    g_notices.clear();
    plat::SetNoticeSink(RecordNotice);
    setenv("QUILLET_FAULT_FS", c.fault.c_str(), 1);
    const long rc = RegUpdateValues(*key, [&](const RegKeyValues&) {
      return std::vector<RegValueData>{{u"dbVersion", kRegSz, RegStringData(u"6.5.0.1")},
                                       {u"Big", kRegSz, RegStringData(big)}};
    });
    const std::string problem = LastRegistryProblem();
    unsetenv("QUILLET_FAULT_FS");
    plat::SetNoticeSink(nullptr);
    EXPECT_EQ(rc, c.rc);
    const std::string content = ReadFile(path_);
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "");
      EXPECT_NE(content.find("\"dbVersion\"=\"6.5.0.1\""), std::string::npos);
      EXPECT_NE(content.find(plat::ToUtf8(big)), std::string::npos);
    } else {
      EXPECT_EQ(problem, "registry file " + path_ + ": " + c.problem);
      EXPECT_EQ(content, kProductFile);
    }
    std::vector<std::string> expected_notices = {"QUILLET_FAULT_FS=" + c.fault +
                                                 ": file-system calls are made to fail on purpose"};
    if (!c.notice.empty()) expected_notices.push_back("registry file " + path_ + ": " + c.notice);
    EXPECT_EQ(g_notices, expected_notices);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
  }
}
