#pragma once
// Realistic fills of a simulated triangle (SIMULATION_FILLS=realistic): the legs are filled one
// after the other, each SIMULATION_LATENCY_MS after the one before (the first that long after
// the decision), at the book of that moment on the engine's timer service (the wall clock live,
// the recording's clock in a replay). A leg fills at the best price then, up to the quantity
// shown at that price; the rest of the leg is reported unfilled (it is not carried to a worse
// price: a book ticker shows no level behind the best). The quantity is cut to the lot step, a
// fill below the symbol's minimum quantity or notional (or above its maximum quantity) fills
// nothing, and the fee is taken from what the leg receives, as SettleLeg prices it. A leg that
// fills nothing ends the chain. Coins a leg left unfilled are listed in the journal record and
// count in the realised profit for what selling them on their USDC symbol at the best bid of
// the chain's end brings (as the live recovery sells what a triangle strands; nothing when
// that symbol has no price or the coins are too few to sell).
//
// Runs only after a decision to execute, never per evaluation. Simulation only: nothing here
// sends an order.
//
// Threads: StartRealisticFill is called on the deciding thread while it holds the engine's
// execution slot; the legs run on the timer service's thread (or the replay's thread that
// drives it), one at a time, and the last one frees the slot. Nothing here is shared between
// executions except through the engine (its slot lock, its atomic counts, the journal, which
// locks itself).
#include <memory>

#include "arbitrage/leg_fill.h"

namespace arbitrage {

class Symbol;
class Triangle;
class TriangleEngine;

// What one leg fills at a best level.
struct SimulatedFill {
  double quantity = 0;  // base quantity filled, cut to the lot step
  double spent = 0;     // taken from the account, in the currency the leg spends
  double received = 0;  // put in the account less the fee, in the currency it receives
  double unfilled = 0;  // of the amount offered, what stayed unspent (the currency the leg spends)
  LegRefusal refusal = LegRefusal::kNone;  // why nothing filled (then quantity is 0)
};

// Fills amount (in the currency the leg spends) at price, up to bestQty of the base (0: no
// cap): a purchase wants amount / price, a sale amount; the quantity is capped at bestQty and
// cut to the symbol's lot step, then settled as SettleLeg does with keep = 1 - fee rate. A
// quantity the symbol's rules refuse fills nothing (refusal says why, unfilled is the whole
// amount). A price that is not finite and above 0 fills nothing either.
SimulatedFill FillAtBest(const Symbol& symbol, bool buy, double price, double bestQty, double amount, double keep);
// The same for a quantity of the base (a market order's quantity): the quantity capped at
// bestQty and cut to the lot step, then settled likewise. unfilled is in the currency the
// order spends (a purchase's quote at price).
SimulatedFill FillQuantityAtBest(const Symbol& symbol, bool buy, double price, double bestQty, double quantity,
                                 double keep);

// Starts the realistic fill of triangle, decided at expectedProfit with the order amount: the
// first leg is filled SIMULATION_LATENCY_MS from now on the engine's timers, and so on. The
// caller has taken the engine's execution slot and hands it over: the chain frees it when it
// ends. Once the last leg is filled (or a leg fills nothing) the execution is journalled with
// the expected and the realised profit and counted as a simulated execution. A chain whose
// timers stop before it ends (the run stops) is dropped unjournalled.
void StartRealisticFill(TriangleEngine& engine, std::shared_ptr<Triangle> triangle, double expectedProfit);

}  // namespace arbitrage
