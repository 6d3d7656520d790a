#include "server/consoles/console_fault.h"

#include "server/sys/server_log.h"

void console_fault_say(int number, Repeated *r, const std::string &text, const char *retry) {
  Repeated ended;
  if (!repeated_note(r, text, &ended)) return;
  if (ended.count > 1)
    server_log_always("console %d: %s: %lu times in all", number, ended.text.c_str(),
                      ended.count);
  server_log_always("console %d: %s%s", number, text.c_str(), retry);
}

void console_fault_over(int number, Repeated *r) {
  Repeated ended = repeated_end(r);
  if (ended.count > 1)
    server_log_always("console %d: %s: %lu times in all; works again", number,
                      ended.text.c_str(), ended.count);
  else if (ended.count == 1)
    server_log_always("console %d: works again after: %s", number, ended.text.c_str());
}
