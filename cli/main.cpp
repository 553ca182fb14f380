// veilbox-cli: lock and unlock files from a terminal and from scripts.
#include "Cli.h"

int main(int argc, char** argv) { return cli::Main(argc, argv); }
