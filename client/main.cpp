/*
 * Hands the program's arguments to client_main and does nothing else.
 */
#include "client/startup.h"

int main(int argc, char **argv) { client_main(argc, argv); }
