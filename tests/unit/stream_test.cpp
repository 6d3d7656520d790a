// The writer of a shared standard stream, on a pipe with a small buffer:
// the shared description is never made non-blocking, a full pipe is "no
// room now", and a write within a deadline ends at the deadline with what
// fitted.
#include "plumbing/clock.h"
#include "plumbing/stream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

TEST(Stream, FullPipeEndsAtTheDeadlineWithWhatFitted) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[0], F_SETPIPE_SZ, 4096), 4096);
  Stream s;
  stream_open(&s, fds[1]);
  EXPECT_EQ(s.mode, STREAM_PRIVATE);
  EXPECT_NE(s.fd, fds[1]);
  EXPECT_EQ(fcntl(fds[1], F_GETFL) & O_NONBLOCK, 0) << "the shared description stays blocking";

  const std::string block(10000, 'x');
  const Deadline d = deadline_after(clock_now_ms(), 100);
  int err = -1;
  EXPECT_EQ(stream_write_within(&s, block.data(), block.size(), d, &err), 4096u);
  EXPECT_EQ(err, ETIMEDOUT);
  EXPECT_EQ(stream_write_some(&s, "y", 1), -1);
  EXPECT_EQ(errno, EAGAIN);

  // Once the reader takes some, the rest goes, all of it.
  char sink[4096];
  ASSERT_EQ(read(fds[0], sink, sizeof sink), 4096);
  const Deadline none = DEADLINE_NONE;
  EXPECT_EQ(stream_write_within(&s, "tail", 4, none, &err), 4u);
  EXPECT_EQ(err, 0);
  stream_close(&s);
  EXPECT_EQ(s.fd, fds[1]);
  EXPECT_EQ(read(fds[0], sink, sizeof sink), 4);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
