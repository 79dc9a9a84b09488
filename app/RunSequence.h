// The program's entry point: the switch, the run sequence and the exit code.
#pragma once

int RunMain(int argc, char** argv);
