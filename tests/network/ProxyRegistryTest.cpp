// The proxy settings read from the user's settings file: the program's own
// values with their defaults, the system proxy list, the choice of entry,
// and the password's protection.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "network/tz_net_protocol.h"
#include "network/tz_proxy_registry.h"
#include "network/tz_registry_file.h"
#include "support/TempFolder.h"
#include "tzmin/memory/tz_grow_array.h"

namespace {

// Section header for the system proxy list; systemKey appends its enable flag and server list
// below it.
const char kSystemKey[] = "[Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n";

class ProxyRegistryTest : public ::testing::Test {
 protected:
  // folder is declared before path, so it is built first and path can be named inside it.
  TempFolder folder;
  std::string path = folder.file("registry");

  // Writes the settings file with the given mode.
  void writeFile(const std::string& content, mode_t mode = 0600) {
    folder.write("registry", content);
    // 0600 by default because a settings file open to group or others is not used at all, as the
    // later tests show.
    chmod(path.c_str(), mode);
  }

  // Builds the program's own section with the protocol, uname and pword values given.
  static std::string ownKey(const char* protocol, const char* user, const char* password) {
    return std::string("[Software\\Corvale\\Proxy]\nprotocol=") + protocol + "\nuname=" + user +
           "\npword=" + password + "\n";
  }

  static std::string systemKey(const char* enable, const char* server) {
    return std::string(kSystemKey) + "ProxyEnable=" + enable + "\nProxyServer=" + server + "\n";
  }

  // The settings come back whatever the reader reports; a refused file yields TZ_PROXY_NONE, as
  // the later tests check.
  tz_proxy_settings read() {
    tz_proxy_settings settings;
    tz_read_proxy_settings(path, &settings);
    return settings;
  }
};

// Owns the parsed entries: the array holds raw tz_proxy_entry pointers and the destructor deletes
// each one.
struct Entries {
  tz_grow_array array{8, 8};
  ~Entries() {
    for (uint32_t i = 0; i < array.count; i++) delete entry(i);
  }
  tz_proxy_entry* entry(uint32_t i) { return static_cast<tz_proxy_entry*>(array.at(i)); }
};

TEST(ProxyServerList, RenamesSocksAndFillsInDefaultPorts) {
  Entries entries;
  // The bare "socks" name takes the protocol passed as the second argument, and an entry without a
  // port gets 1080.
  tz_parse_proxy_server("http=proxy.example:8080;socks=socks.example", "SOCKSV4", &entries.array);
  ASSERT_EQ(2u, entries.array.count);
  EXPECT_STREQ("http", entries.entry(0)->name.c_str());
  EXPECT_STREQ("proxy.example", entries.entry(0)->host.c_str());
  EXPECT_EQ(8080u, entries.entry(0)->port);
  EXPECT_STREQ("SOCKSV4", entries.entry(1)->name.c_str());
  EXPECT_STREQ("socks.example", entries.entry(1)->host.c_str());
  EXPECT_EQ(1080u, entries.entry(1)->port);
}

TEST(ProxyServerList, IgnoresTextWithoutEqualsAndUsesSocksv5ForOtherProtocols) {
  Entries entries;
  // "justahost:80" has no '=' and the empty pieces hold nothing, so two entries remain; "Socks"
  // matches regardless of case and becomes "socksv5" for the HTTPS setting, and ftp without a port
  // gets 3128.
  tz_parse_proxy_server("justahost:80;Socks=s;ftp=f;;", "HTTPS", &entries.array);
  ASSERT_EQ(2u, entries.array.count);
  EXPECT_STREQ("socksv5", entries.entry(0)->name.c_str());
  EXPECT_EQ(1080u, entries.entry(0)->port);
  EXPECT_STREQ("ftp", entries.entry(1)->name.c_str());
  EXPECT_EQ(3128u, entries.entry(1)->port);
}

TEST(ProxyServerList, GrowsPastItsFirstEightEntries) {
  Entries entries;
  std::string list;
  // Twenty entries e0=h:1000 through e19=h:1019, so the last one's port is 1000 + 19.
  for (int i = 0; i < 20; i++) list += "e" + std::to_string(i) + "=h:" + std::to_string(1000 + i) + ";";
  tz_parse_proxy_server(list.c_str(), "HTTPS", &entries.array);
  ASSERT_EQ(20u, entries.array.count);
  EXPECT_EQ(1019u, entries.entry(19)->port);
}

TEST_F(ProxyRegistryTest, AMissingFileIsCreatedOwnerOnlyWithTheDefaults) {
  // With no file, the reader creates one owner-only holding the program's section but no system
  // list, so no proxy is chosen.
  tz_proxy_settings settings = read();
  EXPECT_EQ(TZ_PROXY_NONE, settings.proxyType);
  struct stat info;
  ASSERT_EQ(0, stat(path.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  tz_registry_file file(path);
  ASSERT_EQ(tz_registry_file::kLoaded, file.load());
  std::string value;
  // The lower-case section and upper-case value name show lookups ignore case.
  ASSERT_TRUE(file.get("software\\corvale\\proxy", "PROTOCOL", &value));
  EXPECT_EQ("HTTPS", value);
  ASSERT_TRUE(file.get("Software\\Corvale\\Proxy", "uname", &value));
  EXPECT_EQ("", value);
  ASSERT_TRUE(file.get("Software\\Corvale\\Proxy", "pword", &value));
}

TEST_F(ProxyRegistryTest, MissingValuesAreAddedAndCommentsKept) {
  // The file has the protocol but no uname or pword, and a comment line before the section.
  writeFile("# my proxy\n[Software\\Corvale\\Proxy]\nprotocol=SOCKSV5\n\n" + systemKey("0", ""));
  read();
  std::string text = folder.read("registry");
  EXPECT_NE(std::string::npos, text.find("# my proxy\n"));
  // The missing values are inserted right after the existing one, inside the same section, and the
  // system section is kept as it was.
  EXPECT_NE(std::string::npos, text.find("protocol=SOCKSV5\nuname=\npword=\n"));
  EXPECT_NE(std::string::npos, text.find("ProxyEnable=0\n"));
}

TEST_F(ProxyRegistryTest, ChoosesTheEntryOfTheConfiguredProtocol) {
  struct Case {
    const char* protocol;
    const char* enable;
    const char* server;
    uint32_t type;
    const char* host;
    uint32_t port;
  } cases[] = {
      {"SOCKSV5", "1", "https=h:3129;socksv5=s5:1081", TZ_PROXY_SOCKS5, "s5", 1081},
      {"SOCKSV4", "1", "http=proxy:8080;socks=s4", TZ_PROXY_SOCKS4, "s4", 1080},
      {"SOCKSV4", "1", "SOCKSV5=s5", TZ_PROXY_SOCKS5, "s5", 1080},
      {"SOCKSV4", "1", "https=h:3129", TZ_PROXY_HTTPS, "h", 3129},
      {"SOCKSV4", "1", "ftp=f:21", TZ_PROXY_HTTPS, "", 3128},
      {"http", "1", "http=proxy:8080", TZ_PROXY_NONE, "proxy", 8080},
      {"SOCKSV5", "0", "socksv5=s5:1081", TZ_PROXY_NONE, "s5", 1081},
  };
  // Traced cases: SOCKSV5 takes its socksv5 entry; SOCKSV4 takes "socks", renamed to SOCKSV4, at
  // 1080; a SOCKSV4 setting with only a SOCKSV5 entry falls to SOCKS5; with only an https entry it
  // falls to HTTPS at h:3129; an ftp-only list gives HTTPS with an empty host and 3128. The
  // unknown protocol "http", or ProxyEnable=0, gives TZ_PROXY_NONE while host and port are still
  // filled from the entry.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.protocol) + " / " + c.server);
    writeFile(ownKey(c.protocol, "", "") + systemKey(c.enable, c.server));
    tz_proxy_settings settings = read();
    EXPECT_EQ(c.type, settings.proxyType);
    EXPECT_STREQ(c.host, settings.proxyHost.c_str());
    EXPECT_EQ(c.port, settings.proxyPort);
  }
}

TEST_F(ProxyRegistryTest, ReadsUserNameAndPasswordFromAPrivateFile) {
  // The password holds a space, which must stay part of the value.
  writeFile(ownKey("SOCKSV5", "tessa", "open sesame") + systemKey("1", "socksv5=127.0.0.1:1080"));
  tz_proxy_settings settings = read();
  EXPECT_STREQ("tessa", settings.userName.c_str());
  EXPECT_STREQ("open sesame", settings.password.c_str());
}

// Found by fuzzing: adding the missing values rewrote the file, and a value that ends in a carriage
// return lost it (the line end \r\n is read as \n): the password read differently each time.
TEST_F(ProxyRegistryTest, AValueEndingInACarriageReturnSurvivesTheRewrite) {
  // The file ends without a newline; the value read is one carriage return, and the second read,
  // which goes through the file the first read rewrote, must give the same.
  writeFile("[Software\\Corvale\\Proxy]\npword=\r\r");
  EXPECT_STREQ("\r", read().password.c_str());
  EXPECT_STREQ("\r", read().password.c_str());
  tz_registry_file file(path);
  ASSERT_EQ(tz_registry_file::kLoaded, file.load());
  std::string value;
  ASSERT_TRUE(file.get("Software\\Corvale\\Proxy", "uname", &value));  // added by the first read
  ASSERT_TRUE(file.get("Software\\Corvale\\Proxy", "pword", &value));
  EXPECT_EQ("\r", value);
}

// A settings file that someone else can change (or swap) could send all traffic through a proxy of
// their choosing; one that someone else can read gives the password away. Such a file is not used
// at all, nor written, and one line says why without showing the password.
TEST_F(ProxyRegistryTest, AFileOrFolderNotPrivateToTheUserIsNotUsed) {
  struct Case {
    const char* name;
    mode_t fileMode;
    mode_t folderMode;
    bool fileIsLink;
    bool folderIsLink;
  };
  // Each case breaks one rule: group or other bits on the file, group or other bits on the folder,
  // or a symbolic link for the file or for its folder.
  const Case cases[] = {
      {"file readable by others", 0604, 0700, false, false},
      {"file writable by group", 0620, 0700, false, false},
      {"file readable by group", 0640, 0700, false, false},
      {"folder writable by others", 0600, 0703, false, false},
      {"folder open to group", 0600, 0750, false, false},
      {"file is a link", 0600, 0700, true, false},
      {"folder is a link", 0600, 0700, false, true},
  };
  const std::string content = ownKey("SOCKSV5", "tessa", "hunter2") + systemKey("1", "socksv5=127.0.0.1:1080");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so one case's links and modes cannot reach the next.
    TempFolder base;
    std::string realFolder = base.path() + "/real";
    ASSERT_EQ(0, mkdir(realFolder.c_str(), 0700));
    std::string realFile = realFolder + "/" + (c.fileIsLink ? "target" : "registry");
    {
      std::ofstream out(realFile);
      out << content;
    }
    ASSERT_EQ(0, chmod(realFile.c_str(), c.fileMode));
    // The link, not the target, is named registry, so the reader is pointed at the link.
    if (c.fileIsLink) {
      ASSERT_EQ(0, symlink(realFile.c_str(), (realFolder + "/registry").c_str()));
    }
    std::string folderPath = realFolder;
    if (c.folderIsLink) {
      folderPath = base.path() + "/link";
      ASSERT_EQ(0, symlink(realFolder.c_str(), folderPath.c_str()));
    }
    // The folder mode is set last, after the file and link inside it are made.
    ASSERT_EQ(0, chmod(realFolder.c_str(), c.folderMode));
    std::string registry = folderPath + "/registry";

    // stderr is captured to check the message: it gives the reason in exactly one line and never
    // shows the password.
    testing::internal::CaptureStderr();
    tz_proxy_settings settings;
    tz_read_proxy_settings(registry, &settings);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(TZ_PROXY_NONE, settings.proxyType);
    EXPECT_TRUE(settings.password.empty());
    EXPECT_TRUE(settings.userName.empty());
    EXPECT_NE(std::string::npos, said.find("no proxy is used")) << said;
    EXPECT_EQ(std::string::npos, said.find("hunter2"));
    EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << said;
    tz_registry_file file(registry);
    // Loading the file directly must also report kUntrusted, not only the settings reader.
    EXPECT_EQ(tz_registry_file::kUntrusted, file.load());
    chmod(realFolder.c_str(), 0700);
    std::ifstream in(realFile);
    std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The content is compared with what was written, so any rewrite of the file would fail here.
    EXPECT_EQ(content, after) << "left alone";
  }
}

TEST_F(ProxyRegistryTest, AFileThatCannotBeReadIsLeftAlone) {
  // 70 KiB of '#', 71680 bytes, is refused with a "cannot read" message, and the file must stay
  // byte for byte as written.
  std::string big(70 * 1024, '#');
  writeFile(big);
  testing::internal::CaptureStderr();
  tz_proxy_settings settings = read();
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(TZ_PROXY_NONE, settings.proxyType);
  EXPECT_EQ(big, folder.read("registry"));
  EXPECT_NE(std::string::npos, said.find("cannot read"));
}

TEST_F(ProxyRegistryTest, CreateProtocolReadsTheFileInTheHomeFolder) {
  std::string previous = getenv("HOME") ? getenv("HOME") : "";
  // HOME is pointed at the test folder, and the settings path is derived beneath it under .config.
  setenv("HOME", folder.path().c_str(), 1);
  EXPECT_EQ(folder.path() + "/.config/tessarin/registry", tz_registry_file_path());
  std::unique_ptr<tz_net_protocol> created(tz_proxy_holder::createProtocol(nullptr));
  struct stat info;
  // Both stats run before HOME is restored, because tz_registry_file_path depends on HOME; the
  // restore comes before the assertions so a failing ASSERT cannot leave HOME changed.
  bool made = stat(tz_registry_file_path().c_str(), &info) == 0;
  struct stat folderInfo;
  bool folderMade = stat((folder.path() + "/.config/tessarin").c_str(), &folderInfo) == 0;
  if (previous.empty()) unsetenv("HOME");
  else setenv("HOME", previous.c_str(), 1);

  ASSERT_TRUE(created);
  EXPECT_EQ(TZ_PROXY_NONE, created->proxyType());
  ASSERT_TRUE(made && folderMade);
  // The created file is owner-only and its folder 0700, the modes the reader accepts.
  EXPECT_EQ(0600u, info.st_mode & 0777);
  EXPECT_EQ(0700u, folderInfo.st_mode & 0777);
}

TEST_F(ProxyRegistryTest, CreateProtocolWithSettingsCopiesThem) {
  tz_proxy_settings settings;
  settings.proxyType = TZ_PROXY_SOCKS4;
  settings.proxyHost = "127.0.0.1";
  settings.proxyPort = 1080;
  // The passed settings are taken over by the created protocol, as its proxyType shows.
  std::unique_ptr<tz_net_protocol> created(tz_proxy_holder::createProtocol(&settings));
  EXPECT_EQ(TZ_PROXY_SOCKS4, created->proxyType());
}

}  // namespace
