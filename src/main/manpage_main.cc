// Writes orvane-digikey(1) to the file named by its argument; the build runs it.
#include <fstream>
#include <iostream>

#include "install/manpage.h"
#include "main/command_tree.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: orvane-manpage OUTPUT\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  auto tree = build_command_tree();
  out << manual_page(tree_view(*tree));
  out.close();
  if (!out) {
    std::cerr << "orvane-manpage: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
