#pragma once
// The exchange of a simulation: an order gateway that fills market orders against the order
// book's own prices and never reaches the exchange (every simulated order of the grid and the
// normal-mode bot goes through it, so a simulation cannot send an order whatever the bot does).
//
// A purchase fills at the best ask, a sale at the best bid, up to the quantity shown at that
// price; the rest of the order is reported unfilled (status EXPIRED, as the exchange reports a
// market order it could not fill whole). The quantity is cut to the lot step; a fill the
// symbol's rules refuse (minimum or maximum quantity, minimum notional) fills nothing. The fee
// is charged at feeRate in the asset received: the base of a purchase, the quote of a sale.
// The answer has one fill with that price, quantity and commission, as the exchange's FULL
// answer has. A symbol without a price, or not in the book, is refused as the exchange refuses
// an unknown symbol.
//
// The fill is taken at the book of the moment the order is placed: these bots decide on a
// cycle of seconds and send one order at a time, so no latency is modelled for them.
//
// Lookup answers that no such order exists (every simulated order was answered); Trades
// returns none.
//
// Thread safety: the gateway holds the order book and an order counter (atomic); it may be
// called from any thread. The book's prices are read without locks.
#include <memory>

#include "arbitrage/order.h"

namespace arbitrage {

class Orderbook;

OrderGateway SimulatedGateway(std::shared_ptr<const Orderbook> book, double feeRate);

}  // namespace arbitrage
