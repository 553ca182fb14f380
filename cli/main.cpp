// veilbox-cli: lock and unlock files from a terminal and from scripts.
#include "Cli.h"
#include "platform/Process.h"

int main(int argc, char** argv)
{
    platform::HardenProcess();
    return cli::Main(argc, argv);
}
