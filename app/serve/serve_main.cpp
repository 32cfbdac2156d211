// Serve mode's own executable; `ferrolune serve …` hands over to it with exec (see launch.hpp).
#include <string_view>
#include <vector>

#include "serve/serve_server.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  return ferrolune_app::serve::run_serve(args);
}
