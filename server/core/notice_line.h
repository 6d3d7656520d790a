// The one form every notice takes on a station's screen: its words on a line
// of their own, "[brantel-server: WORDS]", in one frame of console output.
#pragma once

#include <string>

// The notice's text for words: control characters shown as '?' (a device
// name or a fault comes from elsewhere, and nothing may act on the
// station's terminal), cut with "..." to fit one frame.
std::string notice_line(std::string words);
