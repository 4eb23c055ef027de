/*
 * Hands the arguments to run_main and exits with its status.
 */
#include "main/dispatch.h"

int main(int argc, char** argv) { return run_main(argc, argv); }
