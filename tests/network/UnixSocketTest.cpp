// Unix stream sockets: a listening socket put in place with its mode, what a
// stale or a live socket at the path does, the peer's credentials, and the
// removal that spares another server's socket.
#include "network/tz_unix_socket.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/TempFolder.h"

namespace {

TEST(UnixSocketTest, ListensWithItsModeAndTellsWhoConnected) {
  TempFolder folder;
  std::string path = folder.file("control");
  std::string error;
  int listener = tz_unix_listen(path, 0660, 4, &error);
  ASSERT_GE(listener, 0) << error;
  struct stat status;
  ASSERT_EQ(0, stat(path.c_str(), &status));
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_EQ(0660u, status.st_mode & 0777);
  EXPECT_FALSE(folder.exists("control.new" + std::to_string(getpid()))) << "the fresh name is gone";

  int client = tz_unix_connect(path);
  ASSERT_GE(client, 0);
  int served = -1;
  for (int i = 0; i < 100 && served < 0; ++i) {
    tz_wait_fd(listener, false, 100, -1);
    served = tz_unix_accept(listener);
  }
  ASSERT_GE(served, 0);
  tz_peer_credentials peer;
  ASSERT_TRUE(tz_unix_peer_credentials(served, &peer));
  EXPECT_EQ(geteuid(), peer.uid);
  EXPECT_EQ(getegid(), peer.gid);
  EXPECT_EQ(getpid(), peer.pid);
  close(served);
  close(client);
  close(listener);
}

TEST(UnixSocketTest, AStaleSocketIsReplacedAndALiveOneIsLeftAlone) {
  TempFolder folder;
  std::string path = folder.file("control");
  std::string error;
  int first = tz_unix_listen(path, 0660, 4, &error);
  ASSERT_GE(first, 0) << error;
  tz_unix_identity firstMade;
  ASSERT_TRUE(tz_unix_identity_of(path, &firstMade));

  EXPECT_EQ(-1, tz_unix_listen(path, 0660, 4, &error)) << "a server listens there";
  EXPECT_NE(std::string::npos, error.find("already listens")) << error;

  close(first);  // the file stays: a run that ended without cleaning up
  int second = tz_unix_listen(path, 0660, 4, &error);
  ASSERT_GE(second, 0) << error;
  // The first run's removal spares the socket that replaced it.
  tz_unix_remove(path, firstMade);
  EXPECT_TRUE(folder.exists("control"));
  tz_unix_identity secondMade;
  ASSERT_TRUE(tz_unix_identity_of(path, &secondMade));
  tz_unix_remove(path, secondMade);
  EXPECT_FALSE(folder.exists("control"));
  close(second);
}

TEST(UnixSocketTest, APathTooLongOrInAMissingFolderIsRefusedWithOneLine) {
  TempFolder folder;
  std::string error;
  EXPECT_EQ(-1, tz_unix_listen(folder.file(std::string(120, 'x')), 0660, 4, &error));
  EXPECT_NE(std::string::npos, error.find("too long")) << error;
  EXPECT_EQ(-1, tz_unix_listen(folder.file("missing/control"), 0660, 4, &error));
  EXPECT_NE(std::string::npos, error.find("cannot listen at")) << error;
  EXPECT_EQ(std::string::npos, error.find('\n')) << error;
}

}  // namespace
