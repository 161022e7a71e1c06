// Interactive terminals: starting, writing, resizing and closing shell
// sessions.
#include <utility>

#include "app/app.hpp"
#include "common/random_id.hpp"
#include "remote/connection.hpp"
#include "remote/shell_session.hpp"

namespace veltra {

Result<std::string> App::StartShell(const std::string& clusterID, long long columns, long long rows) {
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    // The cluster's earlier shells go before the new one is opened, so a failure further down
    // leaves the cluster without a shell.
    closeShellsForCluster(clusterID);

    // One point in time shared by all the steps: time spent opening the session is no longer there
    // for the terminal request or the login shell.
    const remote::Deadline deadline = remote::deadlineAfter(settings_.commandTimeout);
    auto session = (*conn)->NewSession(deadline);
    if (!session) return Error::wrap("创建终端失败: ", session.error());
    if (Status pty = (*session)->requestPty(remote::shellPtyRequest(columns, rows), deadline); !pty) {
        return Error::wrap("申请远端终端失败: ", pty.error());  // the session closes as it goes
    }

    auto shell = std::make_shared<remote::ShellSession>(randomID(), clusterID, std::move(session).value());
    // Registered before it starts, so that closing the cluster's shells also reaches a shell that
    // is still starting. A failed start has to take it out again.
    shells_.put(shell);
    if (Status started = shell->startLoginShell(deadline); !started) {
        shells_.remove(shell->ID);
        shell->close();
        return Error::wrap("启动远端 Shell 失败: ", started.error());
    }

    // Counted before streaming begins, because the shell may end, and call ended(), at once.
    shellWaiters_.started();
    // The callback holds the ID rather than the shell, so the shell does not keep itself alive
    // through it.
    shell->stream([this](const remote::ShellEvent& e) { emit(events::shellData, e); },
                  [this, id = shell->ID] { shells_.remove(id); }, [this] { shellWaiters_.ended(); });
    return shell->ID;
}

Status App::WriteShell(const std::string& sessionID, const std::string& data) {
    auto s = shells_.get(sessionID);
    if (!s) return s.error();
    return (*s)->write(data);
}

Status App::ResizeShell(const std::string& sessionID, long long columns, long long rows) {
    // Ignored as a success before the lookup, so even an unknown session gives no error here.
    if (columns <= 0 || rows <= 0) return {};
    auto s = shells_.get(sessionID);
    if (!s) return s.error();
    return (*s)->resize(remote::clampTerminalSize(columns), remote::clampTerminalSize(rows));
}

void App::CloseShell(const std::string& sessionID) {
    auto s = shells_.get(sessionID);
    if (!s) return;
    (*s)->close();
    shells_.remove(sessionID);
}

void App::closeShellsForCluster(const std::string& clusterID) {
    for (const auto& s : shells_.takeForCluster(clusterID)) s->close();
}

void App::closeAllShells() {
    for (const auto& s : shells_.takeAll()) s->close();
    // Closed sessions end at once; their waiters still call back into App.
    shellWaiters_.waitForAll();
}

}  // namespace veltra
