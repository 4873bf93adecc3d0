/*
 * Runs host_main under the name zorvant_fit; its result becomes the exit status.
 */
#include "host_shell.h"

int main(int argc, char** argv) { return zorvant::host::host_main("zorvant_fit", argc, argv); }
