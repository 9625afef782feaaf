// Real servers on loopback that a test starts and stops itself: nginx
// (static files), tinyproxy (an HTTP proxy), Python's http.server and
// pyftpdlib (Debian's python3). Each runs as a child process in the
// foreground; its port is chosen by the system (the Python servers bind
// port 0 and print it; nginx and tinyproxy are given a port the system
// just handed out and are started again on another one should it be taken
// meanwhile). Every wait is generous, for loaded machines.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/netpeer.h"

namespace vltest {

// A child process; standard output is a pipe the test reads, standard
// error goes to a file. Stopped (SIGTERM, then SIGKILL) when it goes.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& errPath) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (err < 0 || in < 0) _exit(126);
            // The player's layers block some signals in the test process;
            // the server starts with none blocked or ignored.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (const int s : {SIGTERM, SIGINT, SIGPIPE}) signal(s, SIG_DFL);
            dup2(in, 0);
            dup2(out[1], 1);
            dup2(err, 2);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            for (int i = 0; i < 500 && waitpid(pid_, nullptr, WNOHANG) == 0; i++) usleep(10000);
            if (waitpid(pid_, nullptr, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        if (out_ >= 0) close(out_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

    // Its output up to its end (or 30 s without any), then its exit status
    // (-1 when it did not end within 30 s more).
    int Finish(std::string* output) {
        char buffer[4096];
        for (;;) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0) break;
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) break;
            output->append(buffer, size_t(n));
        }
        int status = 0;
        for (int i = 0; i < 3000; i++) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            usleep(10000);
        }
        return -1;
    }

    // The next line of its output ("" when none came within 30 s).
    std::string ReadLine() {
        std::string line;
        char c = 0;
        while (true) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0 || read(out_, &c, 1) != 1 || c == '\n') break;
            line += c;
        }
        return line;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// True once a connect to the port succeeds (within 30 s) while the child
// runs.
inline bool WaitForPort(const ChildProcess& child, uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && child.Running()) {
        if (Connect(port).get() >= 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

inline void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A server that is given its port: started on ports the system hands out
// until one accepts connections (three tries).
class PortServer {
public:
    uint16_t port() const { return port_; }
    bool ok() const { return child_ != nullptr; }

protected:
    // config(port) writes the configuration and returns the command line.
    template <typename Config>
    void Start(const std::string& errPath, Config config) {
        for (int attempt = 0; attempt < 3 && child_ == nullptr; attempt++) {
            port_ = ClosedPort();
            child_ = std::make_unique<ChildProcess>(config(port_), errPath);
            if (!WaitForPort(*child_, port_)) child_.reset();
        }
    }

private:
    uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> child_;
};

// nginx serving root (one process, no daemon, everything in dir).
class Nginx : public PortServer {
public:
    Nginx(const std::string& root, const std::string& dir) {
        Start(dir + "/nginx.err", [&](uint16_t port) {
            WriteText(dir + "/nginx.conf",
                      "daemon off;\nmaster_process off;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
                          "/nginx.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
                          "  client_body_temp_path " + dir + ";\n  proxy_temp_path " + dir +
                          ";\n  fastcgi_temp_path " + dir + ";\n  uwsgi_temp_path " + dir + ";\n  scgi_temp_path " +
                          dir + ";\n  sendfile on;\n  server { listen 127.0.0.1:" + std::to_string(port) +
                          "; root " + root + "; }\n}\n");
            return std::vector<std::string>{"/usr/sbin/nginx", "-p", dir, "-c", dir + "/nginx.conf"};
        });
    }
};

// tinyproxy in the foreground.
class TinyProxy : public PortServer {
public:
    explicit TinyProxy(const std::string& dir) {
        Start(dir + "/tinyproxy.err", [&](uint16_t port) {
            WriteText(dir + "/tinyproxy.conf", "Port " + std::to_string(port) +
                                                   "\nListen 127.0.0.1\nTimeout 600\nMaxClients 20\nLogLevel Error\n"
                                                   "LogFile \"" + dir + "/tinyproxy.log\"\nPidFile \"" + dir +
                                                   "/tinyproxy.pid\"\n");
            return std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", dir + "/tinyproxy.conf"};
        });
    }
};

// A Python server script that binds port 0 and prints its port.
class PythonServer {
public:
    PythonServer(const std::string& script, const std::vector<std::string>& args, const std::string& dir) {
        WriteText(dir + "/server.py", script);
        std::vector<std::string> argv{"/usr/bin/python3", "-u", dir + "/server.py"};
        argv.insert(argv.end(), args.begin(), args.end());
        child_ = std::make_unique<ChildProcess>(argv, dir + "/server.err");
        const std::string line = child_->ReadLine();
        port_ = line.empty() ? 0 : uint16_t(std::stoi(line));
    }
    uint16_t port() const { return port_; }
    bool ok() const { return port_ != 0; }

private:
    std::unique_ptr<ChildProcess> child_;
    uint16_t port_ = 0;
};

// pyftpdlib over root: anonymous and the user "user" with the password
// "pa:ss", both allowed to read and write.
inline const char kFtpServerScript[] = R"(
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.basicConfig(level=logging.WARNING)
authorizer = DummyAuthorizer()
authorizer.add_anonymous(sys.argv[1], perm="elradfmw")
authorizer.add_user("user", "pa:ss", sys.argv[1], perm="elradfmw")
FTPHandler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), FTPHandler)
print(server.address[1])
server.serve_forever()
)";

// Python's http.server over root.
inline const char kHttpServerScript[] = R"(
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1])
server.serve_forever()
)";

}  // namespace vltest
