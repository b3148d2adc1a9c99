/*
 * Starts a program with posix_spawn, connects pipes to its standard streams and collects what it
 * prints. The constructor sets up descriptors, arguments and environment; after that nothing is
 * read in the background, so output reaches out_ and err_ only while waitForOutput,
 * waitForOutputFrom or wait calls pump. pump polls both pipes together, so a child that fills one
 * stream is not stuck while text on the other is awaited. ended_ records that the child has been
 * reaped, after which its pid is no longer signalled.
 */
#include "ChildProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, Input input) {
    int inPipe[2] = {-1, -1};
    int outPipe[2];
    int errPipe[2];
    if ((input == Input::Pipe && ::pipe2(inPipe, O_CLOEXEC) != 0) ||
        ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe ends carry O_CLOEXEC, but the copies that dup2 makes on 0, 1 and 2 do not, so just
    // these survive into the program.
    if (input == Input::Pipe) posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // The child gets nothing else of this process: a socket a test listens on must close when
    // the test closes it, not stay open in the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
    // The pointers refer to buffers inside argStrings, so they are taken once that vector is
    // complete; adding a string later could leave them dangling.
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // The name keeps its '=': for HOME=/root it is "HOME=", so an extra HOME=/tmp/x replaces
        // the entry while HOMEPAGE=y does not.
        const auto name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& extra : environment) replaced |= extra.rfind(name, 0) == 0;
        if (!replaced) envStrings.push_back(entry);
    }
    envStrings.insert(envStrings.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    const int rc =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (input == Input::Pipe) {
        ::close(inPipe[0]);
        // Writes wait in poll with a deadline, never in write itself.
        ::fcntl(inPipe[1], F_SETFL, ::fcntl(inPipe[1], F_GETFL) | O_NONBLOCK);
        inFd_ = inPipe[1];
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The write ends were closed above because a copy held here would keep read from ever
    // reporting the end of the child's output.
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    if (rc != 0) throw std::runtime_error("spawn failed: " + std::string(std::strerror(rc)));
}

ChildProcess::~ChildProcess() {
    // A child not yet reaped is killed and waited for, so it neither outlives the object nor stays
    // a zombie.
    if (!ended_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (inFd_ >= 0) ::close(inFd_);
    if (outFd_ >= 0) ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
}

void ChildProcess::interrupt() {
    if (!ended_) ::kill(pid_, SIGINT);
}

bool ChildProcess::write(const std::string& text, int timeoutMs) {
    if (inFd_ < 0) return false;
    // A child that stopped reading makes the write fail with EPIPE; the SIGPIPE that comes with
    // it is taken here instead of ending the test program.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t written = 0;
    int failure = 0;
    while (written < text.size() && failure == 0) {
        // A pipe may take only part of the text, so each round continues at the offset reached. A
        // full pipe (EAGAIN) leads to poll for whatever time is left.
        const auto n = ::write(inFd_, text.data() + written, text.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            failure = errno;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fd{inFd_, POLLOUT, 0};
        ::poll(&fd, 1, static_cast<int>(left.count()));
    }

    // The signal is still blocked here, so a wait with zero timeout takes it off the pending set
    // before the mask is restored. One that was pending before the call is left alone.
    if (failure == EPIPE && !alreadyPending) {
        const timespec now{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written == text.size();
}

void ChildProcess::closeInput() {
    if (inFd_ >= 0) ::close(inFd_);
    inFd_ = -1;
}

bool ChildProcess::pump(int timeoutMs) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (outFd_ < 0 && errFd_ < 0) return false;
    // A timeout counts as still open, so callers keep their own deadline. poll skips entries whose
    // descriptor is -1, which is how a closed stream drops out.
    if (::poll(fds, 2, timeoutMs) <= 0) return true;
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        const auto n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
        } else {
            ::close(fds[i].fd);
            (i == 0 ? outFd_ : errFd_) = -1;
        }
    }
    return outFd_ >= 0 || errFd_ >= 0;
}

bool ChildProcess::waitForOutput(const std::string& text, int timeoutMs) {
    return waitForOutputFrom(0, text, timeoutMs);
}

bool ChildProcess::waitForOutputFrom(std::size_t from, const std::string& text, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out_.find(text, from) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (!pump(50)) return out_.find(text, from) != std::string::npos;
    }
    return true;
}

int ChildProcess::wait(int timeoutMs) {
    if (ended_) return exitCode_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pump(20);
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // What the child wrote just before ending can still sit in the pipes, so they are read
            // until both report their end.
            while (pump(20)) {
            }
            ended_ = true;
            // Exit status 3 gives 3, while a child ended by SIGINT, signal 2, gives 130.
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitCode_;
        }
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ended_ = true;
    return -1;
}

ProcessResult runToEnd(const std::string& program, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment) {
    ChildProcess child(program, arguments, environment);
    const int code = child.wait();
    return {code, child.out(), child.err()};
}
