// Interactive terminals: starting, writing, resizing and closing shell
// sessions, and their registry.
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "common/random_id.hpp"
#include "remote/connection.hpp"
#include "remote/shell_session.hpp"

namespace veltra {
namespace {

}  // namespace

Result<std::string> App::StartShell(const std::string& clusterID, long long columns, long long rows) {
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    closeShellsForCluster(clusterID);

    const remote::Deadline deadline = remote::deadlineAfter(settings_.commandTimeout);
    auto session = (*conn)->NewSession(deadline);
    if (!session) return Error::wrap("创建终端失败: ", session.error());
    if (Status pty = (*session)->requestPty(remote::shellPtyRequest(columns, rows), deadline); !pty) {
        return Error::wrap("申请远端终端失败: ", pty.error());  // the session closes as it goes
    }

    auto shell = std::make_shared<remote::ShellSession>(randomID(), clusterID, std::move(session).value());
    {
        std::lock_guard lock(shellMu_);
        shells_[shell->ID] = shell;
    }
    if (Status started = shell->startLoginShell(deadline); !started) {
        removeShell(shell->ID);
        shell->close();
        return Error::wrap("启动远端 Shell 失败: ", started.error());
    }

    {
        std::lock_guard lock(shellMu_);
        ++shellWaiters_;
    }
    shell->stream([this](const remote::ShellEvent& e) { emit(events::shellData, e); },
                  [this, id = shell->ID] { removeShell(id); },
                  [this] {
                      std::lock_guard lock(shellMu_);
                      --shellWaiters_;
                      shellWaitersDone_.notify_all();  // under the lock: App may go right after
                  });
    return shell->ID;
}

Status App::WriteShell(const std::string& sessionID, const std::string& data) {
    auto s = shell(sessionID);
    if (!s) return s.error();
    return (*s)->write(data);
}

Status App::ResizeShell(const std::string& sessionID, long long columns, long long rows) {
    if (columns <= 0 || rows <= 0) return {};
    auto s = shell(sessionID);
    if (!s) return s.error();
    return (*s)->resize(remote::clampTerminalSize(columns), remote::clampTerminalSize(rows));
}

void App::CloseShell(const std::string& sessionID) {
    auto s = shell(sessionID);
    if (!s) return;
    (*s)->close();
    removeShell(sessionID);
}

Result<std::shared_ptr<remote::ShellSession>> App::shell(const std::string& sessionID) {
    std::lock_guard lock(shellMu_);
    if (auto it = shells_.find(sessionID); it != shells_.end()) return it->second;
    return Error("终端会话不存在", ErrorKind::NotFound);
}

void App::removeShell(const std::string& sessionID) {
    std::lock_guard lock(shellMu_);
    shells_.erase(sessionID);
}

void App::closeShellsForCluster(const std::string& clusterID) {
    std::vector<std::shared_ptr<remote::ShellSession>> closing;
    {
        std::lock_guard lock(shellMu_);
        for (const auto& [id, s] : shells_) {
            if (s->ClusterID == clusterID) closing.push_back(s);
        }
    }
    for (const auto& s : closing) {
        s->close();
        removeShell(s->ID);
    }
}

void App::closeAllShells() {
    std::vector<std::shared_ptr<remote::ShellSession>> closing;
    {
        std::lock_guard lock(shellMu_);
        for (const auto& [id, s] : shells_) closing.push_back(s);
    }
    for (const auto& s : closing) s->close();
    std::unique_lock lock(shellMu_);
    shells_.clear();
    // Closed sessions end at once; their waiters still call back into App.
    shellWaitersDone_.wait(lock, [this] { return shellWaiters_ == 0; });
}

}  // namespace veltra
