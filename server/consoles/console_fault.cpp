#include "server/consoles/console_fault.h"

#include "server/sys/server_log.h"

void console_fault_say(const std::string &label, Repeated *r, const std::string &text, const char *retry) {
  Repeated ended;
  if (!repeated_note(r, text, &ended)) return;
  if (ended.count > 1)
    server_log_always("%s: %s: %lu times in all", label.c_str(), ended.text.c_str(),
                      ended.count);
  server_log_always("%s: %s%s", label.c_str(), text.c_str(), retry);
}

void console_fault_over(const std::string &label, Repeated *r) {
  Repeated ended = repeated_end(r);
  if (ended.count > 1)
    server_log_always("%s: %s: %lu times in all; works again", label.c_str(),
                      ended.text.c_str(), ended.count);
  else if (ended.count == 1)
    server_log_always("%s: works again after: %s", label.c_str(), ended.text.c_str());
}
