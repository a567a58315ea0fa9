// A child process of a test: started with pipes on its standard input and
// output (and optionally its error output), its output collected line by
// line by a reader thread, its end waited for as an event (a pidfd), and
// signals sent to it. Every outside program a test runs goes through it: the
// program itself, the Python peers, the tracker, the tools.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace TestSupport {

struct SChildOptions {
    std::string workingDir;        // empty: the test's own
    std::vector<std::string> env;  // "NAME=value" entries added to (or replacing in) the test's environment
    bool mergeErrorOutput = false; // the child's error output joins its collected output
};

class CChildProcess {
public:
    CChildProcess() = default;
    // Starts argv at once; throws std::runtime_error when it cannot be started.
    explicit CChildProcess(const std::vector<std::string>& argv, const SChildOptions& options = {});
    ~CChildProcess() { Stop(); }
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // argv[0] is looked up in PATH when it holds no '/'.
    bool Start(const std::vector<std::string>& argv, const SChildOptions& options = {});
    bool Start(const std::vector<std::string>& argv, const std::string& workingDir) {
        return Start(argv, SChildOptions{workingDir, {}, false});
    }
    pid_t Pid() const { return m_pid; }
    bool Running() const { return m_pid > 0; }

    // Waits for an output line starting with prefix (at or after line
    // number fromLine); the line is returned in *line.
    bool WaitForLine(const std::string& prefix, int ms, std::string* line = nullptr, size_t fromLine = 0);
    std::vector<std::string> Lines();
    // The last line starting with prefix, or empty.
    std::string LastLine(const std::string& prefix);
    // The next line not read by ReadLine yet; nothing when the output ended
    // or the time ran out.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // Every line collected so far, each with its '\n'.
    std::string Output();

    // Writes one line to the child's input; false when it is closed.
    bool WriteLine(const std::string& text);
    void CloseInput();
    bool Signal(int signal);
    // Waits for the child to end: its exit code, or 128 + the signal that
    // ended it; -1 when it still runs after ms.
    int WaitExit(int ms);
    // The status of the ended child (as WaitExit returned it), or -1.
    int ExitStatus() const { return m_status; }
    // Closes the input and waits for the child's end, calling pump (when
    // given) while it runs; kills it when it still runs after timeout.
    // Returns the output lines ReadLine has not returned, each with its '\n'.
    std::string Finish(const std::function<void()>& pump,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Closes the input (the Python peers end then), waits graceMs for the
    // end, then sends SIGTERM, then SIGKILL; waits for the reader.
    void Stop(int graceMs = 10000);

private:
    void Reader(int fd);
    bool Reap(int ms);

    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_in = -1;
    int m_status = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_lines;
    size_t m_nextRead = 0;
    bool m_outputEnded = false;
};

// Runs argv to its end (at most timeout) and returns what it wrote to its
// output, and to its error output with withErrorOutput.
std::string OutputOf(const std::vector<std::string>& argv, bool withErrorOutput = false,
                     std::chrono::milliseconds timeout = std::chrono::minutes(5));

} // namespace TestSupport
