// Uploads through libcurl to an FTP server on the loopback interface, started for the test (the
// test is skipped where python3 with pyftpdlib is not installed).
#include <signal.h>

#include <cstdio>

#include "host/transfer_fixture.h"

namespace {

using namespace host_test;

// Serves its first argument to user "tolvane" (password "secret") on a free port, printed once listening.
constexpr const char* kServer = R"(
import os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
users = DummyAuthorizer()
users.add_user("tolvane", "secret", sys.argv[1], perm="elradfmwMT")
FTPHandler.authorizer = users
FTPHandler.auth_failed_timeout = 0
server = FTPServer(("127.0.0.1", 0), FTPHandler)
print(os.getpid(), server.socket.getsockname()[1], flush=True)
server.serve_forever()
)";

class FtpUploadTest : public TransferTest {
 protected:
  // The system's own interpreter, where the Debian package installs the module; it prints its
  // process id and its port once listening.
  void SetUp() override {
    fs::create_directories(path("server"));
    const std::string command =
        "exec /usr/bin/python3 -c '" + std::string(kServer) + "' " + path("server").string() + " 2>/dev/null";
    server_ = ::popen(command.c_str(), "r");
    int port = 0;
    if (!server_ || std::fscanf(server_, "%d %d", &pid_, &port) != 2) GTEST_SKIP() << "no python3 with pyftpdlib";
    url_ = "ftp://tolvane:secret@127.0.0.1:" + std::to_string(port);
  }
  void TearDown() override {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (server_) ::pclose(server_);
  }

  FILE* server_ = nullptr;
  pid_t pid_ = 0;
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
