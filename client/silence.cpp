#include "client/silence.h"

#include "wire/mac.h"

void silence_keys_sent(SilenceWatch *w, int64_t now_ms, bool line_end) {
  // A running deadline is not moved: keys at 1000 and 1500 ms still fall due 2000 ms after the
  // first.
  if (w->said || w->due != DEADLINE_NONE) return;
  if (w->answered && !line_end) return;
  w->due = deadline_after(now_ms, SILENCE_MS);
}

void silence_output(SilenceWatch *w) {
  w->due = DEADLINE_NONE;
  w->said = false;
  w->answered = true;
}

bool silence_due(SilenceWatch *w, int64_t now_ms) {
  if (!deadline_passed(w->due, now_ms)) return false;
  w->due = DEADLINE_NONE;
  w->said = true;
  return true;
}

Deadline silence_deadline(const SilenceWatch *w) { return w->due; }

std::string silence_line(const ClientConfig *cfg, const uint8_t *station) {
  std::string line = "brantel: no answer from console " + std::to_string(cfg->console_number);
  const std::string scan = std::string("\"brantel ") + cfg->ifname + " scan\" lists what answers";
  if (station == nullptr)
    return line + " on " + cfg->ifname + " (no server offers it, or it is busy or stopped; " +
           scan + ")\n";
  char mac[18];
  mac_format(station, mac);
  return line + " of " + mac + " on " + cfg->ifname +
         " (it does not offer it, or it is busy or stopped, or gone; " + scan + ")\n";
}

std::string silence_notices_line(const ClientConfig *cfg) {
  return "brantel: no answer from console " + std::to_string(cfg->console_number) + " on " +
         cfg->ifname + ", only the server's notices\n";
}
