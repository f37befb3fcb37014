#include "quarn_zeph/entry.hpp"

int main(int argc, char** argv) { return quarn_zeph::main::main(argc, argv); }
