// The test steps of the program's test build (see host/TestStep.h): linked
// in place of the empty definitions of the program as built for users.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "database/DatenbankTabelle.h"
#include "host/TestStep.h"

namespace {

const char* StepFifo() {
    const char* fifo = std::getenv("TRELVANIX_TEST_STEP_FIFO");
    return fifo && *fifo ? fifo : nullptr;
}

} // namespace

void WaitAtTestStep(const char* step) {
    const char* fifo = StepFifo();
    if (!fifo) return;
    int fd = open(fifo, O_WRONLY | O_CLOEXEC); // waits for the test's reader
    if (fd < 0) return;
    const std::string line = std::string(step) + "\n";
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    close(fd);
    fd = open(fifo, O_RDONLY | O_CLOEXEC); // waits for the test's go-ahead
    if (fd < 0) return;
    char buffer[64];
    while (true) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
    }
    close(fd);
}

void WatchDatabaseTestSteps() {
    if (!StepFifo()) return;
    TrelvanixDatenbank::SetTransactionStatementHook([](const std::string& statement) {
        if (statement.rfind("UPDATE torrent_data", 0) == 0 || statement.rfind("INSERT torrent_data", 0) == 0)
            WaitAtTestStep("database: torrent row written, not committed");
    });
}

// The program as a process is stopped at steps, never held in a turn.
bool HeldAtTestStep(const char*) {
    return false;
}
