#pragma once
// The run's notifier from its configuration (NOTIFY_URL, NOTIFY_FORMAT,
// NOTIFY_TELEGRAM_CHAT_ID, NOTIFY_STREAM_DOWN_S).
#include <memory>

#include "base/result.h"
#include "notify/notifier.h"
#include "utils/config.h"

namespace notify {

// nullptr (and no error) when NOTIFY_URL is empty. Logs at info where notifications go (scheme
// and host only). REQUIRES: utils::CheckNotifySettings(general) passed. Errors: the trust
// store cannot be loaded.
utils::Result<std::unique_ptr<Notifier>> StartNotifier(const utils::GeneralConfig& general);

}  // namespace notify
