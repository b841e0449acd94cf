// Uploads through libcurl to an FTP server on the loopback interface, started for the test (the
// test is skipped where python3 with pyftpdlib is not installed).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/transfer_fixture.h"

extern char** environ;

namespace {

using namespace host_test;

// Serves `root` to user "tolvane" (password "secret") on a free port, printed once listening.
constexpr const char* kServer = R"(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
users = DummyAuthorizer()
users.add_user("tolvane", "secret", sys.argv[1], perm="elradfmwMT")
FTPHandler.authorizer = users
FTPHandler.auth_failed_timeout = 0
server = FTPServer(("127.0.0.1", 0), FTPHandler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()
)";

class FtpUploadTest : public TransferTest {
 protected:
  void SetUp() override {
    fs::create_directories(path("server"));
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string root = path("server").string();
    // The system's own interpreter, where the Debian package installs the module.
    const char* argv[] = {"/usr/bin/python3", "-c", kServer, root.c_str(), nullptr};
    if (posix_spawn(&server_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) server_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string port;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') port += c;
    ::close(out[0]);
    if (port.empty()) GTEST_SKIP() << "no python3 with pyftpdlib to serve FTP";
    url_ = "ftp://tolvane:secret@127.0.0.1:" + port;
  }
  void TearDown() override {
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
  }

  pid_t server_ = 0;
  std::string url_;
};

TEST_F(FtpUploadTest, UploadsATreeUnderItsRealNamesAndAWrongPasswordLeavesNothing) {
  write("src/a", "alpha");
  write("src/deeper/b c", std::string(300'000, 'b'));
  std::string wrong = url_;
  wrong.replace(wrong.find("secret"), 6, "wrong");
  EXPECT_EQ(transfer(folder_transfer(path("src").string(), wrong + "/out").get()), E_ACCESSDENIED);
  ASSERT_EQ(transfer(folder_transfer(path("src").string(), url_ + "/in/box/").get()), S_OK);
  EXPECT_EQ(files_below("server"), (std::set<std::string>{"in/box/a", "in/box/deeper/b c"}));
  EXPECT_EQ(read("server/in/box/deeper/b c"), read("src/deeper/b c"));
}

}  // namespace
