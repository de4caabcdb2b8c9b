// The main of every test program that has none of its own (in place of
// gtest_main). Kept apart from TestMain.cpp so that a program with its own
// main links RunTests without this one.
#include "TestMain.h"

int main(int argc, char** argv) { return RunTests(argc, argv); }
