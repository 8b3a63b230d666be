/*
 * Builds the run's Notifier from the general configuration, or returns none when NOTIFY_URL is
 * empty; only the address's scheme and host reach the log or an error text.
 */
#include "notify/setup.h"

#include "client/url.h"
#include "logger/logger.h"

namespace notify {

utils::Result<std::unique_ptr<Notifier>> StartNotifier(const utils::GeneralConfig& general) {
  if (general.NotifyURL.empty()) return utils::Ok(std::unique_ptr<Notifier>());
  Options o;
  o.shownAddress = client::SchemeAndHost(general.NotifyURL);
  // An unrecognised format falls back to JSON, while the info line below still shows the
  // configured text.
  o.format = ParseFormat(general.NotifyFormat).value_or(Format::kJSON);
  o.chatId = general.NotifyTelegramChatID;
  o.run = {general.TradingMode, general.SimulationMode};
  o.streamDownAfter = std::chrono::seconds(general.NotifyStreamDownS);
  auto [transport, err] = HttpTransport::New(general.NotifyURL);
  // A transport that cannot be built yields no notifier and an error naming only the shown
  // address.
  if (err) return {nullptr, utils::Error("notifications to " + o.shownAddress + ": " + err.Text())};
  logger::InfoFmt("Notifications go to %s (%s)", o.shownAddress, general.NotifyFormat);
  return utils::Ok(std::make_unique<Notifier>(std::move(o), std::move(transport)));
}

}  // namespace notify
