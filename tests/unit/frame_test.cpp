#include "client/frame.h"

#include "client/config.h"
#include "wire/frame.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

std::vector<uint8_t> content(const PacketBuffer *buf) {
  return std::vector<uint8_t>(buf->data, buf->data + buf->len);
}

// Owns one packet buffer and frees it at scope end. Copying one would free the same buffer twice.
struct Buf {
  PacketBuffer *p;
  explicit Buf(uint32_t size) : p(pbuf_alloc(size)) {}
  ~Buf() { pbuf_free(p); }
};

TEST(Frames, KeystrokeForConsole3) {
  Buf b(FRAME_MAX);
  pbuf_reserve(b.p, FRAME_HEADER_SIZE);
  *pbuf_put(b.p, 1) = 'a';
  frame_build_console_input(b.p, 3);
  EXPECT_EQ(content(b.p), (std::vector<uint8_t>{0x04, 0x03, 0x00, 0x05, 0x61}));
  EXPECT_EQ(b.p->data, b.p->head);
}

TEST(Frames, FullReadGivesLength1500) {
  Buf b(FRAME_MAX);
  pbuf_reserve(b.p, FRAME_HEADER_SIZE);
  // 1500 bytes less the 4 of the header.
  ASSERT_EQ(pbuf_tailroom(b.p), 1496);
  pbuf_put(b.p, 1496);
  frame_build_console_input(b.p, 0);
  ASSERT_EQ(b.p->len, 1500u);
  // 1500 is 0x05dc, high byte first, and counts the header.
  EXPECT_EQ(b.p->data[2], 0x05);
  EXPECT_EQ(b.p->data[3], 0xdc);
}

TEST(Frames, ScanRequest) {
  Buf b(FRAME_MAX);
  frame_build_scan_request(b.p, 0);
  EXPECT_EQ(content(b.p), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x04}));
}

TEST(Frames, HangupHasNothingAfterConsole) {
  Buf b(FRAME_SMALL_BUFFER);
  frame_build_hangup(b.p, 12);
  EXPECT_EQ(content(b.p), (std::vector<uint8_t>{0x02, 0x0c}));
}

// A byte cannot say 300: the closest it can, 255, rather than 300 mod 256.
TEST(Frames, WindowSizeAbove255IsReportedAs255) {
  Buf b(FRAME_SMALL_BUFFER);
  frame_build_window_size(b.p, 1, 40, 300);
  EXPECT_EQ(content(b.p), (std::vector<uint8_t>{0x06, 0x01, 0x28, 0xff}));
  for (unsigned v : {0u, 1u, 255u}) EXPECT_EQ(frame_window_dimension(v), v);
  for (unsigned v : {256u, 511u, 65535u}) EXPECT_EQ(frame_window_dimension(v), 255u);
}

}  // namespace

namespace {

TEST(SendFrame, FailurePrintsNothingAndKeepsErrno) {
  Buf b(FRAME_SMALL_BUFFER);
  frame_build_hangup(b.p, 1);
  // The debug level goes into the global configuration, as send_frame takes none; it is raised so
  // that debug printing would show up here.
  config_init(&g_config);
  g_config.debug_level = 2;
  testing::internal::CaptureStdout();
  errno = 0;
  EXPECT_EQ(send_frame(-1, 1, nullptr, b.p), -1);
  EXPECT_EQ(errno, EBADF);
  // Pushes out buffered text while the capture is still on.
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(content(b.p), (std::vector<uint8_t>{0x02, 0x01}));
}

}  // namespace
