#pragma once
// Arrival-to-decision latency of stream events, measured only while arrival stamps are on
// (LATENCY_REPORT, or a status page being served): from the moment the stream client has a
// whole message (its arrival stamp) to the end of the event's handling (in triangle mode its
// triangles evaluated; in the other modes the price stored). A fixed histogram of relaxed
// atomic counters, safe to record into from every stream thread at once; nothing allocates.
#include <cstdint>
#include <string>

namespace status {

// Records one event handled at nowNs (steady-clock nanoseconds) that arrived at receivedNs.
void RecordArrivalLatency(int64_t receivedNs, int64_t nowNs);

// The figures so far (each percentile within about 3 %); all 0 when nothing was recorded.
struct LatencyFigures {
  uint64_t events = 0;
  double p50Ns = 0, p99Ns = 0, maxNs = 0;
};
LatencyFigures ArrivalLatency();

// "Stream latency over N events: p50 X µs, p99 Y µs, max Z µs";
// "Stream latency: no events" when nothing was recorded.
std::string ArrivalLatencySummary();

}  // namespace status
