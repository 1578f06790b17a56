// tolm reading standard input from a terminal: the end-of-file key pressed
// once at the start of a line ends the input, and the text typed before it
// comes out whole. Usage: terminal_eof TOLM. Exits 0 when it does, 1 when
// it does not, and 77 (skipped) when no terminal can be made here.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

static double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int skip(const char *what) {
  std::fprintf(stderr, "skipped: %s: %s\n", what, std::strerror(errno));
  return 77;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: terminal_eof TOLM\n");
    return 2;
  }
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return skip("posix_openpt");
  if (grantpt(master) != 0 || unlockpt(master) != 0) return skip("grantpt");
  const char *slave_name = ptsname(master);
  if (!slave_name) return skip("ptsname");
  int slave = open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return skip("open of the terminal");
  termios mode;
  if (tcgetattr(slave, &mode) != 0) return skip("tcgetattr");
  // No echo: the test reads nothing back from the terminal.
  mode.c_lflag &= ~(tcflag_t)(ECHO | ECHONL);
  mode.c_lflag |= ICANON;
  if (tcsetattr(slave, TCSANOW, &mode) != 0) return skip("tcsetattr");
  char eof_key = (char)mode.c_cc[VEOF];

  int out[2];
  if (pipe(out) != 0) return skip("pipe");
  pid_t pid = fork();
  if (pid < 0) return skip("fork");
  if (pid == 0) {
    dup2(slave, 0);
    dup2(out[1], 1);
    execl(argv[1], argv[1], (char *)nullptr);
    std::perror(argv[1]);
    _exit(127);
  }
  close(slave);
  close(out[1]);

  std::string typed = "#define A 1\nA\n";
  typed += eof_key;
  if (write(master, typed.data(), typed.size()) != (ssize_t)typed.size()) {
    std::perror("write to the terminal");
    kill(pid, SIGKILL);
    return 1;
  }

  // tolm writes its text when the input has ended; a tolm that waits for a
  // second end-of-file key never does.
  std::string text;
  const double deadline = now() + 10;
  bool ended = false;
  while (now() < deadline) {
    pollfd p = {out[0], POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[4096];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n > 0) {
        text.append(buf, (size_t)n);
        continue;
      }
      if (n == 0) {
        ended = true;
        break;
      }
    }
  }
  // Once its output has closed, tolm is ending.
  int status = 0;
  if (!ended || waitpid(pid, &status, 0) != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    std::fprintf(stderr, "FAIL: tolm was still reading 10 s after one end-of-file key; it wrote:\n%s\n",
                 text.c_str());
    return 1;
  }
  const std::string expected = "#line 1 \"\"\n\n1\n";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text != expected) {
    std::fprintf(stderr, "FAIL: expected status 0 and:\n%s\ngot status 0x%x and:\n%s\n", expected.c_str(), status,
                 text.c_str());
    return 1;
  }
  std::printf("terminal_eof: one end-of-file key ended the input\n");
  return 0;
}
