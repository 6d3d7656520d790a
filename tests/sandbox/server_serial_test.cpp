// brantel-server with serial consoles and console logs. A pseudo-terminal
// pair stands in for each serial device: the server opens the slave side
// (through a symbolic link, as /dev/serial/by-id names a device) and the
// test plays the device on the master side. Each test runs in a private
// mount namespace with a fresh tmpfs on /run/lock, where the server keeps
// its lock files, so that the machine's own lock directory is never touched.
#include "plumbing/clock.h"
#include "server/core/serial_settings.h"
#include "tests/support/server_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

namespace {

const uint8_t STATION[6] = {0x02, 0, 0, 0, 0, 0x51};
const uint8_t OTHER_STATION[6] = {0x02, 0, 0, 0, 0, 0x52};
const char *const LOCK_DIR = SERIAL_LOCK_DIR;

struct FakeDevice {
  int master = -1;
  int slave = -1;  // kept open by the test to read the attributes the server set
  std::string path;

  FakeDevice() = default;
  FakeDevice(const FakeDevice &) = delete;
  FakeDevice &operator=(const FakeDevice &) = delete;
  ~FakeDevice() { unplug(); }

  // The device goes away: the kernel hangs up the server's side.
  void unplug() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
    master = slave = -1;
  }
};

testing::AssertionResult plug_in(FakeDevice *d) {
  char name[64];
  if (openpty(&d->master, &d->slave, name, nullptr, nullptr) != 0)
    return testing::AssertionFailure() << "openpty: " << strerror(errno);
  d->path = name;
  return testing::AssertionSuccess();
}

// Reads n bytes the server wrote to the device.
testing::AssertionResult device_read(FakeDevice *d, size_t n, std::string *out) {
  long long deadline = clock_now_ms() + WAIT_MS;
  out->clear();
  while (out->size() < n) {
    long long left = deadline - clock_now_ms();
    pollfd p{d->master, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
      return testing::AssertionFailure() << "device got only " << out->size() << " of " << n;
    char buf[4096];
    ssize_t r = read(d->master, buf, std::min(sizeof buf, n - out->size()));
    if (r <= 0) return testing::AssertionFailure() << "read from the device's master failed";
    out->append(buf, static_cast<size_t>(r));
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult device_write(FakeDevice *d, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = write(d->master, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return testing::AssertionFailure() << "write to the device: " << strerror(errno);
    done += static_cast<size_t>(w);
  }
  return testing::AssertionSuccess();
}

// The lock file of a device, named by the server's own rule (its cases
// are the unit test's).
std::string lock_path(const FakeDevice &d) {
  return std::string(LOCK_DIR) + "/" + serial_lock_name(d.path);
}

std::string all_byte_values() {
  std::string s;
  for (int i = 0; i < 256; i++) s.push_back(static_cast<char>(i));
  return s;
}

// Waits until the file holds at least `want` bytes.
testing::AssertionResult wait_file(const std::string &path, size_t want, std::string *text) {
  for (int waited = 0; waited < WAIT_MS; waited += 20) {
    *text = file_text(path);
    if (text->size() >= want) return testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return testing::AssertionFailure() << path << " holds \"" << *text << "\"";
}

class ServerSerial : public ServerSandbox {
 protected:
  std::string dir;   // scratch directory
  std::string link;  // the device's name, a symbolic link to a pty slave
  RawPeer peer;      // the station, on the client end

  void SetUp() override {
    ServerSandbox::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(sandbox_private_tmpfs(LOCK_DIR, "mode=1777"));
    char tmpl[] = "/tmp/brantel-serial-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    link = dir + "/by-id:usb-0";
    ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
  }

  void TearDown() override {
    ServerSandbox::TearDown();
    if (!dir.empty()) {
      (void)umount2((dir + "/logs").c_str(), MNT_DETACH);  // where a test mounted one
      std::string cmd = "rm -rf '" + dir + "'";
      EXPECT_EQ(system(cmd.c_str()), 0);
    }
  }

  // Points the device name at a device, replacing what it named before in
  // one step, as udev does.
  void point_link_at(const FakeDevice &d) {
    std::string tmp = link + ".new";
    ASSERT_EQ(symlink(d.path.c_str(), tmp.c_str()), 0) << strerror(errno);
    ASSERT_EQ(rename(tmp.c_str(), link.c_str()), 0) << strerror(errno);
  }

  testing::AssertionResult start(Child *p, const std::vector<std::string> &options,
                                 const std::string &wait_text) {
    std::vector<std::string> args = {"-v"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(VETH_PEER_IF);
    return server_spawn(p, args, wait_text);
  }

  testing::AssertionResult send_input(const std::string &payload,
                                      const uint8_t (&from)[6] = STATION) {
    return as_assertion(
        rawpeer_send(&peer, eth_frame(VETH_PEER_MAC, from, 0x6811, console_body(4, 0, payload))));
  }

  testing::AssertionResult send_hangup() {
    return as_assertion(
        rawpeer_send(&peer, eth_frame(VETH_PEER_MAC, STATION, 0x6811, console_body(2, 0, ""))));
  }
};

// Input reaches the device and the device's output reaches the station,
// every byte value unchanged, at the settings asked for.
TEST_F(ServerSerial, ByteForByteBothWaysAtTheAskedSettings) {
  FakeDevice dev;
  ASSERT_TRUE(plug_in(&dev));
  point_link_at(dev);
  ASSERT_TRUE(start(&server, {"-s", "0:" + link + ",9600,7e2,rtscts"},
                    "console 0: opened " + link + " at 9600 7E2 rtscts"));
  // A pseudo-terminal always has 8 data bits and no parity; the server
  // reads the attributes back and says what the device did not take.
  EXPECT_NE(server.err.find(link + " did not take 9600 7E2 rtscts (has 9600 8N2 rtscts)"),
            std::string::npos)
      << server.err;

  termios t{};
  ASSERT_EQ(tcgetattr(dev.slave, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_FALSE(t.c_cflag & HUPCL);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
  int exclusive = 0;
  ASSERT_EQ(ioctl(dev.slave, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);

  const std::string bytes = all_byte_values();
  ASSERT_TRUE(send_input(bytes));
  std::string got;
  ASSERT_TRUE(device_read(&dev, bytes.size(), &got));
  EXPECT_EQ(got, bytes);

  std::string printed;
  for (int i = 0; i < 20; i++) printed += bytes;
  ASSERT_TRUE(device_write(&dev, printed));
  OutputSeen seen;
  ASSERT_TRUE(collect_output(&peer, &seen, WAIT_MS, [&](const OutputSeen &s) {
    return s.text[0].size() >= printed.size();
  }));
  EXPECT_EQ(seen.text[0], printed);
  for (const EthFrame &f : seen.frames) EXPECT_EQ(mac_text(f.dst), mac_text(STATION));
}

// A second server (or a terminal program) cannot have the device; it gets
// the device once the first lets go.
TEST_F(ServerSerial, SecondServerIsRefusedByTheLock) {
  FakeDevice dev;
  ASSERT_TRUE(plug_in(&dev));
  point_link_at(dev);
  ASSERT_TRUE(start(&server, {"-s", "0:" + link}, "console 0: opened " + link));

  int other = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0) << strerror(errno);  // root passes TIOCEXCL, not the lock
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  close(other);

  Child second;
  ASSERT_TRUE(start(&second, {"-s", "0:" + link},
                    "console 0: " + link + " is in use by another program (process " +
                        std::to_string(server.pid) + ", lock file " + lock_path(dev) +
                        "), trying every second\n"));
  child_pump(&second, 1500);
  EXPECT_EQ(text_count(second.err, "in use"), 1) << second.err;

  child_signal(&server, SIGTERM);
  int code = -1;
  ASSERT_OK(child_wait_exit(&server, WAIT_MS, &code));
  EXPECT_OK(child_wait_for(&second, CHILD_STDERR, "console 0: opened " + link, WAIT_MS));
  child_signal(&second, SIGTERM);
  EXPECT_OK(child_wait_exit(&second, WAIT_MS, &code));
  EXPECT_EQ(code, 0);
}

// Lock files another program left: one naming a live process keeps the
// device from the server (said once) until it goes; one naming a process
// that is gone is taken over. The server's own names it while it holds the
// device, and is gone once it stops.
TEST_F(ServerSerial, LockFilesHonouredTakenOverAndCleanedUp) {
  FakeDevice dev;
  ASSERT_TRUE(plug_in(&dev));
  point_link_at(dev);
  const std::string lock = lock_path(dev);
  auto lock_text = [](pid_t pid) {
    char text[16];
    snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return std::string(text);
  };
  auto write_lock = [&](pid_t pid) { std::ofstream(lock) << lock_text(pid); };

  // Held by a live process (this test).
  write_lock(getpid());
  ASSERT_TRUE(start(&server, {"-s", "0:" + link},
                    "console 0: " + link + " is in use by another program (process " +
                        std::to_string(getpid()) + ", lock file " + lock +
                        "), trying every second\n"));
  child_pump(&server, 2500);  // two more attempts at least
  EXPECT_EQ(text_count(server.err, "in use by another program"), 1) << server.err;
  EXPECT_EQ(server.err.find("opened"), std::string::npos) << server.err;
  EXPECT_EQ(file_text(lock), lock_text(getpid()));

  // Given up by its holder: the server takes the device and the lock.
  ASSERT_EQ(unlink(lock.c_str()), 0);
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "console 0: opened " + link, WAIT_MS));
  EXPECT_EQ(file_text(lock), lock_text(server.pid));
  child_signal(&server, SIGTERM);
  int code = -1;
  ASSERT_OK(child_wait_exit(&server, WAIT_MS, &code));
  EXPECT_EQ(code, 0);
  EXPECT_NE(access(lock.c_str(), F_OK), 0) << "the server's lock outlived it";

  // Stale: its process is gone.
  pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  write_lock(gone);
  Child again;
  ASSERT_TRUE(start(&again, {"-s", "0:" + link}, "console 0: opened " + link));
  EXPECT_NE(again.err.find("console 0: removed stale lock file " + lock + " of process " +
                           std::to_string(gone)),
            std::string::npos)
      << again.err;
  EXPECT_EQ(file_text(lock), lock_text(again.pid));
  ASSERT_TRUE(send_input("taken"));
  std::string got;
  ASSERT_TRUE(device_read(&dev, 5, &got));
  EXPECT_EQ(got, "taken");
  child_signal(&again, SIGTERM);
  ASSERT_OK(child_wait_exit(&again, WAIT_MS, &code));
  EXPECT_NE(access(lock.c_str(), F_OK), 0);
}

// logout= ends the board's session when its owner hangs up, when an idle
// owner is replaced and when the server stops under an owner: the board
// gets those bytes and nothing else before the next owner's input. dtr on a
// device without modem lines is said once.
TEST_F(ServerSerial, LogoutAtHangUpAndIdleTakeover) {
  FakeDevice dev;
  ASSERT_TRUE(plug_in(&dev));
  point_link_at(dev);
  ASSERT_TRUE(start(&server, {"-i", "1", "-s", "0:" + link + ",logout=\\x03exit\\r,dtr"},
                    "console 0: opened " + link));
  const std::string logout = "\x03" "exit\r";
  std::string got;

  // Hang-up.
  ASSERT_TRUE(send_input("a"));
  ASSERT_TRUE(device_read(&dev, 1, &got));
  ASSERT_TRUE(send_hangup());
  ASSERT_TRUE(device_read(&dev, logout.size(), &got));
  EXPECT_EQ(got, logout);
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "console 0: hang-up: logout sent\n", WAIT_MS));
  ASSERT_TRUE(send_input("b"));
  ASSERT_TRUE(device_read(&dev, 1, &got));
  EXPECT_EQ(got, "b");

  // Idle takeover: the other station is refused until the owner has been
  // quiet for a second, then its first frame (empty) replaces it.
  bool taken = false;
  for (long long deadline = clock_now_ms() + WAIT_MS; !taken && clock_now_ms() < deadline;) {
    ASSERT_TRUE(send_input("", OTHER_STATION));
    pollfd p{dev.master, POLLIN, 0};
    taken = poll(&p, 1, 200) > 0;
  }
  ASSERT_TRUE(taken) << "the idle owner was not replaced";
  ASSERT_TRUE(device_read(&dev, logout.size(), &got));
  EXPECT_EQ(got, logout);
  ASSERT_TRUE(send_input("c", OTHER_STATION));
  ASSERT_TRUE(device_read(&dev, 1, &got));
  EXPECT_EQ(got, "c");
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "console 0: hang-up: logout sent\n", WAIT_MS, 2));
  EXPECT_NE(server.err.find("idle for 1 s: replaced"), std::string::npos) << server.err;
  // A pseudo-terminal has no modem lines.
  EXPECT_EQ(text_count(server.err, "console 0: " + link + " has no modem lines"), 1)
      << server.err;
  EXPECT_EQ(text_count(server.err, "DTR dropped"), 0) << server.err;

  // A stop with an owner attached ends the board's session too.
  child_signal(&server, SIGTERM);
  ASSERT_TRUE(device_read(&dev, logout.size(), &got));
  EXPECT_EQ(got, logout);
  int code = -1;
  ASSERT_OK(child_wait_exit(&server, WAIT_MS, &code));
  EXPECT_EQ(code, 0);
  EXPECT_NE(server.err.find("console 0: stop: logout sent\n"), std::string::npos) << server.err;
}

// A device missing at start is waited for; one that goes away is told once,
// not spun on, and served again when its name comes back on a new device.
TEST_F(ServerSerial, MissingUnpluggedAndReplacedDevice) {
  ASSERT_TRUE(start(&server, {"-s", "0:" + link},
                    "console 0: waiting for " + link +
                        " (No such file or directory), trying every second\n"));
  FakeDevice first;
  ASSERT_TRUE(plug_in(&first));
  point_link_at(first);
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "console 0: opened " + link, WAIT_MS));
  ASSERT_TRUE(send_input("a"));
  std::string got;
  ASSERT_TRUE(device_read(&first, 1, &got));

  // Unplugged: the device and its name go away, as udev removes the link
  // (a link left behind could meet the next pseudo-terminal of that number).
  first.unplug();
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, link + " went away", WAIT_MS));
  EXPECT_NE(access(lock_path(first).c_str(), F_OK), 0) << "the lock outlived the device";
  EXPECT_TRUE(waits_without_spinning(&server, 2500)) << "while the device is away";
  EXPECT_EQ(text_count(server.err, "went away"), 1) << server.err;
  EXPECT_EQ(text_count(server.err, "waiting for"), 1) << server.err;
  EXPECT_EQ(text_count(server.err, "opened"), 1) << server.err;

  FakeDevice second;
  ASSERT_TRUE(plug_in(&second));
  point_link_at(second);
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "console 0: opened " + link, WAIT_MS, 2));
  ASSERT_TRUE(send_input("still attached"));
  ASSERT_TRUE(device_read(&second, 14, &got)) << server.err;
  EXPECT_EQ(got, "still attached");
  ASSERT_TRUE(device_write(&second, "back again\n"));
  OutputSeen seen;
  EXPECT_TRUE(collect_output(&peer, &seen, WAIT_MS, [](const OutputSeen &s) {
    return s.text[0].find("back again\n") != std::string::npos;
  }));
}

// The owner of a console whose device is absent is told so when it
// attaches, and again when the device is back; the notices go to the
// station only, never to the device or the console log.
TEST_F(ServerSerial, OwnerIsToldTheDeviceIsAbsentAndBack) {
  ASSERT_TRUE(start(&server, {"-l", dir, "-s", "0:" + link}, "console 0: waiting for " + link));
  ASSERT_TRUE(send_input(""));
  OutputSeen seen;
  const std::string absent = "\r\n[brantel-server: console 0: " + link +
                             " is absent; waiting for it]\r\n";
  ASSERT_TRUE(collect_output(&peer, &seen, WAIT_MS, [&](const OutputSeen &s) {
    return s.text[0] == absent;
  })) << server.err;
  FakeDevice device;
  ASSERT_TRUE(plug_in(&device));
  point_link_at(device);
  const std::string back = "\r\n[brantel-server: console 0: " + link + " is back]\r\n";
  ASSERT_TRUE(collect_output(&peer, &seen, WAIT_MS, [&](const OutputSeen &s) {
    return s.text[0] == absent + back;
  })) << server.err;
  ASSERT_TRUE(device_write(&device, "login: "));
  ASSERT_TRUE(collect_output(&peer, &seen, WAIT_MS, [&](const OutputSeen &s) {
    return s.text[0] == absent + back + "login: ";
  }));
  pollfd p{device.master, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 200), 0) << "the device got bytes";
  EXPECT_EQ(file_text(dir + "/console-0.log"), "login: ");
}

// Everything a console prints lands in its log, attached or not, with or
// without a timestamp per line; SIGUSR1 opens the log again under its name.
TEST_F(ServerSerial, ConsoleLogsWithAndWithoutTimestampsAndReopen) {
  const std::regex stamped(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d (one|two|three|prog)\r?\n)");
  for (bool timestamps : {false, true}) {
    SCOPED_TRACE(timestamps ? "with -T" : "without -T");
    const std::string logs = dir + (timestamps ? "/stamped" : "/plain");
    ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
    FakeDevice dev;
    ASSERT_TRUE(plug_in(&dev));
    point_link_at(dev);
    umask(022);
    Child srv;
    std::vector<std::string> options = {"-l", logs, "-s", "0:" + link, "-c",
                                        "1:printf 'prog\\n'; exec sleep 100000"};
    if (timestamps) options.push_back("-T");
    ASSERT_TRUE(start(&srv, options, "console 0: opened " + link));

    const std::string log0 = logs + "/console-0.log", log1 = logs + "/console-1.log";
    ASSERT_TRUE(device_write(&dev, "one\ntw"));
    ASSERT_TRUE(device_write(&dev, "o\n"));
    std::string text0, text1;
    const size_t stamp = timestamps ? 30 : 0;
    ASSERT_TRUE(wait_file(log0, 8 + 2 * stamp, &text0));
    ASSERT_TRUE(wait_file(log1, 6 + stamp, &text1));  // the program's terminal adds \r
    struct stat st{};
    ASSERT_EQ(stat(log0.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    for (const std::string &line : {text0.substr(0, text0.find('\n') + 1),
                                    text0.substr(text0.find('\n') + 1), text1}) {
      if (timestamps)
        EXPECT_TRUE(std::regex_match(line, stamped)) << line;
      else
        EXPECT_TRUE(line == "one\n" || line == "two\n" || line == "prog\r\n") << line;
    }

    ASSERT_EQ(rename(log0.c_str(), (log0 + ".1").c_str()), 0);
    child_signal(&srv, SIGUSR1);
    ASSERT_OK(child_wait_for(&srv, CHILD_STDERR, "console logs reopened", WAIT_MS));
    ASSERT_TRUE(device_write(&dev, "three\n"));
    std::string fresh;
    ASSERT_TRUE(wait_file(log0, 6 + stamp, &fresh));
    if (timestamps)
      EXPECT_TRUE(std::regex_match(fresh, stamped)) << fresh;
    else
      EXPECT_EQ(fresh, "three\n");
    EXPECT_EQ(file_text(log0 + ".1"), text0);
    child_signal(&srv, SIGTERM);
    int code = -1;
    EXPECT_OK(child_wait_exit(&srv, WAIT_MS, &code));
  }
}

// A log that cannot be written (its file system full) never holds the
// console up: the station gets everything, the log's losses are counted
// exactly once there is room again.
TEST_F(ServerSerial, LogThatCannotBeWrittenDropsAndCounts) {
  const std::string logs = dir + "/logs";
  ASSERT_TRUE(sandbox_private_tmpfs(logs, "size=64k,mode=0755"));
  const std::string log0 = logs + "/console-0.log";
  FakeDevice dev;
  ASSERT_TRUE(plug_in(&dev));
  point_link_at(dev);
  ASSERT_TRUE(start(&server, {"-l", logs, "-s", "0:" + link}, "console 0: opened " + link));
  ASSERT_TRUE(send_input(""));  // attaches the station

  std::string printed;
  OutputSeen seen;
  for (int round = 0; round < 25; round++) {
    std::string chunk(8192, static_cast<char>('a' + round));
    ASSERT_TRUE(device_write(&dev, chunk));
    printed += chunk;
    ASSERT_TRUE(collect_output(&peer, &seen, WAIT_MS, [&](const OutputSeen &s) {
      return s.text[0].size() >= printed.size();
    }));
  }
  EXPECT_EQ(seen.text[0], printed);
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "; dropping output until", WAIT_MS));
  EXPECT_NE(server.err.find("console 0: log " + log0 + ": No space left on device"),
            std::string::npos)
      << server.err;
  EXPECT_EQ(text_count(server.err, "dropping output"), 1) << server.err;

  // Room again: the next output is written and the loss counted.
  ASSERT_EQ(mount(nullptr, logs.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, "size=1m"), 0)
      << strerror(errno);
  ASSERT_TRUE(device_write(&dev, "end\n"));
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, " bytes dropped\n", WAIT_MS));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(server.err, m, std::regex(R"(: (\d+) bytes dropped\n)")));
  const size_t dropped = std::stoul(m[1]);
  std::string logged;
  ASSERT_TRUE(wait_file(log0, printed.size() - dropped + 4, &logged));
  EXPECT_EQ(logged, printed.substr(0, printed.size() - dropped) + "end\n");
}

// Something planted in a log's place, before the start or before a
// rotation, is never written through: a symbolic link (to a file the
// server could append to as root) or a FIFO is refused and said so, the
// file behind it unchanged.
TEST_F(ServerSerial, PlantedLogIsRefused) {
  const std::string logs = dir + "/logs", target = dir + "/target";
  ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
  const std::string log0 = logs + "/console-0.log";
  std::ofstream(target) << "precious\n";
  FakeDevice dev;
  ASSERT_TRUE(plug_in(&dev));
  point_link_at(dev);

  struct Plant {
    const char *what;
    std::function<int()> make;
    const char *reason;
  };
  const Plant plants[] = {
      {"symlink", [&] { return symlink(target.c_str(), log0.c_str()); },
       "it is a symbolic link: refused"},
      {"fifo", [&] { return mkfifo(log0.c_str(), 0640); }, "it is not a regular file: refused"},
      // A second name of the target: appending to it would write the target.
      {"hard link", [&] { return ::link(target.c_str(), log0.c_str()); },
       "it has more than one link: refused"},
  };
  for (const Plant &plant : plants) {
    SCOPED_TRACE(plant.what);
    ASSERT_EQ(plant.make(), 0) << strerror(errno);
    Child srv;
    ASSERT_TRUE(start(&srv, {"-l", logs, "-s", "0:" + link},
                      "console 0: cannot open log " + log0 + ": " + plant.reason + "\n"));
    int code = -1;
    ASSERT_OK(child_wait_exit(&srv, WAIT_MS, &code));
    EXPECT_EQ(code, 1);
    ASSERT_EQ(unlink(log0.c_str()), 0);
  }
  EXPECT_EQ(file_text(target), "precious\n");

  // At a rotation.
  ASSERT_TRUE(start(&server, {"-l", logs, "-s", "0:" + link}, "console 0: opened " + link));
  ASSERT_TRUE(send_input(""));
  ASSERT_EQ(rename(log0.c_str(), (log0 + ".1").c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), log0.c_str()), 0);
  child_signal(&server, SIGUSR1);
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR,
                           "console 0: log " + log0 +
                               ": cannot reopen: it is a symbolic link: refused; dropping "
                               "output until the next SIGUSR1\n",
                           WAIT_MS));
  ASSERT_TRUE(device_write(&dev, "secret\n"));
  OutputSeen seen;
  ASSERT_TRUE(collect_output(&peer, &seen, WAIT_MS, [](const OutputSeen &s) {
    return s.text[0].find("secret\n") != std::string::npos;
  }));
  EXPECT_EQ(file_text(target), "precious\n");

  // Taken away again, the next rotation logs once more.
  ASSERT_EQ(unlink(log0.c_str()), 0);
  child_signal(&server, SIGUSR1);
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "console logs reopened", WAIT_MS, 2));
  ASSERT_TRUE(device_write(&dev, "after\n"));
  std::string text;
  ASSERT_TRUE(wait_file(log0, 6, &text));
  EXPECT_EQ(text, "after\n");
  EXPECT_EQ(file_text(target), "precious\n");
}

// A log directory removed and made anew is used again at the next SIGUSR1.
TEST_F(ServerSerial, RemadeLogDirectoryIsUsedAtTheNextReopen) {
  const std::string logs = dir + "/remade";
  ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
  FakeDevice dev;
  ASSERT_TRUE(plug_in(&dev));
  point_link_at(dev);
  ASSERT_TRUE(start(&server, {"-l", logs, "-s", "0:" + link}, "console 0: opened " + link));
  ASSERT_EQ(system(("rm -rf '" + logs + "'").c_str()), 0);
  ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
  child_signal(&server, SIGUSR1);
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "console logs reopened", WAIT_MS));
  ASSERT_TRUE(device_write(&dev, "again\n"));
  std::string text;
  ASSERT_TRUE(wait_file(logs + "/console-0.log", 6, &text)) << server.err;
  EXPECT_EQ(text, "again\n");
}

// A log directory that is a symbolic link, given at the start or put in
// place of the one removed before a rotation, is never written through:
// the server refuses it and says so, and the directory it points to stays
// empty.
TEST_F(ServerSerial, LogDirectorySwappedForALinkIsRefused) {
  const std::string logs = dir + "/logs", elsewhere = dir + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  FakeDevice dev;
  ASSERT_TRUE(plug_in(&dev));
  point_link_at(dev);

  // At the start.
  ASSERT_EQ(symlink(elsewhere.c_str(), logs.c_str()), 0) << strerror(errno);
  Child srv;
  ASSERT_TRUE(start(&srv, {"-l", logs, "-s", "0:" + link},
                    "cannot open log directory " + logs + ": it is a symbolic link: refused\n"));
  int code = -1;
  ASSERT_OK(child_wait_exit(&srv, WAIT_MS, &code));
  EXPECT_EQ(code, 1);
  ASSERT_EQ(unlink(logs.c_str()), 0);

  // At a rotation: the directory removed and a link put in its place.
  ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
  ASSERT_TRUE(start(&server, {"-l", logs, "-s", "0:" + link}, "console 0: opened " + link));
  ASSERT_TRUE(send_input(""));
  ASSERT_EQ(system(("rm -rf '" + logs + "'").c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), logs.c_str()), 0) << strerror(errno);
  child_signal(&server, SIGUSR1);
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR,
                           "console 0: log " + logs + "/console-0.log: cannot reopen: log directory " +
                               logs + ": it is a symbolic link: refused; dropping output until the "
                               "next SIGUSR1\n",
                           WAIT_MS));
  ASSERT_TRUE(device_write(&dev, "secret\n"));
  OutputSeen seen;
  ASSERT_TRUE(collect_output(&peer, &seen, WAIT_MS, [](const OutputSeen &s) {
    return s.text[0].find("secret\n") != std::string::npos;
  }));
  // A second rotation finds the same link.
  child_signal(&server, SIGUSR1);
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "it is a symbolic link: refused;", WAIT_MS, 2));
  EXPECT_EQ(access((elsewhere + "/console-0.log").c_str(), F_OK), -1) << "written through the link";
  EXPECT_EQ(server.err.find("made anew"), std::string::npos) << server.err;
}

// The board, printing a marked line every few milliseconds until stopped.
struct ChattyBoard {
  FakeDevice *dev;
  std::atomic<bool> stop{false};
  std::thread thread;
  explicit ChattyBoard(FakeDevice *d) : dev(d) {
    thread = std::thread([this] {
      for (int n = 0; !stop; n++) {
        const std::string line = "secret line " + std::to_string(n) + "\r\n";
        (void)!write(dev->master, line.data(), line.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~ChattyBoard() { halt(); }
  void halt() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
};

// After a hang-up the board keeps printing the last session's lines and
// answers the logout; the next station is shown none of it: only what the
// board prints once the line has been quiet (settle=), or, with ready=,
// from the start of the line that holds the ready string. The console log
// keeps the discarded lines, marked.
TEST_F(ServerSerial, HandOverShowsTheNextStationNothingOfTheLastSession) {
  struct Case {
    const char *what;
    const char *settings;
    bool quiet_first;   // the board is quiet for longer than settle= first
    const char *fresh;  // what the board prints for the next user
    const char *shown;  // what the next station is to see
  };
  const Case cases[] = {
      {"settle", ",logout=exit\\r,settle=300", true, "\r\nfresh$ ", "\r\nfresh$ "},
      {"ready", ",logout=exit\\r,ready=board login:\\x20", false,
       "logout\r\n\r\nboard login: ", "board login: "},
      // What the last session left on the ready string's line is its own.
      {"ready after a leftover", ",logout=exit\\r,ready=login:\\x20", false,
       "SECRET-A-leftover board login: ", "login: "},
      {"no logout", "", true, "\r\nfresh$ ", "\r\nfresh$ "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string logs = dir + "/" + c.what;
    ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
    FakeDevice dev;
    ASSERT_TRUE(plug_in(&dev));
    point_link_at(dev);
    Child srv;
    ASSERT_TRUE(start(&srv, {"-T", "-l", logs, "-s", "0:" + link + c.settings},
                      "console 0: opened " + link));
    ASSERT_TRUE(send_input("ls\r"));
    std::string got;
    ASSERT_TRUE(device_read(&dev, 3, &got));
    {
      ChattyBoard board(&dev);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ASSERT_TRUE(send_hangup());
      // The next station attaches at once, while the board still talks.
      ASSERT_TRUE(send_input("", OTHER_STATION));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (c.quiet_first) std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_TRUE(device_write(&dev, c.fresh));
    OutputSeen seen;
    std::string shown;
    (void)collect_output(&peer, &seen, 1500, [&](const OutputSeen &s) {
      shown.clear();
      for (const EthFrame &f : s.frames)
        if (mac_text(f.dst) == mac_text(OTHER_STATION))
          shown.append(reinterpret_cast<const char *>(f.body.data()) + 4,
                       (static_cast<size_t>(f.body[2]) << 8 | f.body[3]) - 4);
      return shown.size() >= strlen(c.shown) + 1;  // anything more is a fault
    });
    EXPECT_EQ(shown, c.shown) << srv.err;
    EXPECT_NE(seen.text[0].find("secret line"), std::string::npos)
        << "the first station saw the board talk";
    std::string log;
    ASSERT_TRUE(wait_file(logs + "/console-0.log", 1, &log));
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\d\d\d[+-]\d\d:\d\d \[discarded\] secret line \d+\r\n)")))
        << log;
    EXPECT_OK(child_wait_for(&srv, CHILD_STDERR, "console 0: handed over", WAIT_MS));
    child_signal(&srv, SIGTERM);
    int code = -1;
    EXPECT_OK(child_wait_exit(&srv, WAIT_MS, &code));
  }
}

// settle=0 without ready= hands the next station whatever the board
// prints after the last one left: the start line says so.
TEST_F(ServerSerial, NoHandOverIsSaidAtTheStart) {
  FakeDevice dev;
  ASSERT_TRUE(plug_in(&dev));
  point_link_at(dev);
  ASSERT_TRUE(start(&server, {"-s", "0:" + link + ",settle=0", "-s", "1:" + link + "-1,settle=0,ready=$"},
                    "console 0: opened " + link));
  const std::vector<std::string> lines = text_lines(server.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("console 0 (serial " + link +
                          " 115200 8N1; no hand-over: the next station sees what the board "
                          "printed after the last one left), console 1 (serial " + link +
                          "-1 115200 8N1)"),
            std::string::npos)
      << lines[0];
}

// Floods of what -v logs a line for, each from forged stations for two
// seconds: the owner's frames full of break strings (a BREAK dropped each,
// once a few wait), and pairs of a key and a hang-up, each pair from a new
// address, on a program console and on a serial console with settle=0
// (input discarded, a program restarted, a hand-over each). The log grows
// by a few kilobytes at once and under 1 KB a second after, and says how
// many lines it left out.
TEST_F(ServerSerial, LogFloodsStayWithinAKilobyteASecond) {
  struct Case {
    const char *what;
    std::vector<std::string> options;
    const char *ready;  // in the log once the console is there
    bool pairs;         // pairs of a key and a hang-up, else break strings
    const char *untold;
  };
  const Case cases[] = {
      {"BREAK storm", {"-s", "0:" + link + ",break=\\x1cb"}, "console 0: opened", false,
       "more lines about BREAKs not logged)"},
      {"pairs on a program console", {"-c", "0:exec cat"}, ": started (pid", true,
       "more lines about attaches and hang-ups not logged)"},
      {"pairs on a serial console with settle=0", {"-s", "0:" + link + ",settle=0"},
       "console 0: opened", true, "more lines about attaches and hang-ups not logged)"},
  };
  constexpr int FLOOD_MS = 2000;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeDevice dev;
    ASSERT_TRUE(plug_in(&dev));
    point_link_at(dev);
    Child srv;
    ASSERT_TRUE(start(&srv, c.options, c.ready));
    const EthFrame breaks = eth_frame(VETH_PEER_MAC, STATION, 0x6811, console_body(4, 0, [] {
                                        std::string s;
                                        for (int i = 0; i < 700; i++) s += "\x1c" "b";
                                        return s;
                                      }()));
    child_pump(&srv, 100);
    const size_t before = srv.err.size();
    const long long t0 = clock_now_ms();
    long sent = 0;
    for (int tick = 0; clock_now_ms() - t0 < FLOOD_MS; tick++) {
      for (int k = 0; k < 10; k++, sent++) {
        if (!c.pairs) {
          ASSERT_OK(rawpeer_send(&peer, breaks));
          continue;
        }
        const uint8_t forged[6] = {0x02, 0x66, static_cast<uint8_t>(sent >> 16),
                                   static_cast<uint8_t>(sent >> 8), static_cast<uint8_t>(sent),
                                   0x01};
        ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_PEER_MAC, forged, 0x6811,
                                                console_body(4, 0, "k"))));
        ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_PEER_MAC, forged, 0x6811,
                                                console_body(2, 0, ""))));
      }
      // The log read all along, so that no line is lost to a full pipe.
      const long long next = t0 + 10LL * (tick + 1);
      do child_pump(&srv, 1);
      while (clock_now_ms() < next);
    }
    child_pump(&srv, 1000);
    const double seconds = static_cast<double>(clock_now_ms() - t0) / 1000.0;
    const size_t grown = srv.err.size() - before;
    // What the budget lets out at most, with room for the lines at the
    // start of the flood that nothing limits (a program started too often).
    const double bound = 4096 + 1024 * seconds + 512;
    EXPECT_LE(static_cast<double>(grown), bound)
        << sent << (c.pairs ? " pairs" : " frames") << " in " << seconds << " s:\n"
        << srv.err.substr(before, 3000);
    EXPECT_NE(srv.err.find(c.untold, before), std::string::npos) << srv.err.substr(before, 3000);
    child_signal(&srv, SIGTERM);
    int code = -1;
    EXPECT_OK(child_wait_exit(&srv, WAIT_MS, &code));
  }
}

// break=: the string in the owner's input, even split over two frames,
// becomes a BREAK on the line (TIOCSBRK, then TIOCCBRK, between the bytes
// written before and after it); the start of it alone is written as typed
// after a moment. Seen through strace: a pseudo-terminal takes a BREAK
// without showing it on its other side.
TEST_F(ServerSerial, BreakStringSendsABreakAndForwardsTheRest) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  FakeDevice dev;
  ASSERT_TRUE(plug_in(&dev));
  point_link_at(dev);
  const std::string trace = dir + "/trace";
  // LeakSanitizer cannot work under ptrace: a sanitizer build's server is
  // told to leave leaks alone here.
  const char *asan = getenv("ASAN_OPTIONS");
  const std::string no_leaks =
      "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
  ASSERT_OK(child_spawn(
      &server, "/usr/bin/strace",
      {"-qq", "-o", trace, "-e", "trace=ioctl,write", "-e", "signal=none", "-E", no_leaks,
       BRANTEL_SERVER_BIN, "-v", "-s", "0:" + link + ",break=\\x1cb", VETH_PEER_IF}));
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "console 0: opened " + link, WAIT_MS));
  ASSERT_TRUE(send_input("ab\x1c"));
  ASSERT_TRUE(send_input("bcd"));
  std::string got;
  ASSERT_TRUE(device_read(&dev, 4, &got));
  EXPECT_EQ(got, "abcd");
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "console 0: BREAK sent on " + link, WAIT_MS));
  // Held, then let go: typed as it came.
  ASSERT_TRUE(send_input("x\x1c"));
  ASSERT_TRUE(device_read(&dev, 2, &got));
  EXPECT_EQ(got, "x\x1c");
  EXPECT_EQ(text_count(server.err, "BREAK sent"), 1) << server.err;
  // The server is strace's child: stopped itself, strace follows.
  const std::string children = file_text("/proc/" + std::to_string(server.pid) + "/task/" +
                                         std::to_string(server.pid) + "/children");
  ASSERT_GT(atoi(children.c_str()), 0) << children;
  ASSERT_EQ(kill(atoi(children.c_str()), SIGTERM), 0);
  int code = -1;
  EXPECT_OK(child_wait_exit(&server, WAIT_MS, &code));
  const std::string calls = file_text(trace);
  const size_t ab = calls.find("\"ab\", 2)"), on = calls.find("TIOCSBRK"),
               off = calls.find("TIOCCBRK"), cd = calls.find("\"cd\", 2)");
  ASSERT_NE(on, std::string::npos) << calls;
  EXPECT_LT(ab, on) << calls;
  EXPECT_LT(on, off) << calls;
  EXPECT_LT(off, cd) << calls;
  EXPECT_EQ(text_count(calls, "TIOCSBRK"), 1) << calls;
}

}  // namespace
