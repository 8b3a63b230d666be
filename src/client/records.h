#pragma once
// Records decoded from the exchange's REST responses. Prices, quantities and
// rule values stay the exchange's decimal text.
#include <cstdint>
#include <string>
#include <vector>

namespace client {

// One trading rule of a symbol. Only the fields of the kinds PRICE_FILTER,
// LOT_SIZE, MARKET_LOT_SIZE, NOTIONAL and MIN_NOTIONAL are kept.
struct Filter {
  std::string FilterType, MinPrice, MaxPrice, TickSize, MinQty, MaxQty, StepSize, MinNotional;
};

struct SymbolInfo {
  std::string Symbol, Status, BaseAsset, QuoteAsset;
  int64_t BaseAssetPrecision = 0, QuoteAssetPrecision = 0;
  // Every filter record of the kinds above, in the exchange's order. A
  // MIN_NOTIONAL record (older responses) is kept as it came; NotionalOf()
  // prefers NOTIONAL's minNotional and falls back to MIN_NOTIONAL's.
  std::vector<Filter> Filters;
};

struct ExchangeInfo {
  std::vector<SymbolInfo> Symbols;
  // Symbols left out because one of their numbers was not a plain decimal (see decode.h), by
  // name, in the answer's order; the caller says so.
  std::vector<std::string> Skipped;
};

struct BookTicker {
  std::string Symbol, BidPrice, BidQty, AskPrice, AskQty;
};

struct Balance {
  std::string Asset, Free, Locked;
};

struct Account {
  std::vector<Balance> Balances;
  // "commissionRates"."taker": the fee rate the account pays on market orders, as a fraction
  // (text); empty when the answer has none.
  std::string TakerCommission;
  // What the API key may do ("canTrade", "canWithdraw", "permissions"; false and empty when
  // the answer leaves them out).
  bool CanTrade = false;
  bool CanWithdraw = false;
  std::vector<std::string> Permissions;
};

struct Fill {
  std::string Price, Quantity, Commission, CommissionAsset;  // "price", "qty", "commission", "commissionAsset"
  int64_t TradeID = 0;                                       // "tradeId"
};

// One trade of the account (GET /api/v3/myTrades): a fill of one of its orders.
struct Trade {
  std::string Symbol;                    // "symbol"
  int64_t ID = 0;                        // "id": the trade id (a fill's "tradeId")
  int64_t OrderID = 0;                   // "orderId"
  std::string Price, Quantity, QuoteQuantity;  // "price", "qty", "quoteQty"
  std::string Commission, CommissionAsset;     // "commission", "commissionAsset"
  uint64_t Time = 0;                     // "time"
  bool IsBuyer = false, IsMaker = false, IsBestMatch = false;  // "isBuyer", "isMaker", "isBestMatch"
};

// The exchange's FULL response to an order. JSON keys beside each field; the
// fields marked "omitted when empty/zero" are left out of the indented dump
// when they hold no value.
struct OrderResponse {
  std::string Symbol;                    // "symbol"
  int64_t OrderID = 0;                   // "orderId"
  int64_t OrderListID = 0;               // "orderListId" (-1 outside order lists)
  std::string ClientOrderID;             // "clientOrderId"
  uint64_t TransactTime = 0;             // "transactTime"
  std::string Price;                     // "price"
  std::string OrigQuantity;              // "origQty"
  std::string ExecutedQuantity;          // "executedQty": base quantity filled
  std::string CummulativeQuoteQuantity;  // "cummulativeQuoteQty": quote amount spent or received
  std::string OrigQuoteOrderQuantity;    // "origQuoteOrderQty" (not in the dump)
  bool IsIsolated = false;               // "isIsolated" (margin only; not in the dump)
  std::string Status;                    // "status"
  std::string TimeInForce;               // "timeInForce"
  std::string Type;                      // "type"
  std::string Side;                      // "side"
  uint64_t WorkingTime = 0;              // "workingTime"
  std::string SelfTradePreventionMode;   // "selfTradePreventionMode"
  std::string IcebergQuantity;           // "icebergQty", omitted when empty
  int64_t PreventedMatchID = 0;          // "preventedMatchId", omitted when zero
  std::string PreventedQuantity;         // "preventedQuantity", omitted when empty
  std::string StopPrice;                 // "stopPrice", omitted when empty
  int64_t StrategyID = 0;                // "strategyId", omitted when zero
  int64_t StrategyType = 0;              // "strategyType", omitted when zero
  std::string TrailingDelta;             // "trailingDelta", omitted when empty
  int64_t TrailingTime = 0;              // "trailingTime", omitted when zero
  std::vector<Fill> Fills;               // "fills"

  // Short names used by the order code.
  const std::string& ExecutedQty() const { return ExecutedQuantity; }
  const std::string& CummulativeQuoteQty() const { return CummulativeQuoteQuantity; }
};

// The symbol's minimum notional: NOTIONAL's minNotional, or MIN_NOTIONAL's
// when the symbol has no NOTIONAL record; empty when it has neither.
std::string NotionalOf(const SymbolInfo& s);

// The order response as JSON indented with one tab per level, a space after
// each colon, keys in the order of the record above (isIsolated and
// origQuoteOrderQty are not part of it), the optional fields left out when
// empty or zero. Strings are escaped as the exchange's reference clients do
// (<, > and & as \u003c, \u003e, \u0026).
std::string IndentedJSON(const OrderResponse& r);

}  // namespace client
