// make_fixture_project <dir> [--design-files]: writes the fixture project
// (fixture_designs.h) into <dir>.
#include <fmt/format.h>

#include <string>

#include "fixture_designs.h"

int main(int argc, char** argv)
{
  if (argc < 2 || argc > 3 || (argc == 3 && std::string(argv[2]) != "--design-files")) {
    fmt::print(stderr, "usage: make_fixture_project <dir> [--design-files]\n");
    return 2;
  }
  // The check above lets a third argument through only when it is --design-files, so argc == 3 is
  // the flag itself. Bad usage exits with 2, a failed write with 1.
  if (std::string e = fixture_write_project(argv[1], argc == 3); !e.empty()) {
    fmt::print(stderr, "make_fixture_project: {}\n", e);
    return 1;
  }
  return 0;
}
