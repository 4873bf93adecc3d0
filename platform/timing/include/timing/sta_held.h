// A whole analysis in two halves, for a caller that edits the design while
// the propagation runs on another thread.
#pragma once

class KEM_NETLIST;

// While a scope lives on a thread, an update there that would propagate the
// whole netlist (a build from nothing among them) does everything that
// reads the design (the structure, the levels, the sources, the node
// delays, the clock domains' names and periods) and holds the propagation
// back.
class STA_HOLD_FULL_PROPAGATION_SCOPE {
public:
  STA_HOLD_FULL_PROPAGATION_SCOPE();
  ~STA_HOLD_FULL_PROPAGATION_SCOPE();
  STA_HOLD_FULL_PROPAGATION_SCOPE(const STA_HOLD_FULL_PROPAGATION_SCOPE&) = delete;
  STA_HOLD_FULL_PROPAGATION_SCOPE& operator=(const STA_HOLD_FULL_PROPAGATION_SCOPE&) = delete;

private:
  bool m_previous;
};

// While a scope lives on a thread, the queries there read the analysis as it
// stands: nothing brings it up to date (the marks the design's edits leave
// are not read), the clock domains are taken as they were last refreshed
// (stale ones are an internal error). For the thread that finished a held
// propagation while another edits the design.
class STA_AS_ANALYSED_SCOPE {
public:
  STA_AS_ANALYSED_SCOPE();
  ~STA_AS_ANALYSED_SCOPE();
  STA_AS_ANALYSED_SCOPE(const STA_AS_ANALYSED_SCOPE&) = delete;
  STA_AS_ANALYSED_SCOPE& operator=(const STA_AS_ANALYSED_SCOPE&) = delete;

private:
  bool m_previous;
};

// Whether the netlist's whole propagation is held back.
bool sta_full_propagation_held(const KEM_NETLIST& kem);

// The held propagation (arrival and required times) and the design maps: it
// reads the timing netlist alone, never the design nor the change marks the
// edits leave, so it may run on another thread while the design is edited,
// as long as nothing else reads or writes this timing netlist meanwhile.
// The result is the analysis one update would have made. False (nothing
// done) when no propagation is held.
bool sta_finish_held_propagation(KEM_NETLIST& kem);
