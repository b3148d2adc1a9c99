#pragma once

#include <string>
#include <vector>

// Runs a program with its standard output and error captured, for tests that check what a
// process prints and how it ends. Every wait is bounded, so a hanging child fails the test.
// Its standard input is this process's own, or a pipe the test writes to.
class ChildProcess {
  public:
    enum class Input { Inherited, Pipe };

    // `environment` entries ("NAME=value") are added to this process's environment.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {}, Input input = Input::Inherited);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads standard output until it contains `text`; false if the child ended or time ran out.
    bool waitForOutput(const std::string& text, int timeoutMs = 10000);
    // The same for `text` at or after offset `from` of out(), for reading a child's answers
    // one after another.
    bool waitForOutputFrom(std::size_t from, const std::string& text, int timeoutMs = 10000);
    // Writes all of `text` to the child's standard input (Input::Pipe); false when the input is
    // closed, the child stopped reading, or it did not take the text in time.
    bool write(const std::string& text, int timeoutMs = 10000);
    // Closes the child's standard input: it reads the end of its input.
    void closeInput();
    // Sends SIGINT to the child.
    void interrupt();
    // Waits for the child to end, collecting all output; its exit code, or -1 when it did not
    // end in time (it is killed then), or 128 + signal when a signal ended it.
    int wait(int timeoutMs = 10000);

    int pid() const { return pid_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

  private:
    // Moves what is available on the pipes into out_/err_; false once both are closed.
    bool pump(int timeoutMs);

    int pid_ = -1;
    int inFd_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
    int exitCode_ = -1;
    bool ended_ = false;
};

// Runs the program to its end and returns it, finished.
struct ProcessResult {
    int exitCode;
    std::string out;
    std::string err;
};
ProcessResult runToEnd(const std::string& program, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment = {});
