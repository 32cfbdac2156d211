/*
 * Runs a throwaway PostgreSQL server in a temporary folder, for tests that need a real one. The
 * constructor settles folder, binaries and port; start() then creates the cluster, writes its
 * configuration, launches it through restart() and adds the `fleet` database. Steps that can fail
 * return a message, or nullopt when all went well. running_ is set by a successful launch and
 * cleared by a successful stop, and tells the destructor whether a server is left to stop.
 */
#include "postgres_server.hpp"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fl_catalog_test {
namespace {

// Debian installs each major version under /usr/lib/postgresql/N/bin; 15 is bookworm's.
std::string server_bin() {
  // The first version with an executable initdb wins; an empty result makes start() return its
  // message about installing.
  for (const char* version : {"15", "16", "17"}) {
    const std::string bin = std::string("/usr/lib/postgresql/") + version + "/bin";
    if (::access((bin + "/initdb").c_str(), X_OK) == 0) return bin;
  }
  return {};
}

int free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which lets the kernel pick a free one at bind; getsockname then reads the
  // choice back into the same struct.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

}  // namespace

PostgresServer::PostgresServer() : dir_("ferrolune-pg"), bin_(server_bin()), port_(free_port()) {}

PostgresServer::~PostgresServer() {
  // The destructor's body runs before dir_ is destroyed, so the server is told to stop while its
  // folder still exists.
  if (running_) stop_now();
}

std::string PostgresServer::as_server_user(const std::string& command) const {
  // PostgreSQL refuses to run as root, so under root its commands are run as nobody. The command
  // is put between single quotes and must contain none itself.
  if (::geteuid() != 0) return command;
  return "setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env sh -c '" + command + "'";
}

std::optional<std::string> PostgresServer::start() {
  if (bin_.empty()) {
    return "PostgreSQL is not installed (Debian's postgresql package, with initdb and pg_ctl in "
           "/usr/lib/postgresql/15/bin): install it (scripts/setup.sh does) to run these tests";
  }
  const std::string& d = dir_.path();
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) return "no user 'nobody' to run the server as";
    // Has to come before initdb, which creates the data folder inside this one as nobody.
    if (::chown(d.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return "cannot give the server folder to nobody";
  }
  const std::string init = as_server_user(bin_ + "/initdb -D " + d + "/data -U postgres -A trust --no-sync -E UTF8 >" +
                                          d + "/initdb.log 2>&1");
  if (std::system(init.c_str()) != 0) return "initdb failed; see " + d + "/initdb.log";
  ::mkdir((d + "/socket").c_str(), 0700);
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::chown((d + "/socket").c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
      return "cannot give the socket folder to nobody";
  }
  {
    // Appending works because the last value of a setting wins in postgresql.conf. The block
    // closes both files, so their text is on disk before restart() makes the server read them.
    std::ofstream conf(d + "/data/postgresql.conf", std::ios::app);
    // Without fsync, writes are much faster, and data that lives for one test need not survive a
    // crash of the machine.
    conf << "listen_addresses = '127.0.0.1'\nport = " << port_ << "\nunix_socket_directories = '" << d
         << "/socket'\nfsync = off\nsynchronous_commit = off\nfull_page_writes = off\nmax_connections = 40\n";
    // Over TCP a password is asked for and checked; over the private socket, trust.
    std::ofstream hba(d + "/data/pg_hba.conf");
    hba << "local all all trust\nhost all all 127.0.0.1/32 scram-sha-256\n";
  }
  if (auto started = restart()) return started;
  // Connects to `postgres`, which initdb always creates, since `fleet` does not exist yet.
  return exec("postgres", "CREATE DATABASE fleet");
}

std::optional<std::string> PostgresServer::restart() {
  const std::string& d = dir_.path();
  const std::string start =
      as_server_user(bin_ + "/pg_ctl -D " + d + "/data -l " + d + "/server.log -w -t 30 start >/dev/null 2>&1");
  // With -w, pg_ctl returns only once the server accepts connections, or fails after 30 seconds,
  // so callers can connect at once.
  if (std::system(start.c_str()) != 0) return "pg_ctl start failed; see " + d + "/server.log";
  running_ = true;
  return std::nullopt;
}

void PostgresServer::stop_now() {
  // A server that will not stop is left to the folder's removal; nothing more can be done here.
  if (std::system(
          as_server_user(bin_ + "/pg_ctl -D " + dir_.path() + "/data -m immediate -w stop >/dev/null 2>&1").c_str()) ==
      0) {
    // After a failed stop the flag stays set, and the destructor tries once more.
    running_ = false;
  }
}

std::optional<std::string> PostgresServer::exec(const std::string& database, const std::string& sql) const {
  PGconn* conn = PQconnectdb(url(database).c_str());
  std::optional<std::string> problem;
  if (PQstatus(conn) != CONNECTION_OK) {
    problem = PQerrorMessage(conn);
  } else {
    PGresult* r = PQexec(conn, sql.c_str());
    // The message is copied into the string here because PQfinish frees libpq's own text. Several
    // statements in one call run as one transaction unless they say otherwise, so an error undoes
    // them all.
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) problem = PQerrorMessage(conn);
    PQclear(r);
  }
  PQfinish(conn);
  return problem;
}

std::string PostgresServer::url(const std::string& database, const std::string& user) const {
  // A host that starts with a slash is a socket folder to libpq; the port is still needed, as it
  // is part of the socket's file name.
  return "postgresql:///" + database + "?host=" + dir_.path() + "/socket&port=" + std::to_string(port_) +
         "&user=" + user;
}

std::string PostgresServer::tcp_url(const std::string& database, const std::string& user,
                                    const std::string& password) const {
  // The password goes into the URL as it is, so it must not hold characters with a meaning there,
  // such as @, / or %.
  return "postgresql://" + user + ":" + password + "@127.0.0.1:" + std::to_string(port_) + "/" + database +
         "?sslmode=disable";
}

}  // namespace fl_catalog_test
