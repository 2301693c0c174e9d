// The generated-code and program-library writer as a tool: gntwrite DESCRIPTION OUTPUT. An output
// named *.lbr is a library written from a library description.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "gntwriter.h"
#include "lbrwriter.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gntwrite DESCRIPTION OUTPUT\n");
    return 2;
  }
  std::vector<uint8_t> bytes;
  std::string error;
  const std::string output = argv[2];
  const bool library = output.size() > 4 && output.compare(output.size() - 4, 4, ".lbr") == 0;
  if (!(library ? lbrw::write_from_file(argv[1], &bytes, &error)
                : gntw::write_from_file(argv[1], &bytes, &error))) {
    std::fprintf(stderr, "gntwrite: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "gntwrite: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
