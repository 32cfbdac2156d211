// Serve mode over real HTTP on 127.0.0.1: the token, Host and Origin rules, the invoke status
// codes, the event stream, static files, and many clients at once. Plus the dispatch lane and the
// event hub on their own, where their guarantees are easier to pin down than through sockets.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "assets/assets.hpp"
#include "serve/dispatch_lane.hpp"
#include "serve/event_hub.hpp"
#include "serve/http_head.hpp"
#include "serve/serve_server.hpp"
#include "support/fixture_tree.hpp"

// Each test of the Serve fixture starts a real server in this process and talks to it as a client
// would. Three kinds of client do the talking: httplib for ordinary requests, RawClient where the
// exact bytes or the closing of the connection matter, and StreamReader for event streams that do
// not end on their own. The ServeProcess tests run the built program instead and read the address
// it prints. The remaining tests call the argument parser, the head parser, DispatchLane and
// EventHub directly. Many tests are tables of cases, and the trace names the row that failed.
extern char** environ;

namespace ferrolune_app::serve {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view PDF_HINT_JSON =
    "\"PDF export: open the saved .html file in any browser and choose Print \xE2\x86\x92 Save as PDF. "
    "Automated PDF rendering is deferred.\"";

// Gives each test a server of its own, so that tokens, ports and event streams are not shared
// between tests. Tests that need other limits reset server_ and call start again with their
// options, after which client, invoke and host follow the new server.
class Serve : public ::testing::Test {
 protected:
  // Runs before each test body. When the ASSERT in start fails here, gtest skips the body, so the
  // tests need not check server_ for null.
  void SetUp() override { start(ServeOptions()); }

  // Takes the options by value because it changes them: synthetic progress is turned off for each
  // server started this way, whatever the caller passed. The assignment to server_ destroys a
  // previous server only once the new one is running, hence the reset in tests that restart.
  void start(ServeOptions options) {
    options.backend.synthetic_progress = false;
    auto started = ServeServer::start(options);
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  // The token becomes a default header, so it goes out with each request of the client. Pass false
  // when a test brings its own credentials or wants none, as the default header would otherwise go
  // along with them.
  httplib::Client client(bool with_token = true) {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_tcp_nodelay(true);
    if (with_token) c.set_default_headers({{std::string(TOKEN_HEADER), server_->token()}});
    return c;
  }

  // Opens a new client, and with it a new connection, for each call. The given headers are added
  // to the token header, so a case can set a Host or Origin of its own and still pass the token
  // check.
  httplib::Result invoke(std::string_view command, const std::string& body = "{}", httplib::Headers headers = {}) {
    auto c = client();
    return c.Post(("/api/invoke/" + std::string(command)).c_str(), headers, body, "application/json");
  }

  // The Host value that the server accepts as its own. The port is part of it: the bare address is
  // refused, as the Host cases below show.
  std::string host() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  std::unique_ptr<ServeServer> server_;
};

bool has_command(std::string_view name) {
  const auto names = Backend::command_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The token is 32 hex digits of 4 bits each, which makes 128 bits. The second server runs beside
// the fixture's, so the two need different ports, and comparing the tokens shows that they are
// made per server and not fixed in the program.
TEST_F(Serve, UrlNamesLoopbackPortAndA128BitToken) {
  EXPECT_TRUE(std::regex_match(server_->url(), std::regex(R"(http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{32})")));
  EXPECT_EQ(server_->url(), "http://" + host() + "/?token=" + server_->token());
  ServeOptions options;
  options.backend.synthetic_progress = false;
  auto other = ServeServer::start(options);
  ASSERT_TRUE(other);
  EXPECT_NE((*other)->token(), server_->token());
  EXPECT_NE((*other)->port(), server_->port());
}

TEST_F(Serve, ApiRequestsWithoutTheRightTokenAre401) {
  // As long as the real token, so that a check of the length alone cannot explain the refusal.
  const std::string wrong_same_length(server_->token().size(), '0');
  struct Case {
    const char* name;
    httplib::Headers headers;
    std::string path;
  };
  // The last case expects 401 rather than 404: a caller without the token does not learn which
  // paths below /api exist. The query case carries the correct token and is still refused, because
  // outside the event stream the query does not count as a credential.
  const Case cases[] = {
      {"no token", {}, "/api/invoke/get_pdf_hint"},
      {"wrong token", {{"X-Ferrolune-Token", wrong_same_length}}, "/api/invoke/get_pdf_hint"},
      {"empty token", {{"X-Ferrolune-Token", ""}}, "/api/invoke/get_pdf_hint"},
      {"query token is for events only", {}, "/api/invoke/get_pdf_hint?token=" + server_->token()},
      {"unknown api path", {}, "/api/other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cli = client(false);
    auto res = cli.Post(c.path.c_str(), c.headers, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
  }
  // The event stream does accept a token in its query, but without any it is refused like a
  // command. The refusal ends the reply, so a plain Get returns here and does not hang on an open
  // stream.
  auto cli = client(false);
  auto res = cli.Get("/api/events");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
}

// The commands below carry the valid token, so the status depends on Host and Origin alone. With
// DNS rebinding a foreign name resolves to loopback, but the browser still sends that name in
// Host, which is what the check relies on.
TEST_F(Serve, ForeignHostOrOriginIs403) {
  const std::string port = std::to_string(server_->port());
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
  };
  // An origin is scheme, host and port together, so https on the right port is as foreign as http
  // on another one. Browsers send the literal word null for opaque origins such as sandboxed
  // frames, and it must not be taken for a missing header. A request without an Origin passes, as
  // the Host-only localhost case shows.
  const Case cases[] = {
      {"rebinding host", {{"Host", "evil.example:" + port}}, 403},
      {"other port", {{"Host", "127.0.0.1:1"}}, 403},
      {"host without port", {{"Host", "127.0.0.1"}}, 403},
      {"localhost", {{"Host", "localhost:" + port}}, 200},
      {"foreign origin", {{"Origin", "http://evil.example"}}, 403},
      {"other port origin", {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"opaque origin", {{"Origin", "null"}}, 403},
      {"https origin", {{"Origin", "https://127.0.0.1:" + port}}, 403},
      {"own origin", {{"Origin", "http://127.0.0.1:" + port}}, 200},
      {"own localhost origin", {{"Origin", "http://localhost:" + port}}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = invoke("get_pdf_hint", "{}", c.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // Static files follow the same Host and Origin rules (a rebinding page gets nothing).
    auto cli = client(false);
    // No token here: the page is open to callers without one, so a 403 can come only from the Host
    // or Origin rule.
    auto page = cli.Get("/", c.headers);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, c.status);
  }
}

TEST_F(Serve, InvokeAnswersResultsAsJson) {
  // An empty body has to give the same answer as an empty object, so a command without arguments
  // can be posted with no body at all.
  for (const std::string body : {"{}", ""}) {
    SCOPED_TRACE(body.empty() ? "empty body means {}" : "{}");
    auto res = invoke("get_pdf_hint", body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(res->body, PDF_HINT_JSON);
  }
}

// A client socket on loopback that sends and reads raw bytes; every wait is bounded. Close-on-exec
// like the server's own, so that the descriptor test below sees only what the server leaks.
class RawClient {
 public:
  // `receive_buffer`: the socket's receive buffer in bytes, 0 for the system's choice.
  explicit RawClient(std::uint16_t port, int receive_buffer = 0)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Has to come before connect: the TCP window is negotiated during the handshake, and a buffer
    // set later would not limit it in the same way.
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A constructor cannot return the result, so it is kept for connected(). Tests that skip the
    // check notice a failed connect at their first send.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // After 10 seconds without progress recv and send return -1. A server that does not answer
    // then shows up as a failed expectation instead of a test run that hangs.
    timeval timeout{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  }
  ~RawClient() { ::close(fd_); }
  // The object owns the descriptor. A copy would close the same number a second time, perhaps
  // after another socket had been given it.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // One call of ::send may take only part of the data, so the loop drops what was taken and goes
  // on. MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would
  // end the whole test program. False means that the peer is gone or the time limit has passed,
  // and part of the data may have been sent by then.
  bool send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Everything until the server closes (or 10 s pass); `closed` tells which.
  std::string read_to_end(bool* closed = nullptr) {
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
    // Zero is an orderly end. A reset counts as closed too, because a kernel may send one when a
    // server closes while data from the client is still unread. A timeout leaves a different
    // errno, so `closed` stays false for it.
    if (closed) *closed = n == 0 || (n < 0 && errno == ECONNRESET);
    return answer;
  }
  // Reads until the answer holds a whole head and `body_bytes` after it.
  std::string read_reply(std::size_t body_bytes = 0) {
    // For connections that stay open, where waiting for the end would take the full 10 seconds.
    // With a head of 120 bytes before its empty line and 10 body bytes asked for, it reads until
    // 120 + 4 + 10 = 134 bytes are there. It may return more than that when they arrive together,
    // and less when the server closes or falls silent first.
    std::string answer;
    char buffer[4096];
    for (;;) {
      const std::size_t head_end = answer.find("\r\n\r\n");
      if (head_end != std::string::npos && answer.size() >= head_end + 4 + body_bytes) return answer;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return answer;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  bool connected_ = false;
};

// Sends `request` as is on a fresh connection and returns everything the server answers.
std::string raw_exchange(std::uint16_t port, const std::string& request) {
  // Reads until the server closes, so the request should ask for `Connection: close`. With a kept
  // connection the call lasts until the read timeout. An empty string stands for a failed connect
  // or send.
  RawClient client(port);
  if (!client.connected() || !client.send(request)) return {};
  return client.read_to_end();
}

// The status code of a raw answer, 0 when there is none.
int status_of(std::string_view answer) {
  // The prefix is 9 characters long and the code takes the next 3, hence the minimum of 12:
  // "HTTP/1.1 404 Not Found" gives 404. Replies to HTTP/1.0 requests also have to start with
  // HTTP/1.1 to be counted.
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  return std::stoi(std::string(answer.substr(9, 3)));
}

// True when the server has closed the connection: data sent now is refused within a few MB at
// most (whatever the socket buffers take before the reset comes back).
bool server_closed(RawClient& client) {
  // The first sends after a close can still succeed, since the kernel takes the data before the
  // reset arrives. That is why one send proves nothing and up to 256 pieces of 64 KiB, 16 MiB in
  // all, are tried.
  const std::string piece(64 << 10, 'x');
  for (int i = 0; i < 256; ++i)
    if (!client.send(piece)) return true;
  return false;
}

TEST_F(Serve, PostWithoutContentLengthHasAnEmptyBody) {
  // The time is measured because a server that waited for a body nobody announced could still give
  // the right answer, only late.
  const auto started = std::chrono::steady_clock::now();
  // Written by hand because an HTTP library adds a Content-Length of its own to a POST.
  // `Connection: close` lets raw_exchange return as soon as the answer is complete.
  const std::string answer =
      raw_exchange(server_->port(), "POST /api/invoke/get_pdf_hint HTTP/1.1\r\nHost: " + host() +
                                        "\r\nX-Ferrolune-Token: " + server_->token() + "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 "));
  EXPECT_TRUE(answer.ends_with(PDF_HINT_JSON));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);  // not a read timeout
}

// The token is valid, so the request gets as far as the command lookup. The body has to name the
// command, which ManyClientsAtOnceGetTheirOwnAnswers uses to tell answers apart.
TEST_F(Serve, UnknownCommandIs404PlainText) {
  auto res = invoke("no_such_command");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_TRUE(res->get_header_value("Content-Type").starts_with("text/plain"));
  EXPECT_NE(res->body.find("no_such_command"), std::string::npos);
}

TEST_F(Serve, ErrorRecordsAre400AndRejectionsAre422) {
  if (!has_command("reveal_path")) GTEST_SKIP() << "reveal_path is not in the command table yet";
  // Three spaces are a well-formed string that the command itself refuses as empty. Such a refusal
  // is an error record: status 400 with kind and message as JSON.
  auto error = invoke("reveal_path", R"({"path":"   "})");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status, 400);
  EXPECT_EQ(error->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(error->body, R"({"kind":"InvalidArgument","message":"path must not be empty"})");

  // These arguments do not fit the command's parameters: a missing path, a number for a string,
  // text that is not JSON, and an array where an object belongs. They are answered with 422 and
  // plain text, so a caller can tell them from an error of the command by status and content type.
  for (const char* bad : {"{}", R"({"path":7})", "not json", "[]"}) {
    SCOPED_TRACE(bad);
    auto rejected = invoke("reveal_path", bad);
    ASSERT_TRUE(rejected);
    EXPECT_EQ(rejected->status, 422);
    EXPECT_TRUE(rejected->get_header_value("Content-Type").starts_with("text/plain"));
  }
}

TEST_F(Serve, DeeplyNestedArgumentsAreRejectedAndTheServerLivesOn) {
  // About 200 KB, nested 100,001 levels deep with the outer object, against a limit of 64. A
  // parser that recursed once per level without a limit could run out of stack and take the
  // process down, so the request after it matters as much as the 422. The default body limit lets
  // this size through, or the answer would be 413.
  const std::string deep = "{\"x\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  auto res = invoke("get_pdf_hint", deep);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 422);
  EXPECT_TRUE(res->get_header_value("Content-Type").starts_with("text/plain"));
  EXPECT_NE(res->body.find("nested deeper than 64 levels"), std::string::npos) << res->body;
  auto after = invoke("get_pdf_hint");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST_F(Serve, BodyLimitHoldsForContentLengthAndChunkedBodies) {
  // Ends the fixture's first server before another is started with a smaller limit. From here on
  // the port and token are different, so strings built from them must come after start.
  server_.reset();
  ServeOptions options;
  options.http.max_body_bytes = 4096;
  start(options);
  // 3,010 bytes with the JSON around the padding, below the limit of 4,096. The command takes no
  // argument named pad, and the extra member does no harm.
  auto ok = invoke("get_pdf_hint", "{\"pad\":\"" + std::string(3000, 'x') + "\"}");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  // Blanks are not valid JSON, but the size is checked before the content, so the answer is 413
  // and not 422.
  auto res = invoke("get_pdf_hint", std::string(5000, ' '));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  // The server keeps answering afterwards.
  auto after = invoke("get_pdf_hint");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);

  const std::string chunked_head = "POST /api/invoke/get_pdf_hint HTTP/1.1\r\nHost: " + host() +
                                   "\r\nX-Ferrolune-Token: " + server_->token() +
                                   "\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes are hexadecimal: 400 is 1,024 bytes.
  const std::string kib_chunk = "400\r\n" + std::string(1024, ' ') + "\r\n";
  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  // The first body joins its chunks of 1, 3 and 3 bytes into {"a":1}, passing over the chunk
  // extension and the trailer. Five chunks of 1,024 bytes make 5,120, so the fifth passes 4,096.
  // Hex 1001 is 4,097, one byte too many, and is refused from the size line before any data. A 1
  // with sixteen zeros is 2^64, which no 64-bit size can hold. In the last case a brace stands
  // where the line break after one byte of data belongs.
  const Case cases[] = {
      {"chunks within the limit", "1\r\n{\r\n3;ext=1\r\n\"a\"\r\n3\r\n:1}\r\n0\r\nTrailer: x\r\n\r\n", 200},
      {"chunks passing the limit", kib_chunk + kib_chunk + kib_chunk + kib_chunk + kib_chunk, 413},
      {"one chunk announcing more than the limit", "1001\r\n", 413},
      {"chunk size beyond 64 bits", "10000000000000000\r\n", 400},
      {"chunk without its line break", "1\r\n{}\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server_->port());
    ASSERT_TRUE(client.send(chunked_head + c.body));
    // The accepted case leaves its connection open, so reading to the end would wait for the
    // timeout there.
    const std::string answer = client.read_reply();
    EXPECT_EQ(status_of(answer), c.status) << answer;
    // Once a body is refused partway, the server cannot tell where the next request would begin,
    // so the connection must not be used again.
    if (c.status != 200) {
      EXPECT_TRUE(server_closed(client));
    }
  }
}

// A request that the head already condemns is answered from the head alone: the announced body,
// 100 MB here, is never waited for nor read, and the connection closes.
TEST_F(Serve, RefusedRequestsAreAnsweredFromTheHeadAndClosed) {
  const std::string port = std::to_string(server_->port());
  const std::string token = "X-Ferrolune-Token: " + server_->token() + "\r\n";
  const std::string own_host = "Host: " + host() + "\r\n";
  const std::string hundred_mb = "Content-Length: 100000000\r\n";
  struct Case {
    const char* name;
    std::string head;
    int status;
  };
  // The cases also pin the order of the checks. The foreign page sends no token and still gets
  // 403, so Host and Origin are judged before the token; the oversized request gets 413 only
  // because its token is right. Two Content-Length fields are refused even though they agree, as
  // is a length beside chunked: both leave room for two readings of where the body ends.
  const Case cases[] = {
      {"no token", "POST /api/invoke/get_pdf_hint HTTP/1.1\r\n" + own_host + hundred_mb, 401},
      {"no-cors post from a page elsewhere",
       "POST /api/invoke/get_pdf_hint HTTP/1.1\r\n" + own_host + "Origin: http://evil.example\r\n" +
           "Content-Type: text/plain\r\n" + hundred_mb,
       403},
      {"rebinding host",
       "POST /api/invoke/get_pdf_hint HTTP/1.1\r\nHost: evil.example:" + port + "\r\n" + token + hundred_mb, 403},
      {"chunked without token",
       "POST /api/invoke/get_pdf_hint HTTP/1.1\r\n" + own_host + "Transfer-Encoding: chunked\r\n", 401},
      {"too large with the token", "POST /api/invoke/get_pdf_hint HTTP/1.1\r\n" + own_host + token + hundred_mb, 413},
      {"a body on the page", "GET / HTTP/1.1\r\n" + own_host + hundred_mb, 400},
      {"no command", "POST /api/invoke/ HTTP/1.1\r\n" + own_host + token + hundred_mb, 404},
      {"page by POST", "POST / HTTP/1.1\r\n" + own_host + hundred_mb, 405},
      {"two Content-Length fields",
       "POST /api/invoke/get_pdf_hint HTTP/1.1\r\n" + own_host + token + hundred_mb + hundred_mb, 400},
      {"length beside chunked",
       "POST /api/invoke/get_pdf_hint HTTP/1.1\r\n" + own_host + token + hundred_mb + "Transfer-Encoding: chunked\r\n",
       400},
      {"folded header line",
       "POST /api/invoke/get_pdf_hint HTTP/1.1\r\n" + own_host + token + "X-A: 1\r\n  2\r\n" + hundred_mb, 400},
      {"other transfer coding",
       "POST /api/invoke/get_pdf_hint HTTP/1.1\r\n" + own_host + token + "Transfer-Encoding: gzip\r\n", 501},
      {"other version", "GET / HTTP/2.0\r\n" + own_host, 505},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server_->port());
    // Only the head and its empty line are sent. A server that waited for the announced body would
    // have nothing to answer, and the status would read as 0.
    ASSERT_TRUE(client.send(c.head + "\r\n"));
    bool closed = false;
    const std::string answer = client.read_to_end(&closed);
    EXPECT_EQ(status_of(answer), c.status) << answer;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_TRUE(closed);
    // Seeing the end of the answer shows only that the server stopped sending. This also shows
    // that it no longer accepts data.
    EXPECT_TRUE(server_closed(client));
  }
}

// The printed address sets the token as a session cookie and sends the browser on to the address
// without it; from then on the cookie opens every door the token opens.
TEST_F(Serve, TheTokenAddressBecomesACookieAndTheBareAddress) {
  auto cli = client(false);
  // The httplib client does not follow redirects unless told to, so the 303 itself can be
  // examined. Only the token leaves the address: view=map stays, and when the token was the whole
  // query the question mark goes as well.
  auto handed = cli.Get("/?token=" + server_->token() + "&view=map");
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->status, 303);
  EXPECT_EQ(handed->get_header_value("Location"), "/?view=map");
  EXPECT_EQ(handed->get_header_value("Cache-Control"), "no-store");
  const std::string cookie = handed->get_header_value("Set-Cookie");
  const std::string name = "ferrolune_token_" + std::to_string(server_->port());
  // HttpOnly keeps the token from scripts, and SameSite=Strict keeps the browser from sending it
  // with requests that another site starts. Without an expiry it is a session cookie.
  EXPECT_EQ(cookie, name + "=" + server_->token() + "; HttpOnly; SameSite=Strict; Path=/");
  EXPECT_EQ(cookie.find("Expires"), std::string::npos);
  EXPECT_EQ(cookie.find("Max-Age"), std::string::npos);
  auto bare = cli.Get("/?token=" + server_->token());
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->get_header_value("Location"), "/");
  // A wrong token hands nothing over: the page is served as any other load.
  auto wrong = cli.Get("/?token=" + std::string(server_->token().size(), '0'));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 200);
  EXPECT_FALSE(wrong->has_header("Set-Cookie"));

  const std::string wrong_token(server_->token().size(), '0');
  struct Case {
    const char* name;
    std::string cookies;
    httplib::Headers extra;
    int status;
  };
  // Doubt is settled by refusing. The same cookie twice gives 401 although the first value is
  // right, and a wrong header is not rescued by a right cookie beside it. A correct cookie does
  // not lift the origin rule either, because browsers attach cookies on their own: a page on
  // another port still gets 403.
  const Case cases[] = {
      {"the cookie alone", name + "=" + server_->token(), {}, 200},
      {"among other cookies", "theme=dark; " + name + "=" + server_->token() + "; x=1", {}, 200},
      {"a wrong cookie", name + "=" + wrong_token, {}, 401},
      {"another port's cookie", "ferrolune_token_1=" + server_->token(), {}, 401},
      {"the cookie twice", name + "=" + server_->token() + "; " + name + "=" + wrong_token, {}, 401},
      {"a wrong header beside the cookie", name + "=" + server_->token(), {{"X-Ferrolune-Token", wrong_token}}, 401},
      {"the cookie from a foreign origin", name + "=" + server_->token(), {{"Origin", "http://127.0.0.1:1"}}, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The httplib client stores no cookies, so each case sends its own. The headers are copied
    // because the table is const.
    httplib::Headers headers = c.extra;
    headers.emplace("Cookie", c.cookies);
    auto res = cli.Post("/api/invoke/get_pdf_hint", headers, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
  }
  // The event stream takes the cookie too.
  RawClient events(server_->port());
  // Sent raw because the stream stays open after its head. read_reply stops at the end of the
  // head, which is enough for the status.
  ASSERT_TRUE(events.send("GET /api/events HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " + name + "=" +
                          server_->token() + "\r\n\r\n"));
  EXPECT_EQ(status_of(events.read_reply()), 200);
}

// An HTTP/1.0 client keeps its connection only when the reply says so.
TEST_F(Serve, Http10KeepAliveIsAnsweredAsSuch) {
  // Leaves out the empty line that ends a head, so that each use below can add a Connection field
  // first or end the head as it is.
  const std::string request = "POST /api/invoke/get_pdf_hint HTTP/1.0\r\nHost: " + host() +
                              "\r\nX-Ferrolune-Token: " + server_->token() + "\r\nContent-Length: 0\r\n";
  RawClient kept(server_->port());
  for (int round = 0; round < 2; ++round) {  // the same connection answers again
    SCOPED_TRACE(round);
    ASSERT_TRUE(kept.send(request + "Connection: keep-alive\r\n\r\n"));
    // Takes the body along with the head. Bytes left over from the first answer would otherwise be
    // read as the start of the second.
    const std::string answer = kept.read_reply(PDF_HINT_JSON.size());
    EXPECT_EQ(status_of(answer), 200);
    EXPECT_NE(answer.find("\r\nConnection: keep-alive\r\n"), std::string::npos) << answer;
  }

  RawClient closing(server_->port());
  // No Connection field this time. HTTP/1.0 closes by default, so the server has to say so and do
  // it; read_to_end would report closed = false if it kept the connection.
  ASSERT_TRUE(closing.send(request + "\r\n"));
  bool closed = false;
  const std::string answer = closing.read_to_end(&closed);
  EXPECT_EQ(status_of(answer), 200);
  EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
  EXPECT_TRUE(closed);
}

TEST_F(Serve, HeadsAreLimitedInLinesAndBytes) {
  const std::string start = "GET / HTTP/1.1\r\nHost: " + host() + "\r\n";
  // Each line is "X-Pad-N: ", the value and a line break, so about 11 or 12 bytes come on top of
  // value_size.
  const auto lines = [](int count, std::size_t value_size) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "X-Pad-" + std::to_string(i) + ": " + std::string(value_size, 'v') + "\r\n";
    return out;
  };
  struct Case {
    const char* name;
    std::string head;
    int status;
  };
  // The Host line counts, so 99 padding lines make exactly 100. Fifty lines of 1,400 bytes come to
  // about 70,600, over the 65,536 of 64 KiB, while fifty of 1,250 come to about 63,100 and pass.
  // The last case has no line end to count, so the byte limit has to work before a line is
  // complete.
  const Case cases[] = {
      {"100 header lines", start + lines(99, 8), 200},
      {"101 header lines", start + lines(100, 8), 431},
      {"one line of 70 KiB", start + lines(1, 70 << 10), 431},
      {"64 KiB over 50 lines", start + lines(50, 1400), 431},
      {"just under 64 KiB", start + lines(50, 1250), 200},
      {"200 KB without a line break", start + std::string(200'000, 'x'), 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server_->port());
    // The sender may be cut off mid-head: the answer is what counts.
    client.send(c.head + "\r\n");
    const std::string answer = client.read_reply();
    // An accepted case brings back the whole page, so the failure message is cut to its start.
    EXPECT_EQ(status_of(answer), c.status) << answer.substr(0, 200);
    if (c.status == 431) {
      EXPECT_TRUE(server_closed(client));
    }
  }
}

// Clients that trickle their heads, read their replies slowly, or send nothing at all hold no
// thread and no slot that the page needs: the page is answered while 200 of them are connected,
// and each is cut off once its head is late.
TEST_F(Serve, SlowAndIdleClientsDoNotHoldUpThePage) {
  server_.reset();
  ServeOptions options;
  // Short enough that the 408 answers arrive well within the 10 second read limit of RawClient.
  options.http.head_timeout = 2s;
  // Leaves room for the 200 slow clients and the requests beside them. With a lower limit slow
  // connections could be pushed out, and they would not get their 408.
  options.http.max_connections = 300;
  start(options);

  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<RawClient>(server_->port()));
    ASSERT_TRUE(slow.back()->connected());
    // The head stops in the middle of a header value, so it is unfinished but not wrong, and
    // further bytes can be added without end.
    ASSERT_TRUE(slow.back()->send("POST /api/invoke/get_pdf_hint HTTP/1.1\r\nHost: " + host() + "\r\nX-Slow: "));
  }
  std::atomic<bool> stop{false};
  // Sends a byte to each client about every 50 ms. The clients therefore never look idle for long,
  // and they can be cut off only if the time limit runs from the start of the head and not from
  // its last byte.
  std::thread trickle([&] {
    while (!stop) {
      for (auto& client : slow) client->send("x");
      std::this_thread::sleep_for(50ms);
    }
  });
  auto page = client(false).Get("/");
  auto command = invoke("get_pdf_hint");
  // The thread is stopped and joined before the first ASSERT below. An ASSERT returns from the
  // test, and destroying a thread that can still be joined ends the program.
  stop = true;
  trickle.join();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  ASSERT_TRUE(command);
  EXPECT_EQ(command->status, 200);
  for (auto& client : slow) {
    bool closed = false;
    EXPECT_EQ(status_of(client->read_to_end(&closed)), 408);
    EXPECT_TRUE(closed);
  }

  // Clients that ask for the largest file and then read nothing hold no worker either: there are
  // more of them than workers, and the page is still answered.
  const assets::Asset* largest = &assets::all().front();
  for (const assets::Asset& asset : assets::all())
    if (asset.size > largest->size) largest = &asset;
  std::vector<std::unique_ptr<RawClient>> not_reading;
  // Four more than there are workers: if each unread reply held a worker, none would be left for
  // the page below.
  for (std::size_t i = 0; i < options.http.workers + 4; ++i) {
    // A small receive buffer leaves the kernel little room on this side, so the server cannot
    // simply hand over the whole file and be done.
    not_reading.push_back(std::make_unique<RawClient>(server_->port(), 4096));
    ASSERT_TRUE(
        not_reading.back()->send("GET " + std::string(largest->path) + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
  }
  auto page_again = client(false).Get("/");
  ASSERT_TRUE(page_again);
  EXPECT_EQ(page_again->status, 200);

  // At the connection limit a new connection pushes out the one idle the longest.
  server_.reset();
  // The other options stay as they were set above. Forty silent connections go to a server that
  // holds 20, so the command can be answered only if the server makes room for it and does not
  // turn newcomers away.
  options.http.max_connections = 20;
  start(options);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<RawClient>(server_->port()));
  auto answered = invoke("get_pdf_hint");
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200);
}

TEST_F(Serve, StaticPagesCarryTheContentSecurityPolicyWithoutAToken) {
  // A program may be built without the embedded user interface. The status and headers are checked
  // in any case, the page's content only when there is something to compare it with.
  const bool has_ui = assets::find("/index.html") != nullptr;
  // The server adds frame-ancestors to the policy from the assets. Browsers honour that directive
  // only in a header, not in a meta element of the page.
  const std::string policy = std::string(assets::CONTENT_SECURITY_POLICY) + "; frame-ancestors 'none'";
  // Paths without a file extension get the page itself, so that reloading an address within the
  // application works. A wrong token in the address changes nothing here: the page is served
  // without one, and only the API asks for it.
  for (const char* path : {"/", "/?token=0123", "/index.html", "/review", "/deep/link/route"}) {
    SCOPED_TRACE(path);
    auto cli = client(false);
    auto res = cli.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), policy);
    EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY");
    // The page's address holds the token: no cache may keep it.
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    EXPECT_TRUE(res->get_header_value("Content-Type").starts_with("text/html"));
    if (has_ui) {
      EXPECT_EQ(res->body, assets::decompress(*assets::find("/index.html")));
    }
  }
  // A missing file with an extension is a plain 404. If the page came back instead, a browser
  // would try to run HTML as a script or read it as a style sheet.
  for (const char* path : {"/missing.js", "/assets/nothing.css"}) {
    SCOPED_TRACE(path);
    auto cli = client(false);
    auto res = cli.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
  }
  for (const assets::Asset& asset : assets::all()) {
    SCOPED_TRACE(std::string(asset.path));
    auto cli = client(false);
    auto res = cli.Get(std::string(asset.path).c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), asset.mime);
    EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY");
    // asset.size is the length of the decompressed file, not of the stored brotli data, so the
    // body has to arrive decoded.
    EXPECT_EQ(res->body.size(), asset.size);
  }
  // This client has the token, so the 404 is about the method and path and not a refusal of
  // access.
  auto cli = client();
  auto api = cli.Get("/api/invoke/get_pdf_hint");  // a command is never a GET, nor the page
  ASSERT_TRUE(api);
  EXPECT_EQ(api->status, 404);
}

// The embedded files are stored brotli-compressed: a browser that accepts br gets those bytes as
// they are; any other client gets them decompressed.
TEST_F(Serve, AssetsGoOutAsStoredBrotliWhenTheClientAcceptsIt) {
  const assets::Asset* asset = assets::find("/index.html");
  ASSERT_NE(asset, nullptr);
  // The stored bytes as a string, to be compared with a compressed body exactly. If the server
  // compressed anew, the result could differ even with the same content.
  const std::string stored(reinterpret_cast<const char*>(asset->brotli.data()), asset->brotli.size());
  const std::string plain = assets::decompress(*asset);
  struct Case {
    const char* accept_encoding;
    bool brotli;
  };
  // Names of codings are compared without regard to case, a weight above zero accepts, and q=0 is
  // an explicit refusal. A null pointer means that the field is not sent.
  const Case cases[] = {
      {"gzip, deflate, br", true}, {"BR;q=0.5", true}, {"br;q=0", false}, {"gzip", false}, {nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept_encoding ? c.accept_encoding : "no Accept-Encoding");
    // Raw, because an HTTP library may send its own Accept-Encoding or decode the body before the
    // test sees it.
    RawClient client(server_->port());
    std::string request = "GET /index.html HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n";
    if (c.accept_encoding) request += "Accept-Encoding: " + std::string(c.accept_encoding) + "\r\n";
    ASSERT_TRUE(client.send(request + "\r\n"));
    const std::string answer = client.read_to_end();
    const std::size_t head_end = answer.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    // Keeps the line break after the last field, so that a search for a field between two line
    // breaks also finds the last one.
    const std::string head = answer.substr(0, head_end + 2);
    EXPECT_EQ(head.find("\r\nContent-Encoding: br\r\n") != std::string::npos, c.brotli) << head;
    // Expected on the plain answers too: without it a cache could hand the brotli bytes to a
    // client that cannot read them.
    EXPECT_NE(head.find("\r\nVary: Accept-Encoding\r\n"), std::string::npos);
    EXPECT_EQ(answer.substr(head_end + 4), c.brotli ? stored : plain);
  }
}

// Reads one event stream on its own thread and collects the text it receives.
class StreamReader {
 public:
  // The constructor starts the request at once and does not wait for it. A test has to wait for
  // the first text before it relies on the stream being there.
  StreamReader(std::uint16_t port, std::string path, httplib::Headers headers = {})
      : thread_([this, port, path = std::move(path), headers = std::move(headers)] {
          httplib::Client c("127.0.0.1", port);
          // Limits how long the stream may stay silent. After 10 seconds without data the request
          // ends and finished_ is set.
          c.set_read_timeout(10s);
          // httplib calls this for each piece of data, and returning false ends the request. The
          // stop flag is therefore noticed only when something arrives, which is why tests emit
          // one more event after stop().
          auto res = c.Get(path.c_str(), headers, [&](const char* data, std::size_t n) {
            std::lock_guard lock(mutex_);
            text_.append(data, n);
            changed_.notify_all();
            return !stop_;
          });
          std::lock_guard lock(mutex_);
          status_ = res ? res->status : -1;
          finished_ = true;
          changed_.notify_all();
        }) {}
  ~StreamReader() {
    // The thread uses the members, so it has to end before they are destroyed. On a silent stream
    // the join can last until the read timeout, unless another event comes in.
    stop();
    thread_.join();
  }

  // Waits until the received text contains `needle`; false after the deadline.
  bool wait_for(std::string_view needle, std::chrono::milliseconds deadline = 10s) {
    // Also wakes when the request has ended, so a refused or broken stream does not use up the
    // whole deadline. The text is searched again afterwards, because ending does not mean that the
    // needle was found.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return text_.find(needle) != std::string::npos || finished_; }) &&
           text_.find(needle) != std::string::npos;
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }

 private:
  // Guards text_, stop_ and finished_, which the reading thread and the test both use.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool stop_ = false;
  bool finished_ = false;
  int status_ = 0;
  // Must stay the last member. Members are set up in the order of their declaration, and the
  // thread uses the mutex, the condition and the text as soon as it starts.
  std::thread thread_;
};

TEST_F(Serve, EventsArriveInOrderOnEveryStream) {
  StreamReader by_header(server_->port(), "/api/events", {{"X-Ferrolune-Token", server_->token()}});
  StreamReader by_query(server_->port(), "/api/events?token=" + server_->token());
  // The stream opens with this comment line, in the colon form that event streams allow. Waiting
  // for it on both readers makes sure they are subscribed before the first event goes out.
  ASSERT_TRUE(by_header.wait_for(": connected"));
  ASSERT_TRUE(by_query.wait_for(": connected"));

  // Written by the worker alone and read after the join, so it needs no lock.
  std::string expected;
  std::thread worker([&] {  // events come from worker threads in the real program
    for (int i = 0; i < 200; ++i) {
      const std::string payload = R"({"files_scanned":)" + std::to_string(i) + "}";
      EXPECT_TRUE(server_->events().emit("scan://progress", payload));
      expected += "event: scan://progress\ndata: " + payload + "\n\n";
    }
    EXPECT_TRUE(server_->events().emit("scan://done", "null"));
    expected += "event: scan://done\ndata: null\n\n";
  });
  worker.join();
  for (StreamReader* reader : {&by_header, &by_query}) {
    ASSERT_TRUE(reader->wait_for("event: scan://done"));
    const std::string text = reader->text();
    // Cuts off the comment before the first event and compares everything after it. A lost,
    // doubled or swapped event on either stream shows up as a difference.
    EXPECT_EQ(text.substr(text.find("event: ")), expected);
    reader->stop();
  }
  server_->events().emit("test://bye", "null");  // lets the readers see their stop flag now
}

TEST_F(Serve, DisconnectedStreamsAreDropped) {
  {
    StreamReader reader(server_->port(), "/api/events?token=" + server_->token());
    ASSERT_TRUE(reader.wait_for(": connected"));
    // The greeting has arrived, so the subscription exists by now and can be counted.
    EXPECT_EQ(server_->events().stream_count(), 1u);
    reader.stop();
    EXPECT_TRUE(server_->events().emit("scan://done", "null"));  // the reader sees it and leaves
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The first write after the reader has gone may still succeed, because the kernel accepts it
  // before the peer answers with a reset. The loop therefore goes on emitting until the server
  // notices, for 10 seconds at most. emit returns true with or without a listener.
  while (server_->events().stream_count() != 0 && std::chrono::steady_clock::now() < deadline) {
    EXPECT_TRUE(server_->events().emit("scan://progress", "{}"));  // writes to a closed socket fail
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(server_->events().stream_count(), 0u);
}

TEST_F(Serve, ManyClientsAtOnceGetTheirOwnAnswers) {
  constexpr int CLIENTS = 20;
  constexpr int CALLS = 25;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < CLIENTS; ++t) {
    threads.emplace_back([&, t] {
      // One client per thread, used for all of its calls, so successive answers have to match
      // their requests.
      auto cli = client();
      for (int i = 0; i < CALLS; ++i) {
        // Every third call is an unknown command, shifted by the thread number: thread 0 sends one
        // at i = 0, 3, 6, thread 1 at i = 2, 5, 8. At any moment good and failing requests are
        // mixed. The name holds both numbers, so an answer meant for another call does not match.
        const bool known = (i + t) % 3 != 0;
        const std::string command = known ? "get_pdf_hint" : "unknown_" + std::to_string(t) + "_" + std::to_string(i);
        auto res = cli.Post(("/api/invoke/" + command).c_str(), "{}", "application/json");
        if (!res) {
          // An ASSERT would leave only this lambda and not the test. The failure is recorded, and
          // the missing count shows in the total of 20 × 25 = 500.
          ADD_FAILURE() << "request failed: " << httplib::to_string(res.error());
          continue;
        }
        if (known ? res->status == 200 && res->body == PDF_HINT_JSON
                  : res->status == 404 && res->body.find(command) != std::string::npos)
          ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), CLIENTS * CALLS);
}

TEST_F(Serve, TheListeningPortIsNotShared) {
  // With SO_REUSEPORT on the server's socket, any process of the same user could bind beside it
  // and take a share of its connections.
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  // Linux lets two sockets share a port this way only when both have set the option. This socket
  // does its part, so the bind can fail only because the server did not.
  ASSERT_EQ(::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one), 0);
  // Does not help against a socket that is listening, but it rules out that the refusal comes from
  // old connections in TIME_WAIT.
  ASSERT_EQ(::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server_->port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Has to be EADDRINUSE: a bind that failed for another reason would prove nothing about the
  // port.
  EXPECT_EQ(errno, EADDRINUSE);
  ::close(other);
}

// A program started while the server runs (an opener, say) inherits none of its descriptors: not
// the listening socket, not a client's connection, not the event loop's.
TEST_F(Serve, ChildProgramsInheritNoServerDescriptor) {
  RawClient waiting(server_->port());
  ASSERT_TRUE(waiting.send("GET / HTTP/1.1\r\n"));  // a head in progress, held by the event loop
  RawClient kept(server_->port());
  ASSERT_TRUE(kept.send("GET / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
  ASSERT_EQ(status_of(kept.read_reply()), 200);  // a kept-alive connection back in the loop
  StreamReader stream(server_->port(), "/api/events?token=" + server_->token());  // held by a worker
  ASSERT_TRUE(stream.wait_for(": connected"));

  int out[2];
  // The test's own pipe ends must not reach the child either. The copy made on standard output by
  // the dup2 action does not carry the close-on-exec flag, so that one stays open.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The long listing shows where each descriptor points: sockets appear as "socket:[number]", and
  // epoll or event descriptors as "anon_inode:" with their kind.
  char* argv[] = {const_cast<char*>("ls"), const_cast<char*>("-l"), const_cast<char*>("/proc/self/fd"), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawnp(&pid, "ls", &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string listing;
  char buffer[4096];
  // Reads until the pipe ends. That happens only because the parent has closed its own copy of the
  // write end; otherwise the loop would wait for itself.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) listing.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  // Proves that the listing worked. An empty one would pass both checks below without saying
  // anything.
  EXPECT_NE(listing.find("/proc/"), std::string::npos) << listing;  // ls's own view of its folder
  EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("anon_inode:"), std::string::npos) << listing;
  stream.stop();
  server_->events().emit("test://bye", "null");
}

// The real program: `ferrolune serve` prints the address first, answers on it, and ends cleanly
// on SIGINT and SIGTERM.
struct ServeProcess {
  // Stays -1 when the program could not be started.
  pid_t pid = -1;
  // Without its line break, and empty when the program ended without printing anything.
  std::string first_line;
};

// Starts the program with its standard output on a pipe and returns once the first line is
// complete or the program has closed its output. The process goes on running, so the caller has to
// end it and collect it with wait_exit.
ServeProcess spawn_serve(std::vector<std::string> extra) {
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> words = {FERROLUNE_BINARY, "serve"};
  words.insert(words.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `words`, so that vector must not change after this loop
  // and has to live until the spawn is done.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  ServeProcess p;
  if (::posix_spawn(&p.pid, FERROLUNE_BINARY, &actions, nullptr, argv.data(), environ) != 0) p.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // Read one character at a time, so that nothing after the line break is taken. When the program
  // ends without printing, its end of the pipe closes and the loop stops with what it has.
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') p.first_line.push_back(c);
  ::close(out[0]);
  return p;
}

// The exit status of `pid`, or -1 when it has not ended within 10 seconds.
int wait_exit(pid_t pid) {
  if (!ferrolune_test::wait_until_ended(pid, 10s)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The process has been killed and collected at this point, so a server that hangs is not left
    // running behind the tests.
    return -1;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A death by signal gives 128 plus its number, as shells report it: 143 for SIGTERM. The
  // expected 0 can therefore come only from a regular exit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ServeProcess, PrintsTheAddressFirstAndStopsOnSignals) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
    // Port 0 lets the system choose a free one, so the test cannot collide with another server.
    // The real number has to be taken from the printed address.
    ServeProcess p = spawn_serve({"--port", "0"});
    ASSERT_GT(p.pid, 0);
    std::smatch m;
    // The groups hold the port and the token. They point into p.first_line, which has to stay
    // unchanged while m is used.
    ASSERT_TRUE(std::regex_match(p.first_line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))")))
        << p.first_line;
    httplib::Client c("127.0.0.1", std::stoi(m[1]));
    auto res = c.Post("/api/invoke/get_pdf_hint", {{std::string(TOKEN_HEADER), m[2]}}, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, PDF_HINT_JSON);
    ::kill(p.pid, signal);
    EXPECT_EQ(wait_exit(p.pid), 0);
  }
}

TEST(ServeProcess, BadUsageExitsWith2) {
  // The first line is expected to be empty because nothing may go to standard output on a usage
  // error: a script that reads the address from there must not get a message instead.
  ServeProcess p = spawn_serve({"--port", "http"});
  ASSERT_GT(p.pid, 0);
  EXPECT_EQ(p.first_line, "");
  EXPECT_EQ(wait_exit(p.pid), 2);
}

TEST(ServePort, ParsesThePortOption) {
  struct Case {
    const char* name;
    std::vector<std::string_view> args;
    // Without a value, the case expects a refusal and `error` holds the exact message.
    std::optional<std::uint16_t> port;
    const char* error;
  };
  // 65535 is the largest 16-bit port and 65536 the first one refused. The case 80x shows that the
  // whole text has to be a number. `--port=` has a value, though an empty one, while a lone
  // `--port` has none, and the messages differ accordingly.
  const Case cases[] = {
      {"no option", {}, 0, nullptr},
      {"separate value", {"--port", "8123"}, 8123, nullptr},
      {"joined value", {"--port=0"}, 0, nullptr},
      {"largest", {"--port", "65535"}, 65535, nullptr},
      {"too large", {"--port", "65536"}, std::nullopt, "invalid port: 65536"},
      {"negative", {"--port", "-1"}, std::nullopt, "invalid port: -1"},
      {"not a number", {"--port=80x"}, std::nullopt, "invalid port: 80x"},
      {"empty", {"--port="}, std::nullopt, "invalid port: "},
      {"missing value", {"--port"}, std::nullopt, "--port needs a value"},
      {"unknown option", {"--host", "0.0.0.0"}, std::nullopt, "unknown option: --host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_serve_args(c.args);
    if (c.port) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(parsed->port, *c.port);
      EXPECT_FALSE(parsed->folder);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

// `serve FOLDER`: the folder made absolute and tidied, or why it cannot be scanned.
TEST(ServeArgs, AFolderOperandIsCheckedAndMadeAbsolute) {
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
  // characters.
  char made[] = "/tmp/fl-serve-args-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const std::string top = made;
  // Removes the folder when the test ends, also when an ASSERT returns early.
  struct Removal {
    std::string path;
    ~Removal() { std::filesystem::remove_all(path); }
  } removal{top};
  // The blank in the name shows that the operand is taken whole.
  const std::string folder = top + "/a b";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string file = top + "/file";
  // The temporary stream creates the file and closes it at the end of the statement, so an empty
  // file is ready for the cases.
  ASSERT_TRUE(std::ofstream(file).good());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> folder;
    std::string error;
  };
  // The path has to come back tidied: with "/./" at its end it still equals `folder`. A folder may
  // follow the options, but a second one is refused and named in the message.
  const std::vector<Case> cases = {
      {"absolute", {folder}, folder, ""},
      {"trailing slash and dot", {folder + "/./"}, folder, ""},
      {"with --port", {"--port", "0", folder}, folder, ""},
      {"missing", {top + "/none"}, std::nullopt, "no such folder: " + top + "/none"},
      {"a file", {file}, std::nullopt, "not a folder: " + file},
      {"two folders", {folder, top}, std::nullopt, "unexpected argument: " + top},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The views point into the strings of the case, which outlive the call.
    const std::vector<std::string_view> args(c.args.begin(), c.args.end());
    const auto parsed = parse_serve_args(args);
    if (c.folder) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(parsed->folder, c.folder);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
  // A relative operand is taken from the working folder.
  const std::string before = std::filesystem::current_path();
  // The working folder belongs to the whole process. It is put back before the first ASSERT on the
  // result, so a failure here does not move the tests that follow.
  std::filesystem::current_path(top);
  const auto relative = parse_serve_args(std::vector<std::string_view>{"a b"});
  std::filesystem::current_path(before);
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(relative->folder, folder);
}

TEST(HttpHead, AHeadFedAByteAtATimeEndsAtItsEmptyLine) {
  // Holds several things the parser has to put up with: an empty line before the request, a line
  // that ends in a bare line feed, and a Connection value in mixed case.
  const std::string text = "\r\nGET /a%20b/c?token=ff%41&x HTTP/1.0\r\nHost: h\nConnection: Keep-Alive\r\n\r\nBODY";
  http::HeadScanner scanner;
  std::string buffer;
  http::HeadScanner::State state = http::HeadScanner::State::Incomplete;
  // The buffer grows by one byte while the scanner keeps its place between the calls. The loop has
  // to stop exactly at the line feed of the empty line, so the four letters of BODY are not taken
  // in and the sizes below differ by 4.
  for (const char c : text) {
    buffer.push_back(c);
    state = scanner.feed(buffer, {});
    if (state != http::HeadScanner::State::Incomplete) break;
  }
  ASSERT_EQ(state, http::HeadScanner::State::Complete);
  EXPECT_EQ(buffer.size(), text.size() - 4);
  EXPECT_EQ(scanner.length(), buffer.size());

  const auto head = http::parse_head(buffer);
  ASSERT_TRUE(head) << head.error().text;
  EXPECT_EQ(head->method, "GET");
  // The path arrives decoded, with %20 as a blank. In the query %41 becomes A, a name without an
  // equals sign has an empty value, and an absent name gives no value at all.
  EXPECT_EQ(head->path, "/a b/c");
  EXPECT_EQ(http::query_value(head->query, "token"), "ffA");
  EXPECT_EQ(http::query_value(head->query, "x"), "");
  EXPECT_EQ(http::query_value(head->query, "y"), std::nullopt);
  EXPECT_EQ(head->minor_version, 0);
  EXPECT_TRUE(head->keep_alive);  // HTTP/1.0 keeps the connection only when asked
  EXPECT_EQ(head->body, http::BodyFraming::None);
  EXPECT_EQ(*http::find_header(*head, "host"), "h");

  struct Case {
    const char* head;
    int status;  // 0: accepted
  };
  // The refused heads are ones that two programs might read differently: a stray carriage return
  // in a value, a blank in a field name, a sign before a length. The long Content-Length is above
  // 2^64 and must not wrap around to a small number. HTTP/1.0 has no chunked bodies, hence 400,
  // while chunked applied twice is a coding the server does not offer, hence 501.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", 0},
      {"GET /%zz HTTP/1.1\r\n\r\n", 400},
      {"GET /%00 HTTP/1.1\r\n\r\n", 400},
      {"GET  / HTTP/1.1\r\n\r\n", 400},
      {"GET http://evil/ HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX-A: a\rb\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX A: b\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 400},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    const auto parsed = http::parse_head(c.head);
    EXPECT_EQ(parsed ? 0 : parsed.error().status, c.status);
  }
  // The opposite default of HTTP/1.1: the connection is kept unless the request says close.
  EXPECT_FALSE(http::parse_head(cases[0].head)->keep_alive);
}

TEST(DispatchLane, RunsJobsOneAtATimeOnItsOwnThread) {
  DispatchLane lane;
  // The test's own thread is not the lane's, so there is no current lane here.
  EXPECT_EQ(DispatchLane::current(), nullptr);
  std::atomic<bool> busy{false};
  std::atomic<int> overlaps{0};
  int counter = 0;  // deliberately unsynchronised: only the lane touches it
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        lane.run([&] {
          // exchange returns the previous value: true would mean that another job was between this
          // line and the reset below.
          if (busy.exchange(true)) ++overlaps;
          EXPECT_EQ(DispatchLane::current(), &lane);
          ++counter;
          busy = false;
        });
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  // 8 threads with 200 jobs each. A lost job or two jobs at once could both make the count fall
  // short.
  EXPECT_EQ(counter, 1600);

  // A job that hands work to the lane runs it inline instead of waiting for itself.
  bool inner = false;
  // If the inner call were queued, it would wait for the outer job, which itself waits for the
  // inner one, and neither would end.
  lane.run([&] { lane.run([&] { inner = true; }); });
  EXPECT_TRUE(inner);
  // The exception crosses from the lane's thread to the caller of run, and it must not end the
  // lane.
  EXPECT_THROW(lane.run([] { throw std::runtime_error("boom"); }), std::runtime_error);
  lane.run([] {});  // still alive after a job threw
}

TEST(DispatchLane, TimedRunGivesUpWaitingButTheJobStillRuns) {
  DispatchLane lane;
  std::atomic<bool> release{false};
  std::atomic<bool> ran{false};
  std::atomic<bool> blocking{false};
  // Occupies the lane until `release` is set, so that the timed job has to queue behind it.
  std::thread blocker([&] {
    lane.run([&] {
      blocking = true;
      blocking.notify_one();
      release.wait(false);
    });
  });
  // Waits until the blocking job is really running. Otherwise the timed job could get in first and
  // finish within its 30 ms.
  blocking.wait(false);
  // False means that the caller stopped waiting, not that the job was withdrawn. It still runs
  // later, so what it refers to has to stay alive, as `ran` does here.
  EXPECT_FALSE(lane.run_for([&] { ran = true; }, 30ms));
  release = true;
  release.notify_one();
  blocker.join();
  // An empty job serves as a marker: it is queued after the timed one, so once it has run the
  // earlier one is done and `ran` can be checked.
  lane.run([] {});
  EXPECT_TRUE(ran);
  EXPECT_TRUE(lane.run_for([] {}, 10s));
}

TEST(EventHub, SlowStreamIsClosedInsteadOfGrowing) {
  EventHub hub(EventHubLimits{.max_streams = 2, .max_queued_bytes = 1000});
  auto slow = hub.subscribe();
  auto fast = hub.subscribe();
  ASSERT_TRUE(slow && fast);

  std::string chunk;
  for (int i = 0; i < 100; ++i) {
    // Each message is 71 bytes with its event and data lines. Fourteen come to 994, so a stream
    // that reads nothing passes 1,000 at the fifteenth of the hundred, while one that reads after
    // each event holds a single message.
    ASSERT_TRUE(hub.emit("scan://progress", std::string(40, 'x')));
    ASSERT_EQ(fast->next(chunk, 0ms), EventStream::Wait::Data);
  }
  // The closed stream gives back nothing of what it had queued. `chunk` still held the last
  // message of the other stream, so next has to clear it as well.
  EXPECT_EQ(slow->next(chunk, 0ms), EventStream::Wait::Closed);
  EXPECT_TRUE(chunk.empty());
  EXPECT_EQ(fast->next(chunk, 0ms), EventStream::Wait::Timeout);

  // Destroying a stream unsubscribes it. After close() the hub takes no more events or
  // subscribers, and says so with false and a null pointer instead of an error.
  slow.reset();
  EXPECT_EQ(hub.stream_count(), 1u);
  hub.close();
  EXPECT_EQ(fast->next(chunk, 1s), EventStream::Wait::Closed);
  EXPECT_FALSE(hub.emit("scan://done", "null"));
  EXPECT_EQ(hub.subscribe(), nullptr);
}

TEST(EventHub, AnEventAboveTheLimitDropsOnlyStreamsThatAreBehind) {
  EventHub hub(EventHubLimits{.max_streams = 3, .max_queued_bytes = 1000});
  auto behind = hub.subscribe();
  auto first = hub.subscribe();
  auto second = hub.subscribe();
  ASSERT_TRUE(behind && first && second);
  std::string chunk;
  // A message of 631 bytes, within the limit. Two streams read it at once, and the third keeps it
  // in its queue.
  ASSERT_TRUE(hub.emit("scan://progress", std::string(600, 'x')));
  ASSERT_EQ(first->next(chunk, 0ms), EventStream::Wait::Data);
  ASSERT_EQ(second->next(chunk, 0ms), EventStream::Wait::Data);

  const std::string large(5000, 'y');  // above the limit for every stream
  ASSERT_TRUE(hub.emit("scan://error", large));
  ASSERT_TRUE(hub.emit("scan://done", "null"));
  // A stream with an empty queue takes the event even though it alone is over the limit, and the
  // small one after it does not count as falling behind. Otherwise a large error report could
  // reach nobody. Both messages come out of one call, in the order they were emitted.
  for (auto* stream : {&first, &second}) {
    ASSERT_EQ((*stream)->next(chunk, 0ms), EventStream::Wait::Data);
    EXPECT_EQ(chunk, sse_message("scan://error", large) + sse_message("scan://done", "null"));
  }
  // Had 631 bytes waiting when the large event came, so it was behind and is closed.
  EXPECT_EQ(behind->next(chunk, 0ms), EventStream::Wait::Closed);
}

TEST(EventHub, ANewStreamBeyondTheLimitEndsTheOldest) {
  EventHub hub(EventHubLimits{.max_streams = 2, .max_queued_bytes = 1000});
  auto oldest = hub.subscribe();
  auto middle = hub.subscribe();
  // The third subscription succeeds and costs the first one its place. A page that is reloaded can
  // thus get its stream while older ones have not yet been noticed as gone.
  auto newest = hub.subscribe();
  ASSERT_TRUE(oldest && middle && newest);
  EXPECT_EQ(hub.stream_count(), 2u);
  ASSERT_TRUE(hub.emit("scan://done", "null"));
  std::string chunk;
  EXPECT_EQ(oldest->next(chunk, 0ms), EventStream::Wait::Closed);
  EXPECT_EQ(middle->next(chunk, 0ms), EventStream::Wait::Data);
  EXPECT_EQ(newest->next(chunk, 0ms), EventStream::Wait::Data);
  oldest.reset();  // its late unsubscribe must not remove anyone else
  EXPECT_EQ(hub.stream_count(), 2u);
}

TEST(EventHub, MultiLinePayloadsBecomeSeveralDataLines) {
  EXPECT_EQ(sse_message("scan://done", "null"), "event: scan://done\ndata: null\n\n");
  // A line break inside a data field would end the field, so the payload is split at each kind of
  // break: a line feed, the pair, and a lone carriage return. The pair counts once and leaves no
  // empty line between b and c.
  EXPECT_EQ(sse_message("e", "a\nb\r\nc\rd"), "event: e\ndata: a\ndata: b\ndata: c\ndata: d\n\n");
  // An empty payload still gets its data line, because a browser drops an event that has none.
  EXPECT_EQ(sse_message("e", ""), "event: e\ndata: \n\n");
}

}  // namespace
}  // namespace ferrolune_app::serve
