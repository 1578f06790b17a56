// End-to-end runner: runs a program (tolm) on every case of one .cases file
// and compares its standard output, standard error, exit status and written
// files with the expectations of the case.
//
// Usage: e2e_runner [--timeout SECONDS] [--compare OTHER] <program> <file.cases> [case name ...]
//
// With --compare, the expectations of the cases are not looked at: each
// case is run with OTHER and with the program, in the same directory and
// with the same files, arguments, environment and input, and fails when
// their standard output, standard error, exit status or written outfiles
// differ by one byte. A pair that differs is run once more, so that a
// clock that ticks between the two runs (__DATE__) is not taken for a
// difference; the second pair decides.
//
// Case file format:
//   Lines before the first case are comments.
//   "=== <name>" starts a case. Lines between it and the case's first
//   section describe the case and are ignored. Then come sections, each
//   starting with a line that begins with "--- "; a section's content is
//   every following line up to the next line beginning with "--- " or
//   "=== " (or the end of the file), newlines included. A header ending in the word "noeol" drops
//   the newline at the very end of the content. Header words may be quoted
//   like arguments, so a path can hold blanks: --- file " b.h "
//   In every content and in args, \x{HH} (two hex digits) stands for that
//   byte, and \{N*text} stands for text written N times (N digits, from 1
//   to 100000): \{500*x} is 500 x's. The text may hold \x{HH} escapes (write a
//   closing brace in it as \x{7D}) but no other repeat; in args it is part
//   of one word, so quote it when it holds a blank. A content line that is
//   nothing but \[N*text] stands for N copies of the line with \[N*...]
//   replaced by text, each with the line's newline: "\[31*#if 1]" is 31
//   lines "#if 1". The text of \[...] may hold \x{HH} and \{N*text} but
//   not a closing bracket (write \x{5D}). Generated lines are content, never
//   headers. A \{ or \[ not followed by digits and * is plain text, and
//   \x{5C}{ writes \{ itself. Nothing else is an escape.
//   --- args               one line of arguments, split on blanks; single or
//                          double quotes group words ('' is an empty one)
//                          and blank lines after it are ignored
//   --- file <path>        file created in the case's temporary directory,
//                          which is also the program's working directory
//   --- env                one line of NAME=VALUE words, split as args are:
//                          variables set for the program. DEPENDENCIES_OUTPUT,
//                          SOURCE_DATE_EPOCH and TOLM_DIAGNOSTICS are unset
//                          for every case that does not set them here, so
//                          that the caller's environment cannot change a run
//   --- stdin              standard input (default: empty)
//   --- stdout, stderr     exact expected bytes (default: empty)
//   --- stdout-regex, stderr-regex
//                          ECMAScript pattern the whole output must match
//                          ("." does not match a newline; use [\s\S])
//   --- outfile <path>     exact expected content of a file the program writes
//   --- stdout-to <path>   standard output goes to this file of the case,
//                          opened for appending as the shell's >> opens it
//                          (the section has no content; the output is then
//                          checked with outfile, and stdout is empty)
//   --- nofile <path>      a file that must not exist when the program has
//                          ended (the section has no content)
//   --- status             expected exit status (default: 0), one line
//
// A program that runs longer than the time limit is killed and the case
// fails. The limit is 10 seconds unless --timeout gives another (in seconds,
// fractions allowed), as the runner's own test of a hanging program does.
// Exit status: 0 when every case passed, 1 when one failed, 2 for a usage
// error or a malformed case file.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kDefaultTimeout = 10;            // seconds; a longer run is a hang
constexpr long kRepeatLimit = 100000;             // largest count of a repeat
constexpr size_t kRepeatBytes = 16u << 20;        // largest text one repeat makes
constexpr size_t kOutputLimit = 64u << 20;        // per stream; more is runaway output
constexpr size_t kDiffCellLimit = 4'000'000;      // largest LCS table for a line diff
constexpr size_t kDiffContext = 3;                // unchanged lines shown around a change

std::string cases_path;            // the .cases file, for messages
double timeout = kDefaultTimeout;  // seconds a run may take, from --timeout
std::string compare_with;          // --compare: the program whose runs are the yardstick

// Set by SIGINT, SIGTERM or SIGHUP: the running case is stopped, its
// directory removed, and the runner ends.
volatile sig_atomic_t stop_signal = 0;

void on_stop_signal(int sig) { stop_signal = sig; }

// Reports a fault in the case file and ends the run with status 2.
[[noreturn]] void malformed(int line, const std::string& message) {
  std::cerr << cases_path << ":" << line << ": malformed case file: " << message << "\n";
  std::exit(2);
}

// Expected content of one output stream.
struct Expect {
  bool is_regex = false;  // compare by regular expression, not exactly
  std::string text;       // exact bytes, or the pattern
  std::regex pattern;     // compiled pattern when is_regex
};

// A file written before the run, or expected after it.
struct FileSpec {
  std::string path;     // relative to the case directory
  std::string content;  // bytes
};

struct Case {
  std::string name;
  int line = 0;                     // line of the "===" header
  std::vector<std::string> args;    // arguments after the program name
  std::vector<std::pair<std::string, std::string>> env;  // variables set for the run
  std::vector<FileSpec> files;      // files to create
  std::string input;                // standard input
  Expect out, err;                  // expected standard output and error
  std::vector<FileSpec> outfiles;   // files the program must write
  std::vector<std::string> nofiles; // files that must not exist afterwards
  std::string stdout_to;            // file standard output is appended to, or empty
  int status = 0;                   // expected exit status
};

// Decodes one \x{HH} escape at text[i]; malformed unless it is complete.
char decode_byte(const std::string& text, size_t i, int line) {
  if (i + 6 > text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 3])) ||
      !std::isxdigit(static_cast<unsigned char>(text[i + 4])) || text[i + 5] != '}')
    malformed(line, "\\x{ must be followed by two hex digits and }");
  return static_cast<char>(std::stoi(text.substr(i + 3, 2), nullptr, 16));
}

// Tells whether text[i] opens a repeat: the opener, digits and '*'.
bool opens_repeat(const std::string& text, size_t i, const char* opener) {
  if (text.compare(i, 2, opener) != 0) return false;
  size_t end = i + 2;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  return end > i + 2 && end < text.size() && text[end] == '*';
}

// Reads the count of the repeat whose opener is at text[i] and moves i past
// its '*'.
long repeat_count(const std::string& text, size_t& i, int line) {
  const size_t star = text.find('*', i);
  const std::string digits = text.substr(i + 2, star - i - 2);
  const long count = digits.size() > 6 ? 0 : std::stol(digits);
  if (count < 1 || count > kRepeatLimit)
    malformed(line, "the count of a repeat must be from 1 to " + std::to_string(kRepeatLimit));
  i = star + 1;
  return count;
}

// Returns text written count times, refusing an empty or oversized result.
std::string repeated(const std::string& text, long count, int line) {
  if (text.empty()) malformed(line, "a repeat needs text to repeat");
  if (text.size() * count > kRepeatBytes)
    malformed(line, "a repeat makes more than " + std::to_string(kRepeatBytes >> 20) + " MiB");
  std::string result;
  result.reserve(text.size() * count);
  for (long k = 0; k < count; ++k) result += text;
  return result;
}

// Decodes the \x{HH} escapes and \{N*text} repeats of one piece of text
// from the given line.
std::string decode(const std::string& text, int line) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "\\x{") == 0) {
      result += decode_byte(text, i, line);
      i += 5;
      continue;
    }
    if (!opens_repeat(text, i, "\\{")) {
      result += text[i];
      continue;
    }
    const long count = repeat_count(text, i, line);
    std::string unit;
    for (; i < text.size() && text[i] != '}'; ++i) {
      if (opens_repeat(text, i, "\\{")) malformed(line, "a repeat cannot hold another repeat");
      if (text.compare(i, 3, "\\x{") == 0) {
        unit += decode_byte(text, i, line);
        i += 5;
      } else {
        unit += text[i];
      }
    }
    if (i == text.size()) malformed(line, "\\{ without its closing }");
    result += repeated(unit, count, line);
  }
  return result;
}

// Decodes one content line, its newline included: a line that is nothing
// but \[N*text] gives N copies of the decoded text, each with the newline.
std::string decode_line(const std::string& raw, int line) {
  if (!opens_repeat(raw, 0, "\\[")) return decode(raw, line);
  const bool has_newline = raw.back() == '\n';
  const std::string body = raw.substr(0, raw.size() - (has_newline ? 1 : 0));
  size_t i = 0;
  const long count = repeat_count(body, i, line);
  if (body.back() != ']' || body.find(']', i) != body.size() - 1)
    malformed(line, "\\[ must close with ] at the end of its line, and only there");
  const std::string unit = decode(body.substr(i, body.size() - 1 - i), line);
  return repeated(unit + (has_newline ? "\n" : ""), count, line);
}

// Splits a line into words on blanks; quotes group words and may make an
// empty word. Escapes are decoded per word, so \x{20} never splits.
std::vector<std::string> split_words(const std::string& text, int line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        word += c;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(decode(word, line));
      word.clear();
      in_word = false;
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quote) malformed(line, std::string("unterminated ") + quote + " quote");
  if (in_word) words.push_back(decode(word, line));
  return words;
}

// A section as read from the file, before interpretation.
struct RawSection {
  int line = 0;                                   // line of the "---" header
  std::vector<std::string> words;                 // header words after "--- "
  bool noeol = false;                             // header ended in "noeol"
  std::vector<std::pair<int, std::string>> body;  // content lines with numbers
};

std::string content_of(const RawSection& s) {
  std::string text;
  for (const auto& [line, raw] : s.body) text += decode_line(raw, line);
  if (s.noeol && !text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Checks that a path stays inside the case directory.
std::string checked_path(const RawSection& s) {
  if (s.words.size() != 2) malformed(s.line, "\"" + s.words[0] + "\" needs exactly one path");
  const fs::path p(s.words[1]);
  if (p.empty() || p.is_absolute() || !p.has_filename())
    malformed(s.line, "path \"" + s.words[1] + "\" must name a file relative to the case directory");
  for (const auto& part : p)
    if (part == "..") malformed(s.line, "path \"" + s.words[1] + "\" must not contain ..");
  return s.words[1];
}

// Fills one expected output stream, refusing a second expectation for it.
void set_expect(Expect& e, bool& seen, const RawSection& s, bool is_regex) {
  if (seen) malformed(s.line, "second expectation for " + s.words[0].substr(0, 6));
  seen = true;
  e.is_regex = is_regex;
  e.text = content_of(s);
  if (!is_regex) return;
  try {
    e.pattern = std::regex(e.text, std::regex::ECMAScript);
  } catch (const std::regex_error& ex) {
    malformed(s.line, std::string("bad regular expression: ") + ex.what());
  }
}

// Interprets the sections of one case.
Case build_case(const std::string& name, int line, const std::vector<RawSection>& sections) {
  Case c;
  c.name = name;
  c.line = line;
  std::set<std::string> seen;  // section kinds that may occur once
  bool out_seen = false, err_seen = false;
  std::set<std::string> file_paths, outfile_paths;
  for (const RawSection& s : sections) {
    const std::string& kind = s.words[0];
    const bool single =
        kind == "args" || kind == "env" || kind == "stdin" || kind == "status" || kind == "stdout-to";
    if (single && !seen.insert(kind).second) malformed(s.line, "second \"" + kind + "\" section");
    if (kind != "file" && kind != "outfile" && kind != "nofile" && kind != "stdout-to" && s.words.size() != 1)
      malformed(s.line, "unexpected text after \"" + kind + "\"");
    if (kind == "args") {
      // Blank lines after the one line of arguments carry no meaning.
      size_t lines = s.body.size();
      while (lines > 1 && s.body[lines - 1].second == "\n") --lines;
      if (lines > 1) malformed(s.line, "args must be one line");
      if (lines == 1) c.args = split_words(s.body[0].second, s.body[0].first);
    } else if (kind == "env") {
      size_t lines = s.body.size();
      while (lines > 1 && s.body[lines - 1].second == "\n") --lines;
      if (lines != 1) malformed(s.line, "env must be one line");
      for (const std::string& word : split_words(s.body[0].second, s.body[0].first)) {
        const size_t eq = word.find('=');
        if (eq == 0 || eq == std::string::npos) malformed(s.body[0].first, "env word \"" + word + "\" is not NAME=VALUE");
        c.env.emplace_back(word.substr(0, eq), word.substr(eq + 1));
      }
    } else if (kind == "file" || kind == "outfile") {
      const std::string path = checked_path(s);
      auto& paths = kind == "file" ? file_paths : outfile_paths;
      if (!paths.insert(path).second) malformed(s.line, "second " + kind + " \"" + path + "\"");
      (kind == "file" ? c.files : c.outfiles).push_back({path, content_of(s)});
    } else if (kind == "nofile") {
      const std::string path = checked_path(s);
      if (!content_of(s).empty()) malformed(s.line, "nofile has no content");
      if (outfile_paths.count(path)) malformed(s.line, "nofile \"" + path + "\" is also an outfile");
      c.nofiles.push_back(path);
    } else if (kind == "stdout-to") {
      c.stdout_to = checked_path(s);
      if (!content_of(s).empty()) malformed(s.line, "stdout-to has no content");
    } else if (kind == "stdin") {
      c.input = content_of(s);
    } else if (kind == "stdout" || kind == "stdout-regex") {
      set_expect(c.out, out_seen, s, kind != "stdout");
    } else if (kind == "stderr" || kind == "stderr-regex") {
      set_expect(c.err, err_seen, s, kind != "stderr");
    } else if (kind == "status") {
      const std::string text = content_of(s);
      static const std::regex number("[0-9]{1,3}\n*");  // blank lines may follow
      if (!std::regex_match(text, number) || std::stoi(text) > 255)
        malformed(s.line, "status must be one line holding a number from 0 to 255");
      c.status = std::stoi(text);
    } else {
      malformed(s.line, "unknown section \"" + kind + "\"");
    }
  }
  return c;
}

// Reads and checks the whole case file.
std::vector<Case> parse_cases(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "e2e_runner: cannot read " << path << ": " << std::strerror(errno) << "\n";
    std::exit(2);
  }
  std::vector<Case> cases;
  std::set<std::string> names;
  std::string name;
  int case_line = 0;  // 0 while no case has started
  std::vector<RawSection> sections;
  auto finish_case = [&] {
    if (case_line) cases.push_back(build_case(name, case_line, sections));
    sections.clear();
  };
  std::string raw;
  for (int line = 1; std::getline(in, raw); ++line) {
    if (!in.eof()) raw += '\n';  // the last line may lack its newline
    if (raw.rfind("=== ", 0) == 0) {
      finish_case();
      name = raw.substr(4);
      while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
      if (name.empty()) malformed(line, "case without a name");
      if (!names.insert(name).second) malformed(line, "second case named \"" + name + "\"");
      case_line = line;
    } else if (raw.rfind("--- ", 0) == 0) {
      if (!case_line) malformed(line, "section before the first \"=== name\" line");
      RawSection s;
      s.line = line;
      s.words = split_words(raw.substr(4), line);
      if (s.words.size() > 1 && s.words.back() == "noeol") {
        s.noeol = true;
        s.words.pop_back();
      }
      if (s.words.empty()) malformed(line, "section header without a kind");
      sections.push_back(std::move(s));
    } else if (!sections.empty()) {
      sections.back().body.emplace_back(line, raw);
    }  // else a comment before the first case, or a case's description
  }
  finish_case();
  if (cases.empty()) malformed(1, "no cases (a case starts with \"=== name\")");
  return cases;
}

// What one run of the program did.
struct Outcome {
  std::string out, err;    // captured standard output and error
  int wait_status = 0;     // as from waitpid
  bool timed_out = false;  // killed after the time limit
  bool runaway = false;    // killed for writing more than kOutputLimit
};

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Starts the program in dir with args, feeds it input, and collects its
// output until it ends or the time limit runs out.
Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& env, const std::string& dir,
                    const std::string& input, const std::string& stdout_to) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    std::perror("e2e_runner: pipe");
    std::exit(2);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("e2e_runner: fork");
    std::exit(2);
  }
  if (pid == 0) {
    setpgid(0, 0);  // its own group, so that a kill reaches any children too
    signal(SIGPIPE, SIG_DFL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (const char* name : {"DEPENDENCIES_OUTPUT", "SOURCE_DATE_EPOCH", "TOLM_DIAGNOSTICS"}) unsetenv(name);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    if (chdir(dir.c_str()) == 0) {
      if (!stdout_to.empty()) {
        const int fd = open(stdout_to.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
        if (fd >= 0) dup2(fd, 1);
        if (fd > 1) close(fd);
        if (fd < 0) _exit(127);
      }
      execv(program.c_str(), argv.data());
    }
    const char* why = std::strerror(errno);
    (void)!write(2, "e2e_runner: cannot run the program: ", 36);
    (void)!write(2, why, std::strlen(why));
    (void)!write(2, "\n", 1);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  int fds[3] = {in[1], out[0], err[0]};
  std::string* sinks[3] = {nullptr, nullptr, nullptr};
  Outcome r;
  sinks[1] = &r.out;
  sinks[2] = &r.err;
  for (int fd : fds) set_nonblocking(fd);
  size_t fed = 0;
  if (input.empty()) close_fd(fds[0]);

  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeout));
  auto ms_left = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
  };
  while ((fds[0] >= 0 || fds[1] >= 0 || fds[2] >= 0) && !r.runaway && !stop_signal) {
    pollfd p[3];
    for (int i = 0; i < 3; ++i) p[i] = {fds[i], static_cast<short>(i == 0 ? POLLOUT : POLLIN), 0};
    const int left = ms_left();
    if (left == 0) {
      r.timed_out = true;
      break;
    }
    if (poll(p, 3, left) < 0 && errno != EINTR) break;
    if (p[0].revents & (POLLERR | POLLHUP)) {
      close_fd(fds[0]);  // the program stopped reading
    } else if (p[0].revents & POLLOUT) {
      const ssize_t n = write(fds[0], input.data() + fed, input.size() - fed);
      if (n > 0) fed += n;
      if (fed == input.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) close_fd(fds[0]);
    }
    for (int i = 1; i < 3; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t n = read(fds[i], buf, sizeof buf);
      if (n > 0) sinks[i]->append(buf, n);
      else if (n == 0 || (errno != EAGAIN && errno != EINTR)) close_fd(fds[i]);
      if (sinks[i]->size() > kOutputLimit) r.runaway = true;
    }
  }
  // The streams are closed; wait for the exit within what is left of the time.
  while (!r.timed_out && !r.runaway && !stop_signal) {
    const pid_t w = waitpid(pid, &r.wait_status, WNOHANG);
    if (w == pid) break;
    if (ms_left() == 0) r.timed_out = true;
    else usleep(2000);
  }
  if (r.timed_out || r.runaway || stop_signal) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, &r.wait_status, 0);
  }
  for (int& fd : fds) close_fd(fd);
  return r;
}

// Shows a line with control bytes, bytes from 0x7F up and trailing blanks
// as \x{HH}; a line without its final newline says so.
std::string visible(const std::string& line) {
  const bool has_newline = !line.empty() && line.back() == '\n';
  const size_t end = line.size() - (has_newline ? 1 : 0);
  size_t trailing = end;
  while (trailing > 0 && line[trailing - 1] == ' ') --trailing;
  std::string shown;
  for (size_t i = 0; i < end; ++i) {
    const unsigned char c = line[i];
    if (c < 0x20 || c >= 0x7F || i >= trailing) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x{%02X}", c);
      shown += hex;
    } else {
      shown += static_cast<char>(c);
    }
  }
  if (!has_newline) shown += "    (no newline at end)";
  return shown;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Writes a line diff of expected against actual: '-' expected only,
// '+' actual only, ' ' both; unchanged runs are shortened to their context.
void print_diff(std::ostream& os, const std::string& expected, const std::string& actual) {
  const auto a = split_lines(expected), b = split_lines(actual);
  const size_t n = a.size(), m = b.size();
  std::vector<std::pair<char, const std::string*>> ops;
  if ((n + 1) * (m + 1) <= kDiffCellLimit) {
    // lcs[i * (m + 1) + j]: longest common subsequence of a[i..] and b[j..]
    std::vector<unsigned> lcs((n + 1) * (m + 1), 0);
    for (size_t i = n; i-- > 0;)
      for (size_t j = m; j-- > 0;)
        lcs[i * (m + 1) + j] = a[i] == b[j] ? lcs[(i + 1) * (m + 1) + j + 1] + 1
                                            : std::max(lcs[(i + 1) * (m + 1) + j], lcs[i * (m + 1) + j + 1]);
    size_t i = 0, j = 0;
    while (i < n || j < m) {
      if (i < n && j < m && a[i] == b[j]) {
        ops.push_back({' ', &a[i++]});
        ++j;
      } else if (j == m || (i < n && lcs[(i + 1) * (m + 1) + j] >= lcs[i * (m + 1) + j + 1])) {
        ops.push_back({'-', &a[i++]});
      } else {
        ops.push_back({'+', &b[j++]});
      }
    }
  } else {
    for (const auto& l : a) ops.push_back({'-', &l});
    for (const auto& l : b) ops.push_back({'+', &l});
  }
  if (ops.empty()) return;
  std::vector<bool> shown(ops.size(), false);
  for (size_t k = 0; k < ops.size(); ++k) {
    if (ops[k].first == ' ') continue;
    for (size_t q = k > kDiffContext ? k - kDiffContext : 0; q <= k + kDiffContext && q < ops.size(); ++q)
      shown[q] = true;
  }
  bool gap = false;
  for (size_t k = 0; k < ops.size(); ++k) {
    if (!shown[k]) {
      gap = true;
      continue;
    }
    if (gap) os << "    ...\n";
    gap = false;
    os << "    " << ops[k].first << visible(*ops[k].second) << "\n";
  }
  if (gap) os << "    ...\n";
  if (expected.empty()) os << "    (expected nothing)\n";
  if (actual.empty()) os << "    (got nothing)\n";
}

// Compares one output with its expectation and reports a mismatch.
bool check_output(std::ostream& os, const std::string& what, const Expect& e, const std::string& actual) {
  if (e.is_regex) {
    // The library's matcher recurses per character and would overflow the
    // stack on a large output; patterns are for short, variable texts.
    constexpr size_t max_regex_subject = 64 * 1024;
    if (actual.size() > max_regex_subject) {
      os << "  " << what << " is " << actual.size() << " bytes, too large to match a pattern\n";
      return false;
    }
    if (std::regex_match(actual, e.pattern)) return true;
    os << "  " << what << " does not match the pattern\n";
    for (const auto& l : split_lines(e.text)) os << "    pattern: " << visible(l) << "\n";
    for (const auto& l : split_lines(actual)) os << "    actual:  " << visible(l) << "\n";
    if (actual.empty()) os << "    (got nothing)\n";
    return false;
  }
  if (actual == e.text) return true;
  os << "  " << what << " differs (- expected, + actual):\n";
  print_diff(os, e.text, actual);
  if (e.text.size() >= 2 && e.text.compare(e.text.size() - 2, 2, "\n\n") == 0)
    os << "  (the expected text ends in an empty line: a blank line before the next header belongs to the section)\n";
  return false;
}

std::string describe_status(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status))
    return "killed by signal " + std::to_string(WTERMSIG(wait_status)) + " (" + strsignal(WTERMSIG(wait_status)) + ")";
  return "wait status " + std::to_string(wait_status);
}

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the case's files into dir; returns an empty string or a complaint.
std::string write_files(const Case& c, const fs::path& dir) {
  for (const FileSpec& f : c.files) {
    const fs::path p = dir / f.path;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    std::ofstream o(p, std::ios::binary);
    o << f.content;
    if (!o.flush()) return "cannot write file " + f.path;
  }
  return "";
}

// One run of a case in --compare mode: what the program did, the files it
// was to write included. Empty when the case's files could not be written.
struct CompareRun {
  std::optional<Outcome> outcome;
  std::vector<std::optional<std::string>> outfiles;
};

// Runs program on the case in dir, whose files are written afresh first.
CompareRun run_for_compare(const Case& c, const std::string& program, const fs::path& dir, std::string& problem) {
  CompareRun run;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);
  problem = write_files(c, dir);
  if (!problem.empty()) return run;
  run.outcome = run_program(program, c.args, c.env, dir.string(), c.input, c.stdout_to);
  std::vector<std::string> paths;
  for (const FileSpec& f : c.outfiles) paths.push_back(f.path);
  if (!c.stdout_to.empty()) paths.push_back(c.stdout_to);
  for (const std::string& path : paths) run.outfiles.push_back(read_file(dir / path));
  return run;
}

// Says in report how the two runs differ; returns whether they are the same.
bool same_runs(std::ostream& report, const CompareRun& a, const CompareRun& b) {
  bool same = true;
  const Outcome &ra = *a.outcome, &rb = *b.outcome;
  for (const Outcome* r : {&ra, &rb}) {
    if (r->timed_out || r->runaway) {
      report << "  a run " << (r->timed_out ? "did not finish in time" : "wrote too much") << " and was killed\n";
      same = false;
    }
  }
  if (ra.out != rb.out) {
    report << "  stdout differs (-" << compare_with << " +program)\n";
    print_diff(report, ra.out, rb.out);
    same = false;
  }
  if (ra.err != rb.err) {
    report << "  stderr differs (-" << compare_with << " +program)\n";
    print_diff(report, ra.err, rb.err);
    same = false;
  }
  if (ra.wait_status != rb.wait_status) {
    report << "  " << compare_with << " ended with " << describe_status(ra.wait_status) << ", the program with "
           << describe_status(rb.wait_status) << "\n";
    same = false;
  }
  if (a.outfiles != b.outfiles) {
    report << "  a written file differs\n";
    same = false;
  }
  return same;
}

// Runs one case with compare_with and with program in dir; writes to out
// how they differ and returns whether they were the same.
bool compare_case(const Case& c, const std::string& program, const fs::path& dir, std::ostream& out) {
  std::ostringstream report;
  std::string problem;
  bool ok = false;
  for (int round = 0; round < 2 && !ok && problem.empty() && !stop_signal; ++round) {
    report.str("");
    CompareRun a = run_for_compare(c, compare_with, dir, problem);
    if (!problem.empty()) break;
    CompareRun b = run_for_compare(c, program, dir, problem);
    if (!problem.empty()) break;
    ok = same_runs(report, a, b);
  }
  if (!problem.empty()) report << "  " << problem << "\n";
  if (!ok) out << report.str();
  return ok;
}

// Runs one case in a fresh temporary directory; prints a report when it
// fails and returns whether it passed.
bool run_case(const Case& c, const std::string& program) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolm-e2e-XXXXXX";
  if (!mkdtemp(templ.data())) {
    std::perror("e2e_runner: mkdtemp");
    std::exit(2);
  }
  const fs::path dir = templ;
  std::ostringstream report;
  bool ok = true;
  if (!compare_with.empty()) {
    ok = compare_case(c, program, dir, report);
  } else if (std::string problem = write_files(c, dir); !problem.empty()) {
    report << "  " << problem << "\n";
    ok = false;
  } else {
    const Outcome r = run_program(program, c.args, c.env, dir.string(), c.input, c.stdout_to);
    if (r.timed_out) {
      report << "  the program did not finish within " << timeout << " seconds and was killed\n";
      ok = false;
    } else if (r.runaway) {
      report << "  the program wrote more than " << (kOutputLimit >> 20) << " MiB and was killed\n";
      ok = false;
    } else {
      ok &= check_output(report, "stdout", c.out, r.out);
      ok &= check_output(report, "stderr", c.err, r.err);
      if (!WIFEXITED(r.wait_status) || WEXITSTATUS(r.wait_status) != c.status) {
        report << "  expected exit status " << c.status << ", got " << describe_status(r.wait_status) << "\n";
        ok = false;
      }
      for (const FileSpec& f : c.outfiles) {
        const auto got = read_file(dir / f.path);
        if (!got) {
          report << "  outfile " << f.path << " was not written\n";
          ok = false;
        } else {
          ok &= check_output(report, "outfile " + f.path, Expect{false, f.content, {}}, *got);
        }
      }
      for (const std::string& path : c.nofiles) {
        std::error_code exists_ec;
        if (fs::symlink_status(dir / path, exists_ec).type() != fs::file_type::not_found) {
          report << "  nofile " << path << " exists\n";
          ok = false;
        }
      }
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (stop_signal) {
    std::cout << "stopped by signal " << stop_signal << " in " << c.name << "\n";
    std::exit(128 + stop_signal);
  }
  if (ok)
    std::cout << "ok   " << c.name << "\n";
  else
    std::cout << "FAIL " << c.name << " (" << cases_path << ":" << c.line << ")\n" << report.str();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: e2e_runner [--timeout SECONDS] [--compare OTHER] <program> <file.cases> [case name ...]\n";
  if (argc >= 2 && std::strcmp(argv[1], "--timeout") == 0) {
    char* end = nullptr;
    timeout = argc >= 3 ? std::strtod(argv[2], &end) : 0;
    if (!end || *end || !(timeout > 0 && timeout <= 3600)) {
      std::cerr << "e2e_runner: --timeout needs a number of seconds above 0 and at most 3600\n";
      return 2;
    }
    argv += 2;
    argc -= 2;
  }
  std::error_code ec;
  if (argc >= 2 && std::strcmp(argv[1], "--compare") == 0) {
    if (argc >= 3) compare_with = fs::absolute(argv[2], ec).string();
    if (argc < 3 || ec || access(compare_with.c_str(), X_OK) != 0) {
      std::cerr << "e2e_runner: --compare needs an executable program\n";
      return 2;
    }
    argv += 2;
    argc -= 2;
  }
  if (argc < 3) {
    std::cerr << usage;
    return 2;
  }
  const std::string program = fs::absolute(argv[1], ec).string();  // the run changes directory
  if (ec || access(program.c_str(), X_OK) != 0) {
    std::cerr << "e2e_runner: " << argv[1] << " is not an executable program\n";
    return 2;
  }
  cases_path = argv[2];
  const std::vector<Case> cases = parse_cases(cases_path);
  const std::set<std::string> wanted(argv + 3, argv + argc);
  for (const auto& w : wanted) {
    bool known = false;
    for (const Case& c : cases) known |= c.name == w;
    if (!known) {
      std::cerr << "e2e_runner: no case named \"" << w << "\" in " << cases_path << "\n";
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);  // a program that stops reading its input must not end the runner
  struct sigaction stop = {};
  stop.sa_handler = on_stop_signal;  // no SA_RESTART: poll and usleep return at once
  sigemptyset(&stop.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &stop, nullptr);
  int passed = 0, failed = 0;
  for (const Case& c : cases) {
    if (!wanted.empty() && !wanted.count(c.name)) continue;
    (run_case(c, program) ? passed : failed)++;
  }
  std::cout << "e2e: " << passed << " passed, " << failed << " failed\n";
  return failed ? 1 : 0;
}
