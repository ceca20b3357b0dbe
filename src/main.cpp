/*
 * Entry point: hands the arguments to run_cli and returns its exit status.
 */
#include "run_cli.hpp"

int main(int argc, char** argv) { return vyr::run_cli(argc, argv); }
