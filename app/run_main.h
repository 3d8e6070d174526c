#pragma once

// One run of the program on its command line; the result is the exit code.
// Every failure ends the process through fatal() with one line on standard
// output; exceptions other than those are left to the caller.
int run_main(int argc, char** argv);
