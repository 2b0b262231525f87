#include "cli/cli.h"

int main(int argc, char** argv) { return redisc::run_cli(argc, argv); }
