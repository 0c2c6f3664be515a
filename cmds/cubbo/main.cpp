// cubbo: the command-line tool for Cubbo assets and their working copies.

#include "cmds/cubbo/application.h"

int main(int argc, char** argv) {
    return cubbo_cli::RunTool(argc, argv);
}
