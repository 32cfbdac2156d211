// A real PostgreSQL server for tests, from Debian's postgresql package: initdb and pg_ctl in a
// temporary folder, run as an unprivileged user (nobody, through setpriv, when the tests run as
// root), listening on a Unix socket in that folder and on a free loopback port, stopped and removed
// when the object goes away. When the package is missing, start() fails saying so: these tests
// never skip quietly.
//
//   PostgresServer server;
//   if (auto problem = server.start()) FAIL() << *problem;
//   std::string url = server.url("fleet");      // "postgresql:///fleet?host=/tmp/…/socket&port=…&user=postgres"
#pragma once

#include <optional>
#include <string>

#include "support/fixture_tree.hpp"

namespace fl_catalog_test {

class PostgresServer {
 public:
  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Starts the server and creates the database "fleet"; a message when that failed.
  [[nodiscard]] std::optional<std::string> start();
  // Stops it at once ("immediate": connections are cut, as when a server goes away), or restarts it.
  void stop_now();
  [[nodiscard]] std::optional<std::string> restart();
  // Runs SQL as the superuser over the socket; a message when it failed.
  [[nodiscard]] std::optional<std::string> exec(const std::string& database, const std::string& sql) const;

  // A connection string for `database` as `user` over the socket.
  [[nodiscard]] std::string url(const std::string& database, const std::string& user = "postgres") const;
  // A connection string over TCP with a password, which the server checks (scram-sha-256).
  [[nodiscard]] std::string tcp_url(const std::string& database, const std::string& user,
                                    const std::string& password) const;
  [[nodiscard]] int port() const { return port_; }

 private:
  [[nodiscard]] std::string as_server_user(const std::string& command) const;
  ferrolune_test::TempDir dir_;
  std::string bin_;
  int port_ = 0;
  bool running_ = false;
};

}  // namespace fl_catalog_test
