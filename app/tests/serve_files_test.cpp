// Serve mode's downloads and uploads over real HTTP: a snapshot of the scanned tree downloads as a
// file and uploads back into a slot, a report downloads as HTML, and an upload that is too large,
// broken or cut off loses nothing and leaves no temporary file behind.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "serve/file_transfer.hpp"
#include "serve/serve_server.hpp"
#include "support/fixture_tree.hpp"

namespace ferrolune_app::serve {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Each é is two UTF-8 bytes, so the name tests both header forms: the plain one turns it into two
// underscores, the extended one into %C3%A9. The hex escapes end where they should because neither
// "t" nor "." is a hex digit.
constexpr const char* SNAPSHOT_NAME = "before \xC3\xA9t\xC3\xA9.fls";  // "before été.fls"

// Each test calls start() first, since client(), invoke() and scan_tree() all go through server_,
// which is empty until then. Tests that need a scanned tree or a filled slot call scan_tree()
// next.
class ServeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every private file the server makes goes under this folder, where the test can count them.
    const char* old = std::getenv("TMPDIR");
    // The value is copied because a later setenv may invalidate the pointer from getenv. If TMPDIR
    // was unset, saved_tmpdir_ stays empty and TearDown unsets it again instead of setting it to
    // "".
    if (old) saved_tmpdir_ = old;
    setenv("TMPDIR", tmp_.path().c_str(), 1);
    // tree_ was constructed before TMPDIR changed, so the scanned tree lies outside tmp_ and
    // leftovers() does not count it.
    ferrolune_test::make_dir(tree_ / "src");
    ferrolune_test::write_file(tree_ / "src/main.c", std::string(5000, 'x'));
    ferrolune_test::write_file(tree_ / "notes.txt", "hello");
  }
  void TearDown() override {
    // The server goes first, while TMPDIR still names the test's folder, so the environment is not
    // changed under a running server.
    server_.reset();
    if (saved_tmpdir_) {
      setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  void start(ServeOptions options = {}) {
    options.backend.synthetic_progress = false;
    auto started = ServeServer::start(options);
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  // Each call makes a new client that carries the token in its default headers. Requests that must
  // lack the token or break off midway use a raw socket instead.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_default_headers({{std::string(TOKEN_HEADER), server_->token()}});
    c.set_read_timeout(30, 0);
    return c;
  }

  // Expects status 200, so a command that should be refused has to be posted through client(). The
  // parse does not throw: a body that is not JSON comes back as a discarded value and fails the
  // caller's comparison.
  json invoke(const std::string& command, const json& args = json::object()) {
    auto res = client().Post(("/api/invoke/" + command).c_str(), args.dump(), "application/json");
    EXPECT_TRUE(res);
    EXPECT_EQ(res->status, 200) << command << ": " << res->body;
    return json::parse(res->body, nullptr, false);
  }

  // start_scan answers before the scan is over, so the summary is polled, with 300 pauses of 20 ms
  // (about 6 s) before giving up. A missing scan_in_progress counts as still running, and
  // root_path must be a string so that an idle server without a tree is not taken for a finished
  // scan.
  void scan_tree() {
    invoke("start_scan", {{"root", tree_.path()}});
    for (int i = 0; i < 300; ++i) {
      const json summary = invoke("get_tree_summary");
      if (summary.value("scan_in_progress", true) == false && summary["root_path"].is_string()) return;
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "the scan did not end";
  }

  // Entries the server left in the temporary folder: none once a transfer has ended.
  std::size_t leftovers() const {
    // The iterator does not descend, so a private folder counts as one entry whatever it holds.
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(tmp_.path())) ++n;
    return n;
  }

  ferrolune_test::TempDir tmp_{"ferrolune-transfers"};
  ferrolune_test::TempDir tree_{"ferrolune-tree"};
  std::optional<std::string> saved_tmpdir_;
  std::unique_ptr<ServeServer> server_;
};

TEST_F(ServeFiles, ASnapshotDownloadsAndUploadsBackIntoASlot) {
  start();
  scan_tree();
  const std::string query = "?name=" + httplib::detail::encode_query_param(SNAPSHOT_NAME);
  auto download = client().Post(("/api/download/snapshot" + query).c_str(), "", "application/json");
  ASSERT_TRUE(download);
  ASSERT_EQ(download->status, 200) << download->body;
  EXPECT_EQ(download->get_header_value("Content-Type"), "application/octet-stream");
  // (The client hands header values on percent-decoded; the header as sent is checked below.)
  EXPECT_EQ(download->get_header_value("Content-Disposition"),
            "attachment; filename=\"before __t__.fls\"; filename*=UTF-8''" + std::string(SNAPSHOT_NAME));
  EXPECT_EQ(download->get_header_value("Content-Length"), std::to_string(download->body.size()));
  EXPECT_TRUE(download->body.starts_with("FLS1"));
  // The file goes once the reply has been sent, which the client may see a moment before.
  for (int i = 0; i < 100 && leftovers() > 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(leftovers(), 0u) << "the saved snapshot outlived its download";

  // Sent back both ways a browser may send a file: with its length, and in chunks.
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    const std::string path =
        "/api/upload/snapshot?slot=after&name=" + httplib::detail::encode_query_param(SNAPSHOT_NAME);
    const std::string bytes = download->body;
    // Given a content provider and no length, the client sends the body chunked. It calls the
    // provider again with the offset reached so far: a body of 1500 bytes would go as 700, 700 and
    // 100, and done() after the last piece ends the request.
    auto upload = chunked ? client().Post(
                                path.c_str(),
                                [bytes](std::size_t offset, httplib::DataSink& sink) {
                                  const std::size_t n = std::min<std::size_t>(700, bytes.size() - offset);
                                  sink.write(bytes.data() + offset, n);
                                  if (offset + n == bytes.size()) sink.done();
                                  return true;
                                },
                                "application/octet-stream")
                          : client().Post(path.c_str(), bytes, "application/octet-stream");
    ASSERT_TRUE(upload);
    ASSERT_EQ(upload->status, 200) << upload->body;
    const json meta = json::parse(upload->body);
    EXPECT_EQ(meta["source"], SNAPSHOT_NAME);
    // The server reports the resolved path, so the expected one is made canonical too, in case the
    // temporary folder is reached through a symbolic link.
    EXPECT_EQ(meta["root_path"], std::filesystem::canonical(tree_.path()).string());
    EXPECT_EQ(invoke("get_snapshot_slots")["after"]["node_count"], meta["node_count"]);
    // Checked without waiting, unlike after the download: the uploaded file has to be gone by the
    // time the reply arrives.
    EXPECT_EQ(leftovers(), 0u) << "the uploaded file outlived its load";
  }
}

TEST_F(ServeFiles, ABadOrOversizedUploadLosesNothing) {
  ServeOptions options;
  options.max_upload_bytes = 64 << 10;
  start(options);
  scan_tree();
  // The slot is filled beforehand, so a failed upload that cleared or replaced it would show in
  // the comparison after each case.
  const json kept = invoke("snapshot_current_into_slot", {{"slot", "before"}});
  // The header block is left open here; each case adds its own length or encoding header and the
  // blank line that ends it.
  const std::string head_start =
      "POST /api/upload/snapshot?slot=before HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
      "\r\nX-Ferrolune-Token: " + server_->token() + "\r\n";
  const std::string too_large = "the file is larger than the 65536 bytes a snapshot may be; nothing was loaded";
  // Chunk sizes are in hexadecimal: 400 is 1024 bytes.
  const std::string kib_chunk = "400\r\n" + std::string(1024, 'x') + "\r\n";
  std::string many_chunks;
  // 65 chunks make 66,560 bytes, one chunk above the limit of 65,536; 64 would just fit. No
  // closing zero-size chunk follows, so the refusal has to come from the running count and not
  // from the end of the body.
  for (int i = 0; i < 65; ++i) many_chunks += kib_chunk;
  // Three cases announce a body and send none, so an answer proves that the server did not wait
  // for it. The last two announce 100,000,000 bytes yet expect 422 and 401, not 413: the slot and
  // the token are checked before the size.
  const struct {
    const char* name;
    std::string request;
    int status;
    std::string says;
  } cases[] = {
      {"not a snapshot", head_start + "Content-Length: 11\r\n\r\nhello world", 400, "not a Ferrolune snapshot"},
      {"an empty file", head_start + "Content-Length: 0\r\n\r\n", 400, "snapshot file truncated"},
      {"a length above the limit, refused unread", head_start + "Content-Length: 65537\r\n\r\n", 413, too_large},
      {"chunks passing the limit", head_start + "Transfer-Encoding: chunked\r\n\r\n" + many_chunks, 413, too_large},
      {"another slot",
       "POST /api/upload/snapshot?slot=middle HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
           "\r\nX-Ferrolune-Token: " + server_->token() + "\r\nContent-Length: 100000000\r\n\r\n",
       422, "slot must be"},
      {"no token",
       "POST /api/upload/snapshot?slot=before HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
           "\r\nContent-Length: 100000000\r\n\r\n",
       401, "token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server_->port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Ends a recv after 10 s, so a server that waits for the missing body fails the case instead
    // of hanging the test.
    timeval timeout{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // MSG_NOSIGNAL turns a connection the server has already closed into a failed send; without it
    // SIGPIPE would end the test program.
    ASSERT_EQ(::send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.request.size()));
    std::string answer;
    char buffer[4096];
    // Headers and body may arrive in separate pieces, so reading goes on until both the blank line
    // and the expected text are there, or until the connection closes or times out.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      answer.append(buffer, static_cast<std::size_t>(n));
      if (answer.find("\r\n\r\n") != std::string::npos && answer.find(c.says) != std::string::npos) break;
    }
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status))) << answer;
    EXPECT_NE(answer.find(c.says), std::string::npos) << answer;
    EXPECT_EQ(invoke("get_snapshot_slots")["before"], kept) << "the slot changed";
    EXPECT_EQ(invoke("get_tree_summary")["root_path"], std::filesystem::canonical(tree_.path()).string());
    EXPECT_EQ(leftovers(), 0u);
  }
}

// While an upload arrives it is kept in a file only its owner may read, in a folder of its own;
// a client that goes away halfway leaves neither behind.
TEST_F(ServeFiles, AnUploadIsKeptPrivatelyAndGoesWhenTheClientDoes) {
  start();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server_->port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Only 1000 of the announced 1,000,000 bytes are sent, which keeps the upload open while its
  // folder and file are examined.
  const std::string head =
      "POST /api/upload/snapshot?slot=before HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
      "\r\nX-Ferrolune-Token: " + server_->token() + "\r\nContent-Length: 1000000\r\n\r\n" + std::string(1000, 'x');
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));

  std::optional<std::filesystem::path> folder;
  for (int i = 0; i < 250 && !folder; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) folder = entry.path();
    if (!folder) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(folder) << "no private folder while the upload arrives";
  struct stat folder_stat {
  }, file_stat{};
  // lstat does not follow links, so a symbolic link to a directory would fail the check below.
  ASSERT_EQ(::lstat(folder->c_str(), &folder_stat), 0);
  EXPECT_TRUE(S_ISDIR(folder_stat.st_mode));
  // The mask 07777 keeps the set-id and sticky bits as well, so the mode must be exactly 0700.
  EXPECT_EQ(folder_stat.st_mode & 07777, 0700u);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(*folder)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(::lstat(files[0].c_str(), &file_stat), 0);
  EXPECT_TRUE(S_ISREG(file_stat.st_mode));
  EXPECT_EQ(file_stat.st_mode & 07777, 0600u);

  ::close(fd);  // gone with 999,000 bytes still to come
  // The server notices the closed connection in its own time, so the cleanup gets up to about 5 s.
  for (int i = 0; i < 250 && leftovers() > 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(leftovers(), 0u);
  EXPECT_TRUE(invoke("get_snapshot_slots")["before"].is_null());
}

TEST_F(ServeFiles, AReportDownloadsAsHtml) {
  start();
  scan_tree();
  const json metadata = {{"metadata",
                          {{"client_name", "Ada"},
                           {"technician_name", ""},
                           {"company_name", ""},
                           {"scan_date", ""},
                           {"before_label", ""},
                           {"after_label", ""},
                           {"technician_notes", ""}}}};
  // Both slots are still empty here, and the refusal names the before slot.
  auto refused = client().Post("/api/download/report", metadata.dump(), "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_NE(refused->body.find("before snapshot slot is empty"), std::string::npos) << refused->body;

  // Both slots get the same scan, which is enough for a report to be made.
  for (const char* slot : {"before", "after"}) invoke("snapshot_current_into_slot", {{"slot", slot}});
  auto report = client().Post("/api/download/report", metadata.dump(), "application/json");
  ASSERT_TRUE(report);
  ASSERT_EQ(report->status, 200) << report->body;
  EXPECT_EQ(report->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(report->get_header_value("Content-Disposition"), "attachment; filename=\"report.html\"");
  EXPECT_TRUE(report->body.starts_with("<!")) << report->body.substr(0, 100);
  EXPECT_NE(report->body.find("Ada"), std::string::npos);
}

// The quote, backslash, CR and LF in the third case each become one underscore, giving
// a_b_c__.fls. When nothing usable follows the last slash, as with an empty name, "folder/" or
// "..", the fallback is used.
TEST(DownloadName, KeepsTheLastSegmentAndNothingAHeaderCouldMisread) {
  const struct {
    std::string_view wanted;
    std::string_view name;
  } cases[] = {
      {"before.fls", "before.fls"},       {"/home/u/../etc/before.fls", "before.fls"},
      {"a\"b\\c\r\n.fls", "a_b_c__.fls"}, {"", "fallback.fls"},
      {"folder/", "fallback.fls"},        {"..", "fallback.fls"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_name(c.wanted, "fallback.fls"), c.name) << c.wanted;

  EXPECT_EQ(attachment_header("report.html"), "attachment; filename=\"report.html\"");
  // The plain form keeps the space and replaces each of the four non-ASCII bytes; the extended
  // form percent-encodes them and the space. An ASCII name such as report.html gets no extended
  // form.
  EXPECT_EQ(attachment_header(SNAPSHOT_NAME),
            "attachment; filename=\"before __t__.fls\"; filename*=UTF-8''before%20%C3%A9t%C3%A9.fls");
}

}  // namespace
}  // namespace ferrolune_app::serve
