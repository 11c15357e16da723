// SPDX-License-Identifier: MIT
#include "QtTestMain.h"

// Passes the command line to runAllTests and returns its result as the exit status.
int main(int argc, char** argv)
{
    return tarnwick::test::runAllTests(argc, argv);
}
