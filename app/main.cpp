#include <cstdio>

int main() {
  std::puts("ferrolune");
  return 0;
}
