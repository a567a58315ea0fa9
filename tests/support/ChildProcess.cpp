/*
 * Starts a child program with posix_spawnp, with one pipe on its standard input and one on its
 * output, then a reader thread splits that output into lines kept in m_lines under m_mutex and
 * wakes waiters through m_cv. WaitForLine, LastLine, Lines and Output read that shared list, while
 * ReadLine and Finish share the m_nextRead cursor, so a line one of them returns is not returned
 * again by the other. The child's end is awaited on a pidfd and then collected with waitpid. Stop,
 * Finish and WaitExit join the reader only after the child has been reaped, and Start calls Stop
 * first, so one object can run several children in turn.
 */
#include "tests/support/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace TestSupport {

namespace {

// Builds the child's environment from every entry of the test's environment whose name (the text
// before '=') is not named in extra, followed by all of extra. For example, PATH=/bin and HOME=/h
// with extra HOME=/t gives PATH=/bin, HOME=/t.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& x : extra)
            if (x.substr(0, x.find('=')) == name) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Turns a waitpid status into the shell's convention: the exit code after a normal exit, otherwise
// 128 plus the signal number, so SIGKILL (9) gives 137.
int StatusOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

CChildProcess::CChildProcess(const std::vector<std::string>& argv, const SChildOptions& options) {
    if (!Start(argv, options))
        throw std::runtime_error("cannot start " + (argv.empty() ? std::string("(nothing)") : argv[0]));
}

bool CChildProcess::Start(const std::vector<std::string>& args, const SChildOptions& options) {
    // Ends any earlier child and joins its reader before the shared state is reset, so the old
    // reader cannot append to the new child's lines.
    Stop();
    m_lines.clear();
    m_nextRead = 0;
    m_outputEnded = false;
    m_status = -1;
    int out[2], in[2];
    // O_CLOEXEC keeps the test's own ends out of any spawned program; the dup2 file actions give
    // the child copies on 0, 1 and 2 that stay open across exec.
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (options.mergeErrorOutput) posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    if (!options.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.workingDir.c_str());
    // posix_spawnp needs mutable, null-terminated char* arrays; the string copies keep their
    // storage alive until the call returns.
    std::vector<std::string> argvCopy = args;
    std::vector<char*> argv;
    for (auto& a : argvCopy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = MergedEnvironment(options.env);
    std::vector<char*> envp;
    for (auto& e : envCopy)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int rc = posix_spawnp(&m_pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops its copies of the child's ends, so the reader sees end of file once every
    // holder of the output's write end has closed it.
    close(out[1]);
    close(in[0]);
    if (rc != 0) {
        close(out[0]);
        close(in[1]);
        m_pid = -1;
        return false;
    }
    // The pidfd becomes readable when the child ends, which lets Reap wait with a timeout. When
    // the call fails it stays -1, and Reap then blocks in waitpid.
    m_pidfd = int(syscall(SYS_pidfd_open, m_pid, 0));
    m_in = in[1];
    // The reader thread takes over the output's read end and closes it itself.
    m_reader = std::thread([this, fd = out[0]] { Reader(fd); });
    return true;
}

// Reads until end of file or an error, moving each complete line into m_lines and notifying
// waiters once per chunk read. Text after the last '\n' becomes a final line, and m_outputEnded is
// set so waiters stop waiting.
void CChildProcess::Reader(int fd) {
    std::string partial;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        partial.append(buf, size_t(n));
        size_t nl;
        std::lock_guard<std::mutex> lock(m_mutex);
        while ((nl = partial.find('\n')) != std::string::npos) {
            m_lines.push_back(partial.substr(0, nl));
            partial.erase(0, nl + 1);
        }
        m_cv.notify_all();
    }
    close(fd);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!partial.empty()) m_lines.push_back(partial);
    m_outputEnded = true;
    m_cv.notify_all();
}

// next keeps its place across wakes, so only newly added lines are checked. The method returns
// false once the output has ended with no match, or once the deadline has passed and no new line
// arrived while waiting.
bool CChildProcess::WaitForLine(const std::string& prefix, int ms, std::string* line, size_t fromLine) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    size_t next = fromLine;
    for (;;) {
        for (; next < m_lines.size(); ++next)
            if (m_lines[next].rfind(prefix, 0) == 0) {
                if (line) *line = m_lines[next];
                return true;
            }
        if (m_outputEnded) return false;
        // After a timeout with new lines still unchecked, the loop scans them, and the next
        // wait_until reports the timeout at once.
        if (m_cv.wait_until(lock, deadline) == std::cv_status::timeout && next == m_lines.size())
            return false;
    }
}

std::vector<std::string> CChildProcess::Lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::string CChildProcess::LastLine(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_lines.rbegin(); it != m_lines.rend(); ++it)
        if (it->rfind(prefix, 0) == 0) return *it;
    return {};
}

// Returns nothing on timeout, or when the output has ended and every line has been read; otherwise
// it hands out the line at the cursor and advances it.
std::optional<std::string> CChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cv.wait_for(lock, timeout, [&] { return m_nextRead < m_lines.size() || m_outputEnded; }) ||
        m_nextRead >= m_lines.size())
        return std::nullopt;
    return m_lines[m_nextRead++];
}

std::string CChildProcess::Output() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string all;
    for (const auto& l : m_lines)
        all += l + "\n";
    return all;
}

// Retries after EINTR and after partial writes; any other failed or zero-length write returns
// false.
bool CChildProcess::WriteLine(const std::string& text) {
    if (m_in < 0) return false;
    std::string line = text + "\n";
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(m_in, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

void CChildProcess::CloseInput() {
    // Closing the write end gives the child end of file on its standard input.
    if (m_in >= 0) close(m_in);
    m_in = -1;
}

bool CChildProcess::Signal(int signal) {
    return m_pid > 0 && kill(m_pid, signal) == 0;
}

// Returns true at once when no child is tracked. Otherwise it polls the pidfd with the time left,
// restarting after EINTR, and returns false when ms runs out. A poll error other than EINTR falls
// through to waitpid. On success it stores the status and forgets the pid and pidfd.
bool CChildProcess::Reap(int ms) {
    if (m_pid <= 0) return true;
    if (m_pidfd >= 0) {
        pollfd p{m_pidfd, POLLIN, 0};
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                               deadline - std::chrono::steady_clock::now())
                               .count());
            int r = poll(&p, 1, std::max(0, left));
            if (r > 0) break;
            if (r == 0) return false;
            if (errno != EINTR) break;
        }
    }
    int status = 0;
    // Without a pidfd (an old kernel) this blocks until the end.
    pid_t r = waitpid(m_pid, &status, 0);
    if (r != m_pid) return false;
    m_status = StatusOf(status);
    m_pid = -1;
    if (m_pidfd >= 0) close(m_pidfd);
    m_pidfd = -1;
    return true;
}

int CChildProcess::WaitExit(int ms) {
    // Once the child has been reaped, later calls return the stored status.
    if (m_pid <= 0) return m_status;
    if (!Reap(ms)) return -1;
    CloseInput();
    // Joining waits for the reader to reach end of file on the output.
    if (m_reader.joinable()) m_reader.join();
    return m_status;
}

std::string CChildProcess::Finish(const std::function<void()>& pump, std::chrono::milliseconds timeout) {
    CloseInput();
    const auto end = std::chrono::steady_clock::now() + timeout;
    // Short waits for the end, so the caller's pump runs in between.
    while (m_pid > 0 && !Reap(pump ? 20 : int(timeout.count()))) {
        if (pump) pump();
        if (std::chrono::steady_clock::now() > end) {
            kill(m_pid, SIGKILL);
            Reap(60000);
        }
    }
    if (m_reader.joinable()) m_reader.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string rest;
    // Advances the shared cursor, so these lines count as read for ReadLine.
    for (; m_nextRead < m_lines.size(); ++m_nextRead)
        rest += m_lines[m_nextRead] + "\n";
    return rest;
}

void CChildProcess::Stop(int graceMs) {
    CloseInput();
    // The grace wait comes first, then SIGTERM with 10 s, then SIGKILL with up to 60 s.
    if (m_pid > 0 && !Reap(graceMs)) {
        kill(m_pid, SIGTERM);
        if (!Reap(10000)) {
            kill(m_pid, SIGKILL);
            Reap(60000);
        }
    }
    if (m_reader.joinable()) m_reader.join();
}

std::string OutputOf(const std::vector<std::string>& argv, bool withErrorOutput, std::chrono::milliseconds timeout) {
    CChildProcess child;
    // An empty result also means the program could not be started. A child still running after
    // timeout is ended by the destructor's Stop.
    if (!child.Start(argv, SChildOptions{{}, {}, withErrorOutput})) return {};
    child.WaitExit(int(timeout.count()));
    return child.Output();
}

} // namespace TestSupport
