/*
 * Hands the arguments after the program name to korvane-reg's Run.
 */
#include <iostream>

#include "tools/korvane-reg/reg_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return korvane::reg_tool::Run(args, std::cout, std::cerr);
}
