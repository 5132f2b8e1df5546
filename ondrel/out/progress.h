// The progress table on the terminal: a header per pass, then per chain its
// sweeps, a row of dots as it runs, its acceptance rate and the norm of the
// change of the transform.
#pragma once

#include "ondrel/engine/result.h"
#include "ondrel/model/settings.h"

namespace ondrel {

class ProgressTable : public EngineObserver {
 public:
  explicit ProgressTable(const Settings& st) : st_(st) {}
  void pass_started(bool constrained, long burnin) override;
  void chain_started(long chain, long sweeps, bool is_final_chain) override;
  void sweep_started(long t, long sweeps) override;
  void chain_sampled(double acceptance) override;
  void chain_finished(const ChainRecord& rec) override;

 private:
  const Settings& st_;
  long every_ = 1;  // a dot every this many sweeps
};

}  // namespace ondrel
