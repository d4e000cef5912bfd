// SPDX-License-Identifier: Apache-2.0
#include "command.h"

// Hands the arguments to toolMain, whose result becomes the exit status.
int main(int argc, char** argv) { return dovedadi::cli::toolMain(argc, argv); }
