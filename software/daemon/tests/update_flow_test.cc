/*
 * Tests a daemon's USB-stick update path end to end: reading update.xml's mode and skip list,
 * checking an openssl ECDSA P-256 signature over the archive, copying stick files without opening
 * devices or FIFOs, extracting ZIP archives under entry and size limits, and the TorvaneUpdateFlow
 * that offers, confirms and installs a package. Helpers build fixtures on disk: text files,
 * hand-written stored ZIPs, and copies of the TorvaneDaemonService binary stamped with a version
 * note. PackageTest makes fresh keys in a temporary machine folder. FlowTest adds an installation,
 * a removable drive E:, a recording IPC sender and a recording console launcher, and resets those
 * global hooks in TearDown.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "TorvaneApp/Common/torvane_ipc_listener.h"
#include "TorvaneApp/Common/util.h"
#include "daemon/torvane_ipc_listener_service.h"
#include "daemon/torvane_update_file_parse.h"
#include "daemon/torvane_update_flow.h"
#include "daemon/update_package.h"
#include "platform/base/process.h"
#include "platform/ipc/pickle.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/os/console_session.h"
#include "platform/os/event_log.h"
#include "platform/os/file_version.h"
#include "platform/os/program_folder.h"
#include "platform/os/testing/temp_machine_folder.h"

namespace {

namespace fs = std::filesystem;

// Creates missing parent folders first, so callers can name nested paths directly. Binary mode
// writes the bytes unchanged and replaces any earlier content; the temporary stream flushes and
// closes at the end of the statement.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Reads the whole file as bytes. If the file cannot be opened, the iterator range is empty and an
// empty string comes back.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits for the tool to finish. Tests wrap each openssl, objcopy and 7z call in ASSERT_TRUE on the
// returned bool.
bool RunTool(const std::vector<std::string>& argv, const std::string& directory = "") {
  base::LaunchOptions options;
  options.wait = true;
  options.current_directory = directory;
  base::ProcessHandle handle;
  return base::LaunchProcess(argv, options, &handle);
}

// A copy of a small program of the tree whose version note says `version`.
void StampedProgram(const fs::path& to, const std::string& version) {
  // The same version goes into both version and fileVersion. The check at the end expects
  // os::GetFileVersionInfo to report it as product_version.
  const std::string json = "{\"type\":\"torvane\",\"name\":\"TorvaneApp\",\"version\":\"" + version +
                           "\",\"fileVersion\":\"" + version + "\"}";
  // The note is assembled from native-endian 32-bit words: name size, description size and type,
  // followed by the name and the description.
  std::string note;
  auto word = [&](uint32_t v) { note.append(reinterpret_cast<const char*>(&v), 4); };
  // The description is NUL-terminated and then padded to a multiple of 4. For example, 70 bytes of
  // JSON plus the NUL make 71, and one more NUL makes 72.
  std::string desc = json + '\0';
  while (desc.size() % 4) desc += '\0';
  // The name size of 4 covers the three name characters and their NUL, appended below.
  word(4);
  word(static_cast<uint32_t>(desc.size()));
  // The type word is written exactly as the reader of the note is expected to match it.
  word(0xcafe1a7e);
  note += std::string("FDO\0", 4);
  note += desc;
  // The note is staged in a side file because objcopy's --add-section takes its content from a
  // file.
  const fs::path note_file = to.string() + ".note";
  WriteText(note_file, note);
  fs::create_directories(to.parent_path());
  // Copies the TorvaneDaemonService binary that sits beside the running test, found through
  // /proc/self/exe, into `to`. The .note.package section is dropped before it is added, so the
  // copy carries only the new note.
  ASSERT_TRUE(
      RunTool({"objcopy", "--remove-section", ".note.package", "--add-section", ".note.package=" + note_file.string(),
               (fs::read_symlink("/proc/self/exe").parent_path() / "TorvaneDaemonService").string(), to.string()}));
  // The side file is removed so it does not remain in the installation or package folders the
  // tests later compare.
  fs::remove(note_file);
  os::FileVersionInfo info;
  // Reading the stamp back proves the note is well formed before any test relies on it.
  ASSERT_TRUE(os::GetFileVersionInfo(to.string(), &info));
  ASSERT_EQ(version, info.product_version);
}

// ZIP entries as a small writer stores them (no compression), for names and kinds 7z will not write.
struct ZipEntry {
  std::string name;
  std::string data;
  // The full st_mode, type bits included: 0100644 is a regular file, 040755 a directory, 0120777 a
  // symbolic link and 0020644 a character device. WriteZip stores it in the upper 16 bits of the
  // external attributes.
  uint32_t unix_mode = 0100644;
};

// Lays out a local header and the raw data for each entry, then the central directory, then the
// end record. Every entry is stored (method 0), so compressed and uncompressed sizes are equal and
// zlib's crc32 over the data is the only computed field.
void WriteZip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  std::string out, central;
  auto u16 = [](std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); };
  auto u32 = [](std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  for (const ZipEntry& e : entries) {
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    // The local header's offset is recorded before anything is appended; the central directory
    // entry points back to it.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    // Local file header signature, version needed 2.0, and zero flags, method, time and date.
    u32(out, 0x04034b50), u16(out, 20), u16(out, 0), u16(out, 0), u16(out, 0), u16(out, 0);
    u32(out, crc), u32(out, static_cast<uint32_t>(e.data.size())), u32(out, static_cast<uint32_t>(e.data.size()));
    // Name length and a zero extra-field length; the name and data follow directly.
    u16(out, static_cast<uint16_t>(e.name.size())), u16(out, 0);
    out += e.name + e.data;
    // The upper byte 3 of the version-made-by field marks a Unix host, so readers take the
    // external attributes as a Unix mode.
    u32(central, 0x02014b50), u16(central, 0x0314), u16(central, 20), u16(central, 0), u16(central, 0);
    u16(central, 0), u16(central, 0), u32(central, crc), u32(central, static_cast<uint32_t>(e.data.size()));
    u32(central, static_cast<uint32_t>(e.data.size())), u16(central, static_cast<uint16_t>(e.name.size()));
    // Zero extra, comment, disk and internal attributes, then the mode shifted into the upper
    // half. For example, 0120777 (0xA1FF) becomes 0xA1FF0000, which a reader sees as a link.
    u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0), u32(central, e.unix_mode << 16);
    u32(central, offset);
    central += e.name;
  }
  // The central directory begins right after the last entry's data, and the end record points
  // there.
  const uint32_t central_at = static_cast<uint32_t>(out.size());
  out += central;
  // End of central directory: disk numbers 0, the entry count for this disk and in total, then the
  // directory size and offset, and no comment.
  u32(out, 0x06054b50), u16(out, 0), u16(out, 0), u16(out, static_cast<uint16_t>(entries.size()));
  u16(out, static_cast<uint16_t>(entries.size())), u32(out, static_cast<uint32_t>(central.size()));
  u32(out, central_at), u16(out, 0);
  WriteText(path, out);
}

// Each row writes an update.xml and states whether it loads, which mode it yields and which names
// its skip list holds.
TEST(UpdateFileTest, ReadsTheModeAndTheSkipList) {
  os::testing::TempMachineFolder machine;
  struct Row {
    const char* what;
    std::string xml;
    bool loads;
    int mode;
    std::vector<std::string> skip;
  } rows[] = {
      {"no mode", "<Update/>", true, 0, {}},
      {"mode 3", "<Update><UpdateMode><mode>3</mode></UpdateMode></Update>", true, 3, {}},
      {"leading digits", "<Update><UpdateMode><mode>2abc</mode></UpdateMode></Update>", true, 2, {}},
      {"a sign is not a digit", "<Update><UpdateMode><mode>-1</mode></UpdateMode></Update>", true, 0, {}},
      {"two names",
       "<Update><SkipList><list>TorvaneDaemonService, 7z</list></SkipList></Update>",
       true,
       0,
       {"TorvaneDaemonService", "7z"}},
      {"empty list", "<Update><SkipList><list> </list></SkipList></Update>", true, 0, {}},
      {"no root", "<?xml version=\"1.0\"?>", false, 0, {}},
      {"broken", "<Update><UpdateMode>", false, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteText(machine.path() / "update.xml", row.xml);
    TorvaneUpdateFile file;
    // ASSERT stops at the first row that loads when it should not, or fails when it should load,
    // since the reads below would mean nothing.
    ASSERT_EQ(row.loads, file.Load((machine.path() / "update.xml").string()));
    if (!row.loads) continue;
    // The outputs are seeded with -1 and a stale name. Equality then shows that GetMode and
    // GetSkipList overwrite them: the mode becomes 0 when absent, and the list is emptied for a
    // blank or missing list.
    int mode = -1;
    std::vector<std::string> skip{"stale"};
    EXPECT_TRUE(file.GetMode(&mode));
    EXPECT_TRUE(file.GetSkipList(&skip));
    EXPECT_EQ(row.mode, mode);
    EXPECT_EQ(row.skip, skip);
  }
  // A file that does not exist must not load.
  TorvaneUpdateFile none;
  EXPECT_FALSE(none.Load((machine.path() / "missing.xml").string()));
}

// Each test gets a new P-256 key pair (key.pem with pub.pem) and an unrelated private key
// (other.pem) in its own temporary folder.
class PackageTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RunTool({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", Path("key.pem")}));
    ASSERT_TRUE(RunTool({"openssl", "ec", "-in", Path("key.pem"), "-pubout", "-out", Path("pub.pem")}));
    ASSERT_TRUE(RunTool({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", Path("other.pem")}));
  }
  // All fixture files live under the temporary machine folder.
  std::string Path(const std::string& name) { return (machine_.path() / name).string(); }
  // Writes a SHA-256 ECDSA signature to file + ".sig", using key.pem by default, which matches
  // pub.pem.
  void Sign(const std::string& file, const std::string& key = "key.pem") {
    ASSERT_TRUE(RunTool({"openssl", "dgst", "-sha256", "-sign", Path(key), "-out", file + ".sig", file}));
  }

  os::testing::TempMachineFolder machine_;
  // Starts from the default limits; single tests tighten fields before use.
  PackageLimits limits_;
};

TEST_F(PackageTest, OnlyAnArchiveSignedWithTheKeyPasses) {
  const std::string archive = Path("torvane.zip");
  WriteText(archive, "archive bytes");
  Sign(archive);
  // The untouched signed archive must pass first, so every refusal below comes from its one
  // change.
  EXPECT_TRUE(VerifyPackageSignature(archive, archive + ".sig", Path("pub.pem"), limits_));

  // The good signature is kept so each row can start again from a passing pair.
  const std::string signature = ReadText(archive + ".sig");
  struct Row {
    const char* what;
    std::function<void()> damage;
    std::string key;
  } rows[] = {
      {"unsigned", [&] { fs::remove(archive + ".sig"); }, "pub.pem"},
      {"other key", [&] { Sign(archive, "other.pem"); }, "pub.pem"},
      {"one archive byte changed", [&] { WriteText(archive, "archive bytez"); }, "pub.pem"},
      {"truncated signature", [&] { WriteText(archive + ".sig", signature.substr(0, signature.size() - 3)); },
       "pub.pem"},
      {"no key", [] {}, "missing.pem"},
      {"key file not a key", [] {}, "torvane.zip"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The archive and signature are restored before each row, so rows do not build on one
    // another's damage.
    WriteText(archive, "archive bytes");
    WriteText(archive + ".sig", signature);
    row.damage();
    // "key file not a key" hands the archive itself over as the public key. "no key" names a file
    // that does not exist.
    EXPECT_FALSE(VerifyPackageSignature(archive, archive + ".sig", Path(row.key), limits_));
  }
}

// A device or FIFO on the stick is refused by its type: the root service never opens it (a
// device's open alone can act on the device), even when whoever can write on the stick exchanges
// it with the file under the file's name, over and over.
TEST(StickCopyTest, DevicesAndFifosAreRefusedWithoutBeingOpened) {
  os::testing::TempMachineFolder machine;
  // The device or FIFO is created under the stick archive's name. `file` is the regular file that
  // it later trades names with.
  const std::string node = (machine.path() / "torvane.zip").string();
  const std::string copy = (machine.path() / "copy.zip").string();
  const std::string file = (machine.path() / "file.zip").string();
  WriteText(file, "archive");
  struct Row {
    const char* what;
    mode_t type;
    dev_t device;
  } rows[] = {{"FIFO", S_IFIFO, 0}, {"character device (null)", S_IFCHR, makedev(1, 3)}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ::unlink(node.c_str());
    // Only a privileged process can make a character device, so that row is skipped otherwise. A
    // FIFO must always be creatable, so its failure is reported.
    if (::mknod(node.c_str(), row.type | 0666, row.device) != 0) {
      EXPECT_NE(S_IFIFO, row.type) << strerror(errno);
      continue;  // only root makes devices
    }
    // An IN_OPEN watch on the node queues an event for any open of it. Non-blocking mode makes a
    // read of an empty queue return -1 at once, which the check below relies on.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_LE(0, watch);
    ASSERT_LE(0, ::inotify_add_watch(watch, node.c_str(), IN_OPEN));
    // The copy is capped at 1 MiB and must be refused for both node types.
    EXPECT_FALSE(CopyFileCapped(node, copy, 1 << 20));
    char event[sizeof(inotify_event) + NAME_MAX + 1];
    EXPECT_GT(0, ::read(watch, event, sizeof event)) << "the node was opened";
    EXPECT_FALSE(fs::exists(copy));

    // RENAME_EXCHANGE atomically swaps the two names, so at any moment the name `file` means
    // either the regular file or the node.
    std::atomic<bool> stop{false};
    std::thread exchanger([&] {
      while (!stop) ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, node.c_str(), RENAME_EXCHANGE);
    });
    // Bounded in count and time; a few percent of the opens met an exchange between two lookups.
    int files = 0, node_opens = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Bounded both by count and by time, so a slow machine cannot stretch the test.
    for (int i = 0; i < 100000 && std::chrono::steady_clock::now() < until; ++i) {
      struct stat info;
      // Each handle OpenRegularFile returns must, by both its reported stat and an fstat of the
      // descriptor, be a regular file, whichever object held the name at the moment of the lookup.
      const int fd = OpenRegularFile(file, &info);
      if (fd >= 0) {
        struct stat held;
        EXPECT_TRUE(::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && S_ISREG(info.st_mode));
        ::close(fd);
        ++files;
      }
      while (::read(watch, event, sizeof event) > 0) ++node_opens;
    }
    stop = true;
    exchanger.join();
    EXPECT_EQ(0, node_opens) << "opens of the node; " << files << " opens of the file";
    // At least one successful open shows the race loop really ran and was not refused every time.
    EXPECT_LT(0, files);
    ::close(watch);
    // The exchanges may have left the file under the node's name.
    if (!fs::is_regular_file(fs::symlink_status(file))) {
      ASSERT_EQ(0, ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, node.c_str(), RENAME_EXCHANGE));
    }
  }
}

TEST_F(PackageTest, HostileArchivesAreRefusedAndLeaveNothingBehind) {
  // Four entries and 1 MiB of unpacked data. The five-entry row and the 2 MiB row each exceed
  // exactly one of these limits.
  limits_.max_entries = 4;
  limits_.max_unpacked_bytes = 1 << 20;
  const std::string folder = Path("update/torvane");
  fs::create_directories(Path("update"));
  // A directory entry and an executable entry; the owner-exec check shows that the stored mode's
  // execute bits reach the extracted file.
  WriteZip(Path("good.zip"), {{"update.xml", "<Update/>"}, {"bin/", "", 040755}, {"bin/TorvaneApp", "x", 0100755}});
  ASSERT_TRUE(ExtractPackage(Path("good.zip"), folder, limits_));
  EXPECT_EQ("x", ReadText(folder + "/bin/TorvaneApp"));
  EXPECT_NE(0, static_cast<int>(fs::status(folder + "/bin/TorvaneApp").permissions() & fs::perms::owner_exec));

  struct Row {
    const char* what;
    std::vector<ZipEntry> entries;
  } rows[] = {
      {"parent name", {{"../x", "escape"}}},
      {"backslash parents", {{"a\\..\\..\\x", "escape"}}},
      {"drive prefix", {{"C:\\x", "escape"}}},
      {"absolute name", {{"/tmp/x", "escape"}}},
      {"link", {{"bin/link", "/etc", 0120777}}},
      {"device", {{"bin/dev", "", 0020644}}},
      {"set-id is no reason, too many entries is", {{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}, {"e", ""}}},
      {"too much data", {{"big", std::string(2 << 20, 'x')}}},
      {"not a zip", {}},
  };
  // Rows with no entries stand for a file that starts with "PK" but is no ZIP.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.entries.empty()) {
      WriteText(Path("bad.zip"), "PK not really");
    } else {
      WriteZip(Path("bad.zip"), row.entries);
    }
    // The good extraction above created `folder`, and every refusal must leave no folder there.
    // Nothing may appear at update/x or x, where the parent-escaping names would resolve from
    // update/torvane.
    EXPECT_FALSE(ExtractPackage(Path("bad.zip"), folder, limits_));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(Path("update/x")));
    EXPECT_FALSE(fs::exists(Path("x")));
  }

  // What 7z itself writes: a link (-snl) and an absolute name (-spf).
  WriteText(Path("src/target.txt"), "t");
  fs::create_symlink("target.txt", Path("src/link"));
  ASSERT_TRUE(RunTool({"7z", "a", "-tzip", "-snl", Path("link.zip"), "link", "target.txt"}, Path("src")));
  EXPECT_FALSE(ExtractPackage(Path("link.zip"), folder, limits_));
  ASSERT_TRUE(RunTool({"7z", "a", "-tzip", "-spf", Path("abs.zip"), Path("src/target.txt")}));
  EXPECT_FALSE(ExtractPackage(Path("abs.zip"), folder, limits_));
  EXPECT_FALSE(fs::exists(folder));
}

// What the flow sends, decoded.
class RecordingSender : public IPC::Sender {
 public:
  // Takes ownership of the message so it is freed, then reads a 16-bit head and a 32-bit value.
  // Command messages are recorded as "command N". Any other message is read further for a string
  // and recorded as "data N text". Every send reports success.
  bool Send(IPC::Message* message) override {
    std::unique_ptr<IPC::Message> owned(message);
    base::PickleIterator it(*message);
    uint16_t head = 0;
    uint32_t value = 0;
    it.ReadUInt16(&head);
    it.ReadUInt32(&value);
    if (head == kCmdMsgHead) {
      sent.push_back("command " + std::to_string(value));
    } else {
      std::string text;
      it.ReadString16(&text);
      sent.push_back("data " + std::to_string(value) + " " + text);
    }
    return true;
  }
  // Recorded in send order; tests compare the whole vector, so both order and count matter.
  std::vector<std::string> sent;
};

// A free function and a global vector, because the console launcher hook takes a plain function.
// RecordLaunch reports every launch as started.
std::vector<std::vector<std::string>> g_launched;
bool RecordLaunch(const std::vector<std::string>& argv) {
  g_launched.push_back(argv);
  return true;
}

// An installation "torvane/bin" holding the service's key and the application, a USB stick as E:
// with a signed package made by 7z, and the flow with a recording sender.
class FlowTest : public PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    // The installation starts at version 1.0.1806.13, with "old" content in every file so tests
    // can tell which copy survives an install.
    bin_ = machine_.path() / "torvane" / "bin";
    fs::create_directories(bin_);
    // The key that PackageTest signs with matches this public key beside the program.
    fs::copy_file(Path("pub.pem"), bin_ / "update_key.pem");
    StampedProgram(bin_ / "TorvaneApp", "1.0.1806.13");
    WriteText(bin_ / "TorvaneDaemonService", "old service");
    WriteText(bin_ / "7z", "old 7z");
    WriteText(bin_ / "readme.txt", "old readme");
    WriteText(bin_ / "plugins" / "x.so", "old plugin");
    // Points both the program folder and the installed application path at bin_; TearDown clears
    // both again.
    os::SetProgramFolderForTesting(bin_.string());
    SetInstalledAppPathForTesting((bin_ / "TorvaneApp").string());
    stick_ = machine_.AddDrive('E', "stick", os::DriveKind::kRemovable);
    os::SetConsoleLauncherForTesting(RecordLaunch);
    g_launched.clear();
    // Done() polls this event, which the flow receives to mark a finished install.
    done_ = os::CreateEvent(0, 0);
    flow_.set_sender_for_testing(&sender_);
    flow_.set_update_done_event(done_);
  }
  void TearDown() override {
    os::SetConsoleLauncherForTesting(nullptr);
    os::SetProgramFolderForTesting("");
    SetInstalledAppPathForTesting("");
    os::CloseHandle(done_);
  }
  // The package: update.xml with `mode` and `skip`, and bin with the application at `version`.
  void MakePackage(int mode, const std::string& version, const std::string& top = "") {
    const fs::path pkg = machine_.path() / "pkg";
    fs::remove_all(pkg);
    const fs::path root = top.empty() ? pkg : pkg / top;
    WriteText(root / "update.xml", "<Update><UpdateMode><mode>" + std::to_string(mode) +
                                       "</mode></UpdateMode><SkipList><list>TorvaneDaemonService, 7z, ../x, "
                                       "/etc/passwd, plugins</list></SkipList></Update>");
    StampedProgram(root / "bin" / "TorvaneApp", version);
    WriteText(root / "bin" / "TorvaneDaemonService", "new service");
    WriteText(root / "bin" / "7z", "new 7z");
    WriteText(root / "bin" / "readme.txt", "new readme");
    WriteText(root / "bin" / "plugins" / "x.so", "new plugin");
    WriteText(root / "bin" / "new.txt", "new file");
    // 7z `a` adds to an existing archive, so the old archive is removed first to keep entries from
    // earlier packages out.
    fs::remove(stick_ / "torvane.zip");
    // Run inside pkg with "." so entry names are relative to the package root.
    ASSERT_TRUE(RunTool({"7z", "a", "-tzip", (stick_ / "torvane.zip").string(), "."}, pkg.string()));
    Sign((stick_ / "torvane.zip").string());
  }
  void Arrive() {
    flow_.SetVolume(4);
    flow_.Run();
  }
  // A zero timeout only samples the event; it never waits.
  bool Done() { return os::WaitForSingleObject(done_, 0) == os::WAIT_OBJECT_0; }

  fs::path bin_, stick_;
  os::HANDLE done_ = nullptr;
  RecordingSender sender_;
  TorvaneUpdateFlow flow_;
  os::ScopedEventLogCapture log_;
};

TEST_F(FlowTest, VersionUpdateOffersOnlyANewerPackage) {
  MakePackage(0, "1.0.1806.14");
  Arrive();
  // Mode 0 with a newer version sends the version as data followed by command 3.
  EXPECT_EQ((std::vector<std::string>{"data 10 1.0.1806.14", "command 3"}), sender_.sent);
  struct Row {
    const char* app_version;
    std::vector<std::string> sent;
  } rows[] = {{"1.0.1806.14", {}}, {"not a version", {}}, {"1.0.1806.13", {"command 1"}}};
  for (const Row& row : rows) {
    sender_.sent.clear();
    flow_.CompareVersion(row.app_version);
    EXPECT_EQ(row.sent, sender_.sent) << row.app_version;
  }
  EXPECT_TRUE(log_.Contains("new update version is: 1.0.1806.14."));
}

TEST_F(FlowTest, ThePackageIsFoundInATopFolderToo) {
  // A stale update.xml left in an earlier extraction folder must not be taken as the package.
  fs::create_directories(machine_.path() / "torvane" / "update" / "torvane" / "stale");
  WriteText(machine_.path() / "torvane" / "update" / "torvane" / "stale" / "update.xml", "<Update/>");
  MakePackage(1, "1.0.1806.10", "pkg");
  Arrive();
  // Mode 1 sends the offer even though 1.0.1806.10 is older than the installed 1.0.1806.13.
  EXPECT_EQ((std::vector<std::string>{"data 10 1.0.1806.10", "command 1"}), sender_.sent) << "forced, though older";
  EXPECT_EQ((machine_.path() / "torvane" / "update" / "torvane" / "pkg").string(), flow_.package_dir());
}

TEST_F(FlowTest, RefusedPackagesSendNothing) {
  // Three refusals in a row: no archive, then no signature, then mode 3. None of them sends
  // anything.
  Arrive();  // no archive on the stick
  EXPECT_TRUE(log_.Contains("Verify and Copy Failure."));
  MakePackage(0, "1.0.1806.14");
  fs::remove(stick_ / "torvane.zip.sig");
  Arrive();
  MakePackage(3, "1.0.1806.14");
  Arrive();
  EXPECT_TRUE(log_.Contains("Parse Config Param Failure."));
  EXPECT_EQ(std::vector<std::string>{}, sender_.sent);
  // With no package offered, a confirmation launches nothing.
  flow_.UpdateOnConfirm();
  EXPECT_TRUE(g_launched.empty()) << "no confirmation without an offer";
}

TEST_F(FlowTest, FifosAndLinksOnTheStickAreRefusedWithoutBlocking) {
  MakePackage(1, "1.0.1806.14");
  const std::string archive = (stick_ / "torvane.zip").string();
  const std::string signature = archive + ".sig";
  // The signed pair is moved aside so each row can plant its own objects under the stick names and
  // restore copies later.
  fs::rename(archive, Path("signed.zip"));
  fs::rename(signature, Path("signed.zip.sig"));
  WriteText(Path("private"), "another user's file");
  // A file the planted links point at, readable only by its owner.
  fs::permissions(Path("private"), fs::perms::owner_read | fs::perms::owner_write);
  // Where the flow copies the archive in the installation's update folder. It must not remain, not
  // even as a link, after any refusal.
  const fs::path copy = machine_.path() / "torvane" / "update" / "torvane.zip";
  struct Row {
    const char* what;
    std::function<void()> plant;
    std::string fifo;  // unblocked by the test if the flow hangs on it
  } rows[] = {
      {"archive is a FIFO", [&] { ASSERT_EQ(0, ::mkfifo(archive.c_str(), 0644)); }, archive},
      {"signature is a FIFO",
       [&] {
         fs::copy_file(Path("signed.zip"), archive);
         ASSERT_EQ(0, ::mkfifo(signature.c_str(), 0644));
       },
       signature},
      {"archive is a link to a private file", [&] { fs::create_symlink(Path("private"), archive); }, ""},
      {"signed archive behind a link",
       [&] {
         fs::create_symlink(Path("signed.zip"), archive);
         fs::copy_file(Path("signed.zip.sig"), signature);
       },
       ""},
      {"signature behind a link",
       [&] {
         fs::copy_file(Path("signed.zip"), archive);
         fs::create_symlink(Path("signed.zip.sig"), signature);
       },
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(archive);
    fs::remove(signature);
    row.plant();
    // Runs the flow on another thread so a FIFO open that blocks cannot hang the test.
    std::future<void> run = std::async(std::launch::async, [&] { Arrive(); });
    if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Opening the write end releases a reader blocked in opening the FIFO; O_NONBLOCK keeps this
      // open from blocking in turn if nothing is reading.
      ADD_FAILURE() << "the flow blocks on the stick";
      ::close(::open(row.fifo.c_str(), O_WRONLY | O_NONBLOCK));
    }
    // Waits for the flow either way, so it never outlives the row's locals it captures.
    run.wait();
    EXPECT_TRUE(log_.Contains("Verify and Copy Failure."));
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy))) << "a refused copy is removed at once";
    EXPECT_EQ(std::vector<std::string>{}, sender_.sent);
  }
  fs::remove(archive);
  fs::remove(signature);
  // Plain copies of the same signed pair are accepted, which shows the refusals came from the file
  // kinds alone.
  fs::copy_file(Path("signed.zip"), archive);
  fs::copy_file(Path("signed.zip.sig"), signature);
  Arrive();
  EXPECT_EQ((std::vector<std::string>{"data 10 1.0.1806.14", "command 1"}), sender_.sent);
  // The accepted copy is readable and writable by its owner only.
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(copy).permissions() & fs::perms::all);
}

TEST_F(FlowTest, AConfirmedUpdateInstallsAllButTheSkipListAndRestartsTheApplication) {
  MakePackage(1, "1.0.1806.14");
  Arrive();
  // A confirmation naming a path other than the installed application launches nothing.
  flow_.SetAppPath("/elsewhere/TorvaneApp");
  flow_.UpdateOnConfirm();
  EXPECT_TRUE(g_launched.empty()) << "only the installed application";

  flow_.SetAppPath((bin_ / "TorvaneApp").string());
  flow_.UpdateOnConfirm();
  // The installed application is launched with --update, and the done event is signalled.
  EXPECT_EQ((std::vector<std::vector<std::string>>{{(bin_ / "TorvaneApp").string(), "--update"}}), g_launched);
  EXPECT_TRUE(Done());
  // Files outside the skip list are replaced. The service, 7z and the whole plugins folder keep
  // their old content, and the application carries the package's version.
  EXPECT_EQ("new readme", ReadText(bin_ / "readme.txt"));
  EXPECT_EQ("old service", ReadText(bin_ / "TorvaneDaemonService"));
  EXPECT_EQ("old 7z", ReadText(bin_ / "7z"));
  EXPECT_EQ("old plugin", ReadText(bin_ / "plugins" / "x.so")) << "a skipped folder is skipped whole";
  os::FileVersionInfo info;
  ASSERT_TRUE(os::GetFileVersionInfo((bin_ / "TorvaneApp").string(), &info));
  EXPECT_EQ("1.0.1806.14", info.product_version);
  EXPECT_TRUE(log_.Contains("update completely."));
}

// Whatever the service hears as the application, the install ends before it starts the new
// one. A process whose file at the application's path was replaced while it ran is not ended
// (the end step finds the file at that path), so the service must not hear it either.
TEST_F(FlowTest, TheServiceHearsOnlyAnApplicationTheInstallEnds) {
  const fs::path app = bin_ / "TorvaneApp";
  // Copies /bin/sleep to `to` so a real process runs from that exact path.
  const auto put_sleep = [](const fs::path& to) {
    fs::remove(to);
    fs::copy_file("/bin/sleep", to);
    fs::permissions(to, fs::perms(0755));
  };
  struct Row {
    const char* what;
    fs::path runs;               // the file the process is started from (a copy of sleep)
    std::function<void()> then;  // what happens to it while it runs
    bool heard_and_ended;
  } rows[] = {
      {"the application", app, [] {}, true},
      {"the application, a new one renamed over its file", app,
       [&] {
         StampedProgram(bin_ / "TorvaneApp.new", "1.0.1806.20");
         fs::rename(bin_ / "TorvaneApp.new", app);
       },
       false},
      {"the application, its file removed and written anew", app,
       [&] {
         fs::remove(app);
         StampedProgram(app, "1.0.1806.20");
       },
       false},
      {"another program", bin_ / "Other", [] {}, false},
  };
  // The listener service's peer check, called below with a process id, decides whether the service
  // accepts that process as the application.
  const IPC::PeerCheck service_hears = TorvaneListenerService().MakePeerCheck();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    put_sleep(row.runs);
    ipc_test::RunningProgram program(row.runs.string());
    // Replacing the file while the process runs leaves the process running a file that is no
    // longer at the application's path.
    row.then();
    // The check may accept a process only while its running file is still the file at the
    // application's path.
    EXPECT_EQ(row.heard_and_ended, service_hears({program.pid(), 0, 0}));
    MakePackage(1, "1.0.1806.14");
    Arrive();
    // Clears launches from earlier rows so the check sees this row's install alone.
    g_launched.clear();
    flow_.SetAppPath(app.string());
    flow_.UpdateOnConfirm();
    ASSERT_EQ((std::vector<std::vector<std::string>>{{app.string(), "--update"}}), g_launched) << "installed";
    // The end step returns once no process runs the file: one it ended runs nothing any more.
    std::error_code ec;
    // Once the process has ended its /proc entry is gone, the read fails, and the result is empty.
    const bool runs = !fs::read_symlink("/proc/" + std::to_string(program.pid()) + "/exe", ec).empty();
    EXPECT_EQ(row.heard_and_ended, !runs) << "ended by the install";
  }
}

TEST_F(FlowTest, AFailedInstallLeavesTheInstallationAndRestartsTheOldApplication) {
  // A regular file named lib stands where the package has a lib folder, so the mode-2 install
  // cannot complete.
  WriteText(bin_ / "lib", "a file where the package has a folder");
  MakePackage(2, "1.0.1806.14");
  WriteText(machine_.path() / "pkg" / "bin" / "lib" / "x.so", "x");
  ASSERT_TRUE(
      RunTool({"7z", "a", "-tzip", (stick_ / "torvane.zip").string(), "bin/lib"}, (machine_.path() / "pkg").string()));
  Sign((stick_ / "torvane.zip").string());
  Arrive();
  // The old application is started again without arguments, the done event stays unsignalled, and
  // the old readme and no bin.new folder remain.
  EXPECT_EQ((std::vector<std::vector<std::string>>{{(bin_ / "TorvaneApp").string()}}), g_launched);
  EXPECT_FALSE(Done());
  EXPECT_EQ("old readme", ReadText(bin_ / "readme.txt"));
  EXPECT_FALSE(fs::exists(bin_.string() + ".new"));
}

TEST_F(FlowTest, TheInstallationKeepsItsOwnerAndModesAndTheApplicationsFiles) {
  // Only root can give files to another user; without it the modes are still checked.
  const bool root = ::geteuid() == 0;
  // Only an owner number is needed; lchown accepts an id that has no account.
  constexpr uid_t kConsoleUser = 4321;  // no account needed for an owner number
  WriteText(bin_ / "TorvaneApp.log", "log");
  WriteText(bin_ / "init_config.xml", "<config/>");
  fs::permissions(bin_ / "TorvaneApp.log", fs::perms(0640));
  fs::permissions(bin_, fs::perms(0775));
  fs::permissions(bin_ / "readme.txt", fs::perms(0664));
  // Gives every entry and bin_ itself to the console user, using lchown so links are not followed.
  if (root) {
    for (const auto& entry : fs::recursive_directory_iterator(bin_))
      ASSERT_EQ(0, ::lchown(entry.path().c_str(), kConsoleUser, kConsoleUser));
    ASSERT_EQ(0, ::lchown(bin_.c_str(), kConsoleUser, kConsoleUser));
  }
  MakePackage(2, "1.0.1806.14");
  Arrive();
  ASSERT_TRUE(Done());
  EXPECT_EQ("new readme", ReadText(bin_ / "readme.txt"));
  // Files the package does not have, such as the application's log and config, are carried into
  // the new installation.
  EXPECT_EQ("log", ReadText(bin_ / "TorvaneApp.log"));
  EXPECT_EQ("<config/>", ReadText(bin_ / "init_config.xml"));
  struct Row {
    const char* name;
    fs::perms mode;
  } rows[] = {{"", fs::perms(0775)},
              {"readme.txt", fs::perms(0664)},
              {"TorvaneApp.log", fs::perms(0640)},
              {"init_config.xml", fs::perms(0644)},
              {"new.txt", fs::perms(0644)}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path path = bin_ / row.name;
    EXPECT_EQ(row.mode, fs::symlink_status(path).permissions() & fs::perms::all);
    struct stat info;
    ASSERT_EQ(0, ::lstat(path.c_str(), &info));
    if (root) {
      EXPECT_EQ(kConsoleUser, info.st_uid) << "the console user keeps writing here";
    }
  }
}

TEST_F(FlowTest, APowerLossAtAnyStepOfTheInstallLeavesOneCompleteInstallation) {
  MakePackage(2, "1.0.1806.14");
  int steps = 0;
  // Every point: each file copied, each staged entry checked, staged, between the renames of a
  // swap without exchange, swapped.
  flow_.set_install_step_for_testing([&](const std::string&) {
    ++steps;
    // What a restart after a power loss here would find under the installation's name.
    os::FileVersionInfo info;
    ASSERT_TRUE(os::GetFileVersionInfo((bin_ / "TorvaneApp").string(), &info)) << "step " << steps;
    // Version and readme must belong to the same installation, old or new, never a mix; the
    // skipped service stays old throughout.
    EXPECT_TRUE(info.product_version == "1.0.1806.13" || info.product_version == "1.0.1806.14");
    EXPECT_EQ(info.product_version == "1.0.1806.13" ? "old readme" : "new readme", ReadText(bin_ / "readme.txt"));
    EXPECT_EQ("old service", ReadText(bin_ / "TorvaneDaemonService"));
  });
  Arrive();
  EXPECT_TRUE(Done());
  // At least two calls show the hook really ran during the install.
  EXPECT_LE(2, steps);
  EXPECT_EQ("new readme", ReadText(bin_ / "readme.txt"));
  EXPECT_FALSE(fs::exists(bin_.string() + ".new")) << "the previous installation is removed after the swap";
}

// Whoever can write beside the installation may swap a link in for a file between its check
// and its change: nothing outside the trees is changed or copied in.
TEST_F(FlowTest, LinksSwappedInDuringTheInstallReachNothingOutside) {
  // bin_.new holds the staged installation and bin_.new.pkg the package files being copied in.
  const std::string staged = bin_.string() + ".new";
  const fs::path outside = machine_.path() / "outside";
  struct Row {
    const char* what;
    // The hook fires at the step named by `at` and replaces `link` with a link to `outside`. The
    // third row links a different name from the one the step reports.
    std::string at;    // the step at which the link goes in
    std::string link;  // the name that becomes a link to `outside`
  } rows[] = {
      {"staged file, between its check and its new mode", staged + "/readme.txt", staged + "/readme.txt"},
      {"package file, between its check and its copy", staged + ".pkg/readme.txt", staged + ".pkg/readme.txt"},
      {"staged file, while the package file over it is copied", staged + ".pkg/readme.txt", staged + "/readme.txt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Restores a writable regular readme and a private outside file before every row.
    fs::remove(bin_ / "readme.txt");
    WriteText(bin_ / "readme.txt", "old readme");
    fs::permissions(bin_ / "readme.txt", fs::perms(0666));
    fs::remove(outside);
    WriteText(outside, "another user's file");
    fs::permissions(outside, fs::perms(0600));
    MakePackage(2, "1.0.1806.14");
    bool swapped = false;
    flow_.set_install_step_for_testing([&](const std::string& at) {
      // Swaps only once per row, at the matching step.
      if (swapped || at != row.at) return;
      swapped = true;
      fs::remove(row.link);
      fs::create_symlink(outside, row.link);
    });
    Arrive();
    EXPECT_TRUE(swapped);
    // The outside file keeps its mode and content whichever name was linked.
    EXPECT_EQ(fs::perms(0600), fs::status(outside).permissions() & fs::perms::all);
    EXPECT_EQ("another user's file", ReadText(outside));
    // When the readme at the installation's name is a regular file, it holds the package's
    // content, not what the link points at.
    if (fs::is_regular_file(fs::symlink_status(bin_ / "readme.txt"))) {
      EXPECT_EQ("new readme", ReadText(bin_ / "readme.txt")) << "a copy reads the file it checked";
    }
  }
}

TEST_F(FlowTest, IndependentUpdateInstallsUnaskedAndStartsTheApplicationWithoutArguments) {
  MakePackage(2, "1.0.1806.14");
  Arrive();
  // Mode 2 sends no offer. It installs and starts the application without arguments, then signals
  // the done event.
  EXPECT_EQ(std::vector<std::string>{}, sender_.sent);
  EXPECT_EQ((std::vector<std::vector<std::string>>{{(bin_ / "TorvaneApp").string()}}), g_launched);
  EXPECT_EQ("new readme", ReadText(bin_ / "readme.txt"));
  EXPECT_TRUE(Done());
  EXPECT_TRUE(log_.Contains("update independently completely."));
}

}  // namespace
