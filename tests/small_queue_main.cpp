// brantel with a 64 KiB output queue, so that tests can overflow it with
// little traffic. Otherwise the very same program.
#include "client/output.h"
#include "client/startup.h"

int main(int argc, char **argv) {
  g_output_queue_limit = 64 << 10;
  client_main(argc, argv);
}
