#pragma once
// Arrival-to-decision latency of stream events, measured only while LATENCY_REPORT is on:
// from the moment the stream client has a whole message (its arrival stamp) to the end
// of the event's handling (its triangles evaluated). A fixed histogram of relaxed atomic
// counters, safe to record into from every stream thread at once; nothing allocates.
#include <cstdint>
#include <string>

// Records one event handled at nowNs (steady-clock nanoseconds) that arrived at receivedNs.
void RecordArrivalLatency(int64_t receivedNs, int64_t nowNs);

// "Stream latency over N events: p50 X µs, p99 Y µs, max Z µs" (each within about 3 %);
// "Stream latency: no events" when nothing was recorded.
std::string ArrivalLatencySummary();

// Forgets every recorded event (tests).
void ResetArrivalLatency();
