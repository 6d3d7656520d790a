/*
 * Wraps words into one framed line, cutting the words rather than the result, so the closing
 * bracket and line end stay.
 */
#include "server/core/notice_line.h"

#include "wire/frame.h"

std::string notice_line(std::string words) {
  for (char &ch : words)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  const std::string head = "\r\n[brantel-server: ", end = "]\r\n";
  const size_t room = FRAME_MAX_PAYLOAD - head.size() - end.size();
  if (words.size() > room) words = words.substr(0, room - 3) + "...";
  return head + words + end;
}
