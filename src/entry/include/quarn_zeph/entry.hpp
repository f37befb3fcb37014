#pragma once

namespace quarn_zeph::main {

// The process entry: the fixed start-up order, the windowless run and the
// ordered end. Returns the process exit status.
int main(int argc, char** argv);

}  // namespace quarn_zeph::main
