// The events the back end sends to the page: each by its name and the type of
// its one payload, which goes over as that type's JSON record.
#pragma once

#include <string_view>
#include <tuple>

namespace veltra {

namespace remote {
struct ShellEvent;
}
namespace files {
struct TransferProgress;
struct TransferConflict;
}  // namespace files
namespace update {
struct UpdateProgress;
struct UpdateCheckResult;
}  // namespace update

struct JobNotificationTarget;
struct AuthPromptEvent;
struct ConnectionLost;

template <typename Payload>
struct Event {
    std::string_view name;
};

namespace events {

inline constexpr Event<remote::ShellEvent> shellData{"shell:data"};
inline constexpr Event<files::TransferProgress> transferProgress{"transfer:progress"};
// A transfer of many files found its target existing and waits for AnswerTransferConflict.
inline constexpr Event<files::TransferConflict> transferConflict{"transfer:conflict"};
inline constexpr Event<update::UpdateProgress> updateProgress{"update:progress"};
inline constexpr Event<update::UpdateCheckResult> updateAvailable{"update:available"};
// Once per registered connection whose network link fails (never for one
// disconnected or replaced on purpose).
inline constexpr Event<ConnectionLost> connectionLost{"connection:lost"};
// Sent by the host when the user clicks a desktop notification, with the
// notification's target, which the application object gave it.
inline constexpr Event<JobNotificationTarget> notificationActivated{"notification:activated"};

// A question of a connect for the user, answered with AnswerAuthPrompt.
inline constexpr Event<AuthPromptEvent> authPrompt{"auth:prompt"};

inline constexpr std::tuple all{shellData,       transferProgress,      transferConflict, updateProgress,
                                updateAvailable, notificationActivated, authPrompt,       connectionLost};

}  // namespace events
}  // namespace veltra
