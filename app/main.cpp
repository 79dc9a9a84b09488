// quillet: the database updater and maintenance utility of Corvane Tessaly.
#include "app/RunSequence.h"

int main(int argc, char** argv) { return RunMain(argc, argv); }
